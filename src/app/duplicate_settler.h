#pragma once

#include <cstdint>
#include <optional>

#include "display/screen.h"
#include "platform/file_system.h"
#include "save/save_file_name.h"
#include "save/views.h"

namespace tarnwick {

// Slots with a unit table of their own; any other slot would put the units elsewhere in the save.
inline constexpr std::int16_t kLastSlot = 14;

// Rewrites units 0 and 1 of the slot's unit table so that unit 1 becomes a copy of the settler in
// unit 0, or prints "Unit not a settler" and writes nothing. It either rewrites both records or
// throws a StepFailure with the save as it was before. The reading handle that it opens is left in
// `unitReader` for the end of the run to close.
void duplicateSettler(FileSystem& files, const SaveFileName& name, std::int16_t playerSlot,
                      std::optional<ByteView>& unitReader, Screen& screen);

}  // namespace tarnwick
