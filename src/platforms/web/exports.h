#pragma once

#include <cstdint>

// What the web module exports to the page (besides its memory). The page copies the picked file
// into the buffer at tarnwick_input(), calls tarnwick_run() with its length once, and reads the
// results back; each run gets a fresh module instance, so nothing outlives it.
extern "C" {

// The buffer that holds the file: the picked bytes before the run, the new bytes after it.
std::uint8_t* tarnwick_input();
// Its size in bytes: the largest file the page accepts (16 MiB) and room to lengthen it.
std::uint32_t tarnwick_capacity();
// Runs the tool on the first `length` bytes of the buffer; returns the exit status, 0 or 255.
std::int32_t tarnwick_run(std::uint32_t length);
// The file's length after the run. Whether the run changed the file is the page's to tell: it
// keeps the bytes it put in and compares them with these.
std::uint32_t tarnwick_length();
// The console bytes the run wrote, unconverted: CR LF line ends, names as the save holds them.
const std::uint8_t* tarnwick_output();
std::uint32_t tarnwick_output_length();
// The byte offset of the player's unit table in the file given to the run, where the run would
// read and write units 0 and 1; -1 before a run and where the save's slot has no unit table. The
// page shows those units without knowing the save's layout.
std::int32_t tarnwick_unit_table_offset();
}
