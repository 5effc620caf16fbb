#include "app/duplicate_settler.h"

#include <algorithm>
#include <array>
#include <span>

#include "save/layout.h"

namespace tarnwick {

namespace {

// What the two records and the file's length were before the first write, so that a failure
// part way through can put the save back as it was.
struct Backup {
  std::int32_t position;  // of unit 0, byte offset + 1
  std::int64_t fileLength;
  std::array<std::uint8_t, 2 * kUnitRecordSize> bytes;
};

// The rewrite as it is settled before the first write: the two records' new bytes, where unit 1
// goes, and the backup that holds unit 0's position.
struct Rewrite {
  Backup backup;
  UnitRecord unit0;
  UnitRecord unit1;
  std::int32_t unit1Position;
};

// A later open must reach the file that the run has shown and checked, not one renamed into its
// place meanwhile.
FileResult<void> checkSameFile(const OpenSave& opened, const CheckedSave& save) {
  const FileResult<FileState> state = opened.stateAtOpen();
  if (!state) {
    return failWith(state.error());
  }
  if (state->identity != save.openedAs.identity) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  return {};
}

StepResult<OpenSave> openChecked(const DuplicationContext& context, Access access, Step step) {
  FileResult<OpenSave> opened = openForByteView(context.files, context.name, access);
  if (!opened) {
    return failAt(step, opened.error());
  }
  if (const FileResult<void> same = checkSameFile(*opened, context.save); !same) {
    return failAt(step, same.error());
  }
  return std::move(*opened);
}

// Whether the save still holds a run of bytes as the run read it.
FileResult<void> readsAsSeen(const ByteView& view, const SeenBytes& seen) {
  std::array<std::uint8_t, SeenBytes::kCapacity> bytes{};
  const std::span<std::uint8_t> again = std::span(bytes).first(seen.count);
  if (const FileResult<void> read = view.read(seen.position, again); !read) {
    return failWith(read.error());
  }
  if (!std::equal(again.begin(), again.end(), seen.held().begin())) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  return {};
}

// The last thing before the first write, through the writer itself: the save must still hold
// every byte that the run read and acted on, and then still be the file, with the length and the
// times, that the run opened. The state comes last, so that a rewrite during the re-reads moves
// the times it compares (on a clock finer than a second), and what is left between the check and
// the write is the one call. The names come first: on a file system that keeps whole seconds the
// times cannot show a rewrite within the second, so the bytes that decide the patch and that it
// overwrites (the slot, the year, both units) are the last ones read. A program that rewrote the
// save in place since keeps its own save.
FileResult<void> checkUnchanged(const OpenSave& writer, const CheckedSave& save,
                                const Backup& backup) {
  const ByteView view(writer);
  for (const SeenBytes* shown : save.shown.inCheckOrder()) {
    if (const FileResult<void> same = readsAsSeen(view, *shown); !same) {
      return same;
    }
  }
  SeenBytes units;
  units.position = backup.position;
  for (const std::uint8_t byte : backup.bytes) {
    units.add(byte);
  }
  if (const FileResult<void> same = readsAsSeen(view, units); !same) {
    return same;
  }
  const FileResult<FileState> now = writer.state();
  if (!now) {
    return failWith(now.error());
  }
  if (!now->unchangedSince(save.openedAs)) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  return {};
}

// The write through a handle of its own, closed right after it whatever the write gave.
StepResult<void> writeAndClose(OpenSave& writer, std::int32_t position, const UnitRecord& record,
                               Step writing, Step closing) {
  const FileResult<void> written = ByteView(writer).write(position, record);
  const FileResult<void> closed = writer.close();
  if (!written) {
    return failAt(writing, written.error());
  }
  return at(closing, closed);
}

// Through the save's own handle, which is open for reading and writing for the whole run.
bool restore(const CheckedSave& save, const Backup& backup) {
  const ByteView restorer(save.handle);
  if (!restorer.truncate(backup.fileLength)) {
    return false;
  }
  const std::int64_t kept = backup.fileLength - (backup.position - 1);
  if (kept <= 0) {
    return true;
  }
  const auto whole = static_cast<std::int64_t>(backup.bytes.size());
  const auto count = static_cast<std::size_t>(kept < whole ? kept : whole);
  return restorer.write(backup.position, std::span(backup.bytes).first(count)).ok();
}

// After a restore that reported a failure: whether the save reads back as it was all the same,
// its length and both records, through a handle opened for the look. A handle opened before the
// rewrite may not see what another handle wrote since: DOS keeps a file's length in each handle's
// own table entry, so the run's own handle would still show a save lengthened by the rewrite at
// its old length, and the missing records as zeros. A save that cannot be read back is not known
// to be whole.
bool readsAsBefore(const DuplicationContext& context, const Backup& backup) {
  const FileResult<OpenSave> opened =
      openForByteView(context.files, context.name, Access::ReadOnly);
  if (!opened) {
    return false;
  }
  const FileResult<FileState> state = opened->stateAtOpen();
  std::array<std::uint8_t, 2 * kUnitRecordSize> now{};
  return state && state->identity == context.save.openedAs.identity &&
         state->size == backup.fileLength && ByteView(*opened).read(backup.position, now) &&
         now == backup.bytes;
}

// Unit 0 and then unit 1, each through a writing handle of its own; a dry run stops once the
// first writer has checked the save, before anything is written.
StepResult<void> rewrite(const DuplicationContext& context, const Rewrite& planned) {
  StepResult<OpenSave> first = openChecked(context, Access::ReadWrite, Step::OpenUnit0Writer);
  if (!first) {
    return failWith(first.error());
  }
  if (const FileResult<void> unchanged = checkUnchanged(*first, context.save, planned.backup);
      !unchanged) {
    return failAt(Step::CheckUnchanged, unchanged.error());
  }
  if (context.dryRun) {
    return {};  // the writer closes unused as it goes: nothing went through it to lose
  }
  if (const StepResult<void> written = writeAndClose(*first, planned.backup.position, planned.unit0,
                                                     Step::WriteUnit0, Step::CloseUnit0Writer);
      !written) {
    return written;
  }
  StepResult<OpenSave> second = openChecked(context, Access::ReadWrite, Step::OpenUnit1Writer);
  if (!second) {
    return failWith(second.error());
  }
  return writeAndClose(*second, planned.unit1Position, planned.unit1, Step::WriteUnit1,
                       Step::CloseUnit1Writer);
}

// Both records are written: the run is done once the system says that they are on the disk. A
// failed flush is not rolled back: the records may well be on the disk already, and the flush of
// a rollback could fail alike. Running the tool again writes the same bytes and flushes again.
StepResult<void> patchOnDisk(const ByteView& flusher) {
  return at(Step::Flush, flusher.flush());
}

// Whether a failure at this step may have changed the save: not before the first write began.
bool mayHaveWritten(Step failed) {
  return failed != Step::OpenUnit0Writer && failed != Step::CheckUnchanged;
}

// Whether the save holds already, byte for byte and to their end, the two records a rewrite
// writes: then the rewrite changes nothing.
bool alreadyHolds(const Rewrite& planned) {
  const Backup& backup = planned.backup;
  const std::int64_t end = std::int64_t{backup.position} - 1 + std::int64_t{2 * kUnitRecordSize};
  return backup.fileLength >= end &&
         std::equal(planned.unit0.begin(), planned.unit0.end(), backup.bytes.begin()) &&
         std::equal(planned.unit1.begin(), planned.unit1.end(),
                    backup.bytes.begin() + kUnitRecordSize);
}

// The duplication once its reading handle is open.
StepResult<void> duplicateThrough(const ByteView& reader, const DuplicationContext& context,
                                  Duplication& duplication) {
  const std::int16_t tableOffset = unitTableOffset(context.playerSlot);
  const std::int32_t unit0Position = unitPosition(tableOffset, 0);
  const std::int32_t unit1Position = unitPosition(tableOffset, 1);

  if (!hasUnitTable(context.playerSlot)) {
    return failAt(Step::ReadUnit0, ErrorNumber::BadRecordNumber);
  }
  UnitRecord unit0Record{};
  if (const FileResult<void> read = reader.read(unit0Position, unit0Record); !read) {
    return failAt(Step::ReadUnit0, read.error());
  }
  if (unit0Record[kUnitKindByte] != kSettlerKind) {
    context.screen.text("Unit not a settler");
    context.screen.lineEnd();
    return {};
  }
  duplication.settler = true;

  Rewrite planned{{unit0Position, context.save.openedAs.size, {}}, unit0Record, {}, unit1Position};
  Backup& backup = planned.backup;
  for (std::size_t i = 0; i < kUnitRecordSize; ++i) {
    backup.bytes[i] = unit0Record[i];
  }
  if (const FileResult<void> read =
          reader.read(unit1Position, std::span(backup.bytes).subspan(kUnitRecordSize));
      !read) {
    return failAt(Step::ReadBackup, read.error());
  }
  planned.unit1 = planned.unit0;
  planned.unit0[kDuplicatedByteA] = 3;
  planned.unit1[kDuplicatedByteA] = 3;
  planned.unit0[kDuplicatedByteB] = 1;
  planned.unit1[kDuplicatedByteB] = 0;
  duplication.alreadyAsPatched = alreadyHolds(planned);

  // Held from before the first writer's open until both records are written or the save is put
  // back; the writers are closed within.
  const HeldInterruptions held(context.interruptions);
  StepResult<void> rewritten = rewrite(context, planned);
  const CheckedSave& save = context.save;
  const ByteView flusher(save.handle);
  if (rewritten) {
    return patchOnDisk(flusher);
  }
  if (!mayHaveWritten(rewritten.error().step)) {
    return rewritten;
  }
  // A save that reads back as it was after all is whole as far as the run can tell, and a failed
  // flush of what put it back may have lost it on the disk all the same.
  if ((!restore(save, backup) && !readsAsBefore(context, backup)) || !flusher.flush()) {
    Failure failure = rewritten.error();
    failure.saveNotRestored = true;
    return failWith(failure);
  }
  return rewritten;
}

}  // namespace

Duplication duplicateSettler(const DuplicationContext& context) {
  StepResult<OpenSave> opened = openChecked(context, Access::ReadOnly, Step::OpenUnitReader);
  if (!opened) {
    return {std::nullopt, failWith(opened.error())};
  }
  Duplication duplication{std::move(*opened), {}};
  duplication.result = duplicateThrough(ByteView(*duplication.unitReader), context, duplication);
  return duplication;
}

}  // namespace tarnwick
