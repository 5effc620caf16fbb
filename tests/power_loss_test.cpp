#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/run.h"
#include "doubles/memory_console.h"
#include "doubles/memory_file_system.h"
#include "doubles/memory_interruptions.h"
#include "support/test_save.h"

// The tool never flushes, so a power loss may keep any part of what a run handed to the file
// system and lose the rest, in any order. Whatever it keeps, running the tool again must finish the
// patch.
namespace tarnwick {
namespace {

using testing::Bytes;
using testing::TestSave;
using testing::unitOffset;

const std::string kSave = "civil0.sve";

// A disk writes a 512-byte sector whole or not at all, so a write that lies inside one sector is
// kept or lost whole. Units 0 and 1 of every slot lie inside one: the unit table starts 192 bytes
// into a sector, and each slot's table a whole number of sectors after the one before it.
constexpr std::size_t kSector = 512;
constexpr std::size_t kUnitsStart = 192;  // units 0 and 1 at bytes 192 to 215 of their sector
constexpr std::size_t kUnitsEnd = kUnitsStart + 24;
static_assert(testing::kUnitTable % kSector == kUnitsStart);
static_assert(testing::kUnitStride % kSector == 0);

bool insideTheUnitsOfOneSector(std::size_t offset, std::size_t count) {
  return count > 0 && offset % kSector >= kUnitsStart && offset % kSector + count <= kUnitsEnd;
}

TEST(PowerLossTest, UnitsZeroAndOneLieInOneSectorForEverySlot) {
  for (int slot = 0; slot <= 14; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(unitOffset(slot, 0) % kSector, kUnitsStart);
    EXPECT_EQ((unitOffset(slot, 1) + 11) % kSector, kUnitsEnd - 1);
    EXPECT_EQ(unitOffset(slot, 0) / kSector, (unitOffset(slot, 1) + 11) / kSector);
  }
}

// One thing that a power loss keeps or loses whole: the bytes of one write, or one change of the
// file's length (a truncation's, or the one that a write past the end makes), which the file
// system records apart from the bytes.
struct Piece {
  bool length;         // else bytes
  std::size_t offset;  // for a length, the new length
  Bytes bytes;
};

// What a run handed to the file system, taken apart into the pieces that a loss keeps or loses.
std::vector<Piece> piecesOf(const std::vector<FileChange>& changes, std::size_t length) {
  std::vector<Piece> pieces;
  for (const FileChange& change : changes) {
    const auto offset = static_cast<std::size_t>(change.offset);
    if (change.action == FileAction::Truncate) {
      pieces.push_back({true, offset, {}});
      length = offset;
      continue;
    }
    pieces.push_back({false, offset, change.bytes});
    if (offset + change.bytes.size() > length) {
      length = offset + change.bytes.size();
      pieces.push_back({true, length, {}});
    }
  }
  return pieces;
}

// The save as a loss leaves it on the disk. Bytes written past its length are at rest there but do
// not show (their write was kept, its length change lost) until a kept lengthening takes them in;
// a shortening drops what lies past it; what was never written reads as zeros.
struct Disk {
  Bytes rest;
  std::size_t length;

  void keep(const Piece& piece) {
    if (piece.length) {
      if (piece.offset < length && piece.offset < rest.size()) {
        rest.resize(piece.offset);
      }
      length = piece.offset;
      return;
    }
    if (rest.size() < piece.offset + piece.bytes.size()) {
      rest.resize(piece.offset + piece.bytes.size(), 0);
    }
    std::copy(piece.bytes.begin(), piece.bytes.end(),
              rest.begin() + static_cast<std::ptrdiff_t>(piece.offset));
  }
  Bytes shown() const {
    Bytes file = rest;
    file.resize(length, 0);
    return file;
  }
};

// Saves told apart by their length first, then their bytes.
struct ShorterOrLower {
  bool operator()(const Bytes& a, const Bytes& b) const {
    return a.size() != b.size() ? a.size() < b.size()
                                : std::memcmp(a.data(), b.data(), a.size()) < 0;
  }
};
using States = std::set<Bytes, ShorterOrLower>;

// Every state that a loss can leave: each piece kept or lost, the kept ones reaching the disk in
// any order. Gathers the distinct saves in `states` and returns how many selections led to them.
std::size_t everyLoss(const Disk& disk, const std::vector<Piece>& pieces, std::vector<bool>& kept,
                      States& states) {
  states.insert(disk.shown());
  std::size_t selections = 1;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (kept[i]) {
      continue;
    }
    kept[i] = true;
    Disk next = disk;
    next.keep(pieces[i]);
    selections += everyLoss(next, pieces, kept, states);
    kept[i] = false;
  }
  return selections;
}

struct Ran {
  ExitStatus status;
  std::string output;
  Bytes after;
  std::vector<FileChange> changes;
};

Ran runOn(const Bytes& save, const std::vector<FileFault>& faults) {
  MemoryFileSystem files;
  MemoryInterruptions interruptions(files);
  MemoryConsole console;
  files.put(kSave, save);
  for (const FileFault& fault : faults) {
    files.inject(fault);
  }
  const ExitStatus status = runTarnwick(files, console, interruptions);
  return {status, console.output, files.contents(kSave).value_or(Bytes{}), files.changes()};
}

// A patch, and two runs that put the save back: their second write fails, having taken nothing or
// part of unit 1. For a full save and for short ones that the writes lengthen, in every slot.
TEST(PowerLossTest, EveryStateThatALossCanLeaveIsFinishedByTheNextRun) {
  struct Length {
    std::string name;
    std::optional<std::ptrdiff_t> fromUnit0;  // the save's end from unit 0's first byte, if short
  };
  struct Kind {
    std::string name;
    bool fails;
    std::size_t unit1Taken;
  };
  std::size_t selections = 0;
  std::size_t states = 0;
  for (int slot = 0; slot <= 14; ++slot) {
    const std::size_t unit0 = unitOffset(slot, 0);
    for (const Length& length :
         {Length{"whole", std::nullopt}, Length{"ends before unit 0", -100},
          Length{"ends before unit 0's kind", 2}, Length{"ends inside unit 0", 7},
          Length{"ends inside unit 1", 17}}) {
      TestSave save = TestSave::patchable(slot);
      if (length.fromUnit0) {
        save.resize(
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(unit0) + *length.fromUnit0));
      }
      const Bytes& before = save.bytes();
      const Bytes patched = testing::patched(before, slot);
      for (const Kind& kind : {Kind{"patch", false, 0}, Kind{"unit 1 takes nothing", true, 0},
                               Kind{"unit 1 takes 5", true, 5}}) {
        SCOPED_TRACE("slot " + std::to_string(slot) + ", " + length.name + ", " + kind.name);
        std::vector<FileFault> faults;
        if (kind.fails) {
          faults.push_back(
              {.action = FileAction::Write,
               .on = HandleRole::UnitWriter,
               .at = static_cast<std::int64_t>(unitOffset(slot, 1)),
               .error = kind.unit1Taken == 0 ? std::optional(ErrorNumber::DiskFull) : std::nullopt,
               .taken = kind.unit1Taken});
        }
        const Ran first = runOn(before, faults);
        if (kind.fails) {
          ASSERT_EQ(first.status, ExitStatus::Failure);
          EXPECT_EQ(first.output,
                    testing::failureAfterSummary("Disk full", "duplicateSettler/write-unit-1"));
          EXPECT_EQ(first.after, before);
        } else {
          ASSERT_EQ(first.status, ExitStatus::Success);
          EXPECT_EQ(first.after, patched);
        }
        // Both unit writes; or unit 0's, what unit 1's took, the truncation and the write of what
        // was there (none where the save ended before unit 0). Each write within one sector.
        const std::size_t putBack = 1 + (before.size() > unit0 ? 1 : 0);
        EXPECT_EQ(first.changes.size(),
                  kind.fails ? 1 + (kind.unit1Taken > 0 ? 1 : 0) + putBack : 2);
        for (const FileChange& change : first.changes) {
          if (change.action == FileAction::Write) {
            EXPECT_TRUE(insideTheUnitsOfOneSector(static_cast<std::size_t>(change.offset),
                                                  change.bytes.size()))
                << change.offset << " +" << change.bytes.size();
          }
        }

        const std::vector<Piece> pieces = piecesOf(first.changes, before.size());
        std::vector<bool> kept(pieces.size(), false);
        States left;
        selections += everyLoss({before, before.size()}, pieces, kept, left);
        states += left.size();
        // Nothing kept and, for a patch, everything kept: the run's two ends are among them.
        EXPECT_TRUE(left.contains(before));
        EXPECT_TRUE(kind.fails || left.contains(patched));
        for (const Bytes& state : left) {
          const Ran again = runOn(state, {});
          const bool wasBefore = state == before;
          const bool wasPatched = state == patched;
          SCOPED_TRACE(wasBefore ? "as it was" : wasPatched ? "patched" : "in between");
          EXPECT_EQ(again.status, ExitStatus::Success);
          EXPECT_EQ(again.output, testing::kPatchableSummary + "\r\n");
          EXPECT_EQ(again.after, patched);
        }
      }
    }
  }
  std::cout << selections << " selections of what a loss keeps, " << states
            << " distinct saves, each run again\n";
}

}  // namespace
}  // namespace tarnwick
