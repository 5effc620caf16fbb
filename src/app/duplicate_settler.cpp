#include "app/duplicate_settler.h"

#include <algorithm>
#include <array>
#include <span>

#include "run/step.h"
#include "save/layout.h"
#include "save/word16.h"

namespace tarnwick {

namespace {

// What the two records and the file's length were before the first write, so that a failure
// part way through can put the save back as it was.
struct Backup {
  std::int32_t position;
  std::int64_t fileLength;
  std::int64_t fileOffset;
  std::array<std::uint8_t, 2 * kUnitRecordSize> bytes;
};

void restore(FileSystem& files, const SaveFileName& name, const Backup& backup) {
  try {
    ByteView writer = ByteView::openWriting(files, name);
    writer.truncate(backup.fileLength);
    const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(
        backup.fileLength - backup.fileOffset, 0, static_cast<std::int64_t>(backup.bytes.size())));
    if (kept > 0) {
      writer.write(backup.position, std::span(backup.bytes).first(kept));
    }
    writer.close();
  } catch (const RunError&) {
    // The failure that led here is the one to report; the save cannot be helped any further.
  }
}

}  // namespace

void duplicateSettler(FileSystem& files, const SaveFileName& name, std::int16_t playerSlot,
                      std::optional<ByteView>& unitReader, Screen& screen) {
  ByteView& reader = unitReader.emplace(
      during(Step::OpenUnitReader, [&] { return ByteView::openReading(files, name); }));

  const std::int16_t unitTableOffset =
      add16(kUnitTableBase, multiply16(playerSlot, kUnitTableStride));
  const std::int32_t unit0Position = add16(unitTableOffset, 1);
  const std::int32_t unit1Position = add16(unitTableOffset, 1 + kUnitRecordSize);

  UnitRecord unit0Record{};
  during(Step::ReadUnit0, [&] {
    if (playerSlot < 0 || playerSlot > kLastSlot) {
      throw RunError(ErrorNumber::BadRecordNumber);
    }
    reader.read(unit0Position, unit0Record);
  });
  if (unit0Record[kUnitKindByte] != kSettlerKind) {
    screen.text("Unit not a settler");
    screen.lineEnd();
    return;
  }

  Backup backup{unit0Position, 0, unitTableOffset, {}};
  during(Step::ReadBackup, [&] {
    std::copy(unit0Record.begin(), unit0Record.end(), backup.bytes.begin());
    reader.read(unit1Position, std::span(backup.bytes).subspan(kUnitRecordSize));
    backup.fileLength = reader.size();
  });

  UnitRecord unit1Record = unit0Record;
  unit0Record[kDuplicatedByteA] = 3;
  unit1Record[kDuplicatedByteA] = 3;
  unit0Record[kDuplicatedByteB] = 1;
  unit1Record[kDuplicatedByteB] = 0;

  bool writing = false;
  try {
    ByteView writer0 =
        during(Step::OpenUnit0Writer, [&] { return ByteView::openWriting(files, name); });
    writing = true;
    during(Step::WriteUnit0, [&] { writer0.write(unit0Position, unit0Record); });
    during(Step::CloseUnit0Writer, [&] { writer0.close(); });
    ByteView writer1 =
        during(Step::OpenUnit1Writer, [&] { return ByteView::openWriting(files, name); });
    during(Step::WriteUnit1, [&] { writer1.write(unit1Position, unit1Record); });
    during(Step::CloseUnit1Writer, [&] { writer1.close(); });
  } catch (const StepFailure&) {
    if (writing) {
      restore(files, name, backup);
    }
    throw;
  }
}

}  // namespace tarnwick
