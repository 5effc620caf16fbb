// The name of the file that an open handle reaches, as DOS keeps it in the handle's system file
// table (SFT) entry; DOS has no call that names a handle's file. Only the reading of an entry's
// bytes is here, so that it builds and is tested on any machine; the calls that find the entry
// are in calls.h and console.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "save/save_file_name.h"
#include "system/standard_output.h"

namespace tarnwick::dos {

// Where an entry keeps the file's name, as Ralf Brown's Interrupt List gives the layouts: at 21h
// in DOS 3.0, at 20h from DOS 3.10 on (DR DOS 5 and 6 too, which report 3.31); nothing for DOS 2,
// which has none of the calls that find an entry, nor for OS/2's DOS sessions, which report 10 and
// up and keep no usable table.
constexpr std::optional<std::size_t> fileTableNameOffset(std::uint8_t major, std::uint8_t minor) {
  if (major == 3 && minor == 0) {
    return 0x21;
  }
  if (major >= 3 && major < 10) {
    return 0x20;
  }
  return std::nullopt;
}

// A name as a directory entry and an SFT entry hold it: 8 letters and 3, blank-padded.
using FcbName = std::array<char, 11>;
inline constexpr std::size_t kFcbNameBytes = 11;

// The last part of a path that an FCB-style name stands for: "CIVIL0  SVE" is "CIVIL0.SVE",
// "README     " is "README".
class PlainName {
 public:
  constexpr explicit PlainName(const FcbName& fcb) {
    const auto trimmed = [&fcb](std::size_t from, std::size_t room) {
      std::size_t size = room;
      while (size > 0 && fcb[from + size - 1] == ' ') {
        --size;
      }
      return size;
    };
    const std::size_t stem = trimmed(0, 8);
    const std::size_t extension = trimmed(8, 3);
    for (std::size_t i = 0; i < stem; ++i) {
      text_[size_++] = fcb[i];
    }
    if (extension > 0) {
      text_[size_++] = '.';
      for (std::size_t i = 0; i < extension; ++i) {
        text_[size_++] = fcb[8 + i];
      }
    }
  }
  constexpr std::string_view text() const { return {text_.data(), size_}; }

 private:
  std::array<char, 12> text_{};
  std::size_t size_ = 0;
};

// The bytes of an entry that are read: everything up to the end of the name in DOS 3.0's layout,
// where it ends last.
inline constexpr std::size_t kFileTableEntryBytes = 0x2C;
using FileTableEntry = std::span<const std::uint8_t, kFileTableEntryBytes>;

namespace file_table {
inline constexpr std::size_t kHandleCount = 0x00;        // word
inline constexpr std::size_t kDeviceInformation = 0x05;  // word, as INT 21h 4400h gives it
inline constexpr std::uint16_t kDeviceBit = 0x0080;
inline constexpr std::uint16_t kRemoteBit = 0x8000;
inline constexpr std::uint16_t kDriveBits = 0x003F;

constexpr std::uint16_t word(FileTableEntry entry, std::size_t at) {
  return static_cast<std::uint16_t>(entry[at] | (entry[at + 1] << 8));
}
}  // namespace file_table

// Whether the file in an entry is named like the save (outputNameOf), for the handle whose device
// information (INT 21h 4400h) is `information`; Unknown where the bytes are not plausibly that
// handle's entry of a file: no handle refers to it (0, or FFFFh for one in use by nobody), it is a
// device's, its drive is not the handle's, or its name is blank or holds a control byte. A network
// redirector keeps its own record of the file and need not fill the entry's name in, so there a
// name is believed only where it is the save's: a stale name then loses the report, never the
// save. DOSBox's stand-in entry, made from its own file record, carries the name with the drive.
// The name of the file behind a handle, as its entry holds it, where the entry is plausibly the
// handle's (in use, a file's, on the handle's drive, a name of plain bytes) and believed: a network
// redirector's entry need not fill the name in, so its name is believed only where it is the
// save's. Nothing otherwise.
constexpr std::optional<FcbName> fileTableNameIn(FileTableEntry entry, std::size_t nameOffset,
                                                 std::uint16_t information) {
  const std::uint16_t handles = file_table::word(entry, file_table::kHandleCount);
  const std::uint16_t entryInformation = file_table::word(entry, file_table::kDeviceInformation);
  if (handles == 0 || handles == 0xFFFF || (entryInformation & file_table::kDeviceBit) != 0 ||
      (entryInformation & file_table::kDriveBits) != (information & file_table::kDriveBits)) {
    return std::nullopt;
  }
  FcbName fcb{};
  for (std::size_t i = 0; i < fcb.size(); ++i) {
    const std::uint8_t byte = entry[nameOffset + i];
    if (byte < 0x20) {
      return std::nullopt;
    }
    fcb[i] = static_cast<char>(byte);
  }
  if (fcb[0] == ' ') {
    return std::nullopt;
  }
  if ((entryInformation & file_table::kRemoteBit) != 0 &&
      outputNameOf(PlainName(fcb).text()) != OutputName::Save) {
    return std::nullopt;
  }
  return fcb;
}

constexpr OutputName fileTableOutputName(FileTableEntry entry, std::size_t nameOffset,
                                         std::uint16_t information) {
  const std::optional<FcbName> fcb = fileTableNameIn(entry, nameOffset, information);
  return fcb ? outputNameOf(PlainName(*fcb).text()) : OutputName::Unknown;
}

}  // namespace tarnwick::dos
