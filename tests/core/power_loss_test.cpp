#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/doubles/memory_console.h"
#include "tests/doubles/memory_file_system.h"
#include "tests/doubles/memory_interruptions.h"
#include "tests/support/test_save.h"

// Until the flush that ends a patch (or a restore) returns, a power loss may keep any part of what
// a run handed to the file system and lose the rest, in any order; the flush comes after the last
// write and changes none of them. Whatever a loss keeps, running the tool again must finish the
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
// Each distinct save, with the first selection found that leaves it.
using States = std::map<Bytes, std::string, ShorterOrLower>;

std::string describe(const Piece& piece) {
  return piece.length
             ? "length " + std::to_string(piece.offset)
             : std::to_string(piece.bytes.size()) + " bytes at " + std::to_string(piece.offset);
}

// Every state that a loss can leave: each piece kept or lost, the kept ones reaching the disk in
// any order. Gathers the distinct saves in `states` and returns how many selections led to them.
std::size_t everyLoss(const Disk& disk, const std::vector<Piece>& pieces, std::vector<bool>& kept,
                      const std::string& keeping, States& states) {
  states.emplace(disk.shown(), keeping.empty() ? "nothing kept" : "kept" + keeping);
  std::size_t selections = 1;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (kept[i]) {
      continue;
    }
    kept[i] = true;
    Disk next = disk;
    next.keep(pieces[i]);
    selections += everyLoss(next, pieces, kept, keeping + ", " + describe(pieces[i]), states);
    kept[i] = false;
  }
  return selections;
}

// Where two saves first differ, for a failure's message.
std::string difference(const Bytes& got, const Bytes& wanted) {
  const auto at = std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
  if (at.first == got.end() && at.second == wanted.end()) {
    return "none";
  }
  return "length " + std::to_string(got.size()) + " for " + std::to_string(wanted.size()) +
         ", first differing byte " + std::to_string(at.first - got.begin());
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

// The second of the unit writers' writes, and the truncation that begins a put back.
const FileFault kUnit1Write{
    .action = FileAction::Write, .on = HandleRole::UnitWriter, .occurrence = 2};
const FileFault kPutBackTruncation{.action = FileAction::Truncate, .on = HandleRole::WordView};

// A patch, and runs whose second write fails, having taken nothing or part of unit 1: put back, or
// (its truncation failing too) left for the next run to finish. For a full save and for short ones
// that the writes lengthen, in every slot.
TEST(PowerLossTest, EveryStateThatALossCanLeaveIsFinishedByTheNextRun) {
  struct Length {
    std::string name;
    std::optional<std::ptrdiff_t> fromUnit0;  // the save's end from unit 0's first byte, if short
  };
  struct Kind {
    std::string name;
    std::vector<FileFault> faults;
    std::size_t changes;  // what the run hands to the file system, besides a put back's write
    bool putsBack;        // the run's own end: as it was, else (with no faults) patched
    std::string output;
  };
  FileFault takesNothing = kUnit1Write;
  takesNothing.error = ErrorNumber::DiskFull;
  FileFault takesFive = kUnit1Write;
  takesFive.taken = 5;
  FileFault truncationFails = kPutBackTruncation;
  truncationFails.error = ErrorNumber::DeviceIoError;
  const std::string diskFull =
      testing::failureAfterSummary("Disk full", "duplicateSettler/write-unit-1");
  const std::string notPutBack =
      "The save was not put back: run tarnwick again to finish the patch.\r\n";
  // Both unit writes; or unit 0's, what unit 1's took, the truncation and the write of what was
  // there (none where the save ended before unit 0); or, the truncation failing, the unit writes.
  const std::vector<Kind> kinds{
      {"patch", {}, 2, false, testing::kPatchableSummary + "\r\n"},
      {"unit 1 takes nothing", {takesNothing}, 2, true, diskFull},
      {"unit 1 takes 5", {takesFive}, 3, true, diskFull},
      {"unit 1 takes 5, the truncation fails",
       {takesFive, truncationFails},
       2,
       false,
       diskFull + notPutBack},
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
      for (const Kind& kind : kinds) {
        SCOPED_TRACE("slot " + std::to_string(slot) + ", " + length.name + ", " + kind.name);
        const Ran first = runOn(before, kind.faults);
        EXPECT_EQ(first.status, kind.faults.empty() ? ExitStatus::Success : ExitStatus::Failure);
        EXPECT_EQ(first.output, kind.output);
        if (kind.putsBack) {
          EXPECT_TRUE(first.after == before) << difference(first.after, before);
        } else if (kind.faults.empty()) {
          EXPECT_TRUE(first.after == patched) << difference(first.after, patched);
        }
        EXPECT_EQ(first.changes.size(),
                  kind.changes + (kind.putsBack && before.size() > unit0 ? 1 : 0));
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
        selections += everyLoss({before, before.size()}, pieces, kept, "", left);
        states += left.size();
        // Nothing kept, and everything kept in the order handed over: the save as it was and as
        // the run left it are among them.
        EXPECT_TRUE(left.contains(before));
        EXPECT_TRUE(left.contains(first.after));
        // And, where unit 0's write lengthens the save, its length kept without its bytes.
        if (before.size() < unit0 + 12) {
          Bytes lengthened = before;
          lengthened.resize(unit0 + 12, 0);
          EXPECT_TRUE(left.contains(lengthened));
        }
        for (const auto& [state, keeping] : left) {
          SCOPED_TRACE(keeping);
          const Ran again = runOn(state, {});
          EXPECT_EQ(again.status, ExitStatus::Success);
          EXPECT_EQ(again.output, testing::kPatchableSummary + "\r\n");
          EXPECT_TRUE(again.after == patched) << difference(again.after, patched);
        }
      }
    }
  }
  std::cout << selections << " selections of what a loss keeps, " << states
            << " distinct saves, each run again\n";
}

}  // namespace
}  // namespace tarnwick
