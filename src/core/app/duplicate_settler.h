#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/checked_save.h"
#include "display/screen.h"
#include "failure/step.h"
#include "save/save_file_name.h"
#include "save/views.h"
#include "system/file_system.h"
#include "system/interruptions.h"

namespace tarnwick {

// What the settler duplication works with: the file system and the save's name for the opens it
// makes, the save as the run checked it with the player's slot that the summary read, the screen
// for its one line, the interruptions that it holds off while it writes, and whether it stops
// before the first write (a dry run).
struct DuplicationContext {
  FileSystem& files;
  Interruptions& interruptions;
  std::string_view name;
  const CheckedSave& save;
  std::int16_t playerSlot;
  Screen& screen;
  bool dryRun = false;
};

// How the settler duplication ended, with the reading handle that it opened (when its open
// succeeded), which stays open for the end of the run to close. Where it succeeded: whether unit
// 0 was a settler, and whether the two records that the rewrite writes (or a dry run would) are
// byte for byte those the save held already, its length included.
struct Duplication {
  std::optional<OpenSave> unitReader;
  StepResult<void> result;
  bool settler = false;
  bool alreadyAsPatched = false;
};

// Rewrites units 0 and 1 of the slot's unit table so that unit 1 becomes a copy of the settler in
// unit 0, or prints "Unit not a settler" and writes nothing. It either rewrites both records or
// fails with the save put back as it was (or the failure says that it could not be). A dry run
// makes the same opens, reads and checks and stops before the first write.
Duplication duplicateSettler(const DuplicationContext& context);

}  // namespace tarnwick
