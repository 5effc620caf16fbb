// Which file an open handle reaches, as DOS keeps it in the handle's system file table (SFT)
// entry; DOS has no call that gives a file's identity. Only the reading of an entry's bytes is
// here, so that it builds and is tested on any machine; the calls that find the entry are in
// calls.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "save/ascii_case.h"
#include "system/output_hold.h"

namespace tarnwick::dos {

// The two layouts of a local file's entry, as Ralf Brown's Interrupt List gives them: DOS 3.10 to
// 3.3x (DR DOS 5 and 6 too, which report 3.31) keep the directory sector in a word at 1Dh, DOS 4.0
// and later in a double word at 1Bh. In 3.x the word at 1Bh is the cluster that the handle last
// reached, which differs between two handles on one file.
enum class FileTableLayout : std::uint8_t { Dos3, Dos4 };

// The layout for a DOS version (INT 21h 30h), or nothing: DOS 3.0 has a layout of its own and
// DOS 2 no table calls; OS/2's DOS sessions report 10 and up and keep no usable table.
constexpr std::optional<FileTableLayout> fileTableLayoutFor(std::uint8_t major,
                                                            std::uint8_t minor) {
  if (major == 3 && minor >= 10) {
    return FileTableLayout::Dos3;
  }
  if (major >= 4 && major < 10) {
    return FileTableLayout::Dos4;
  }
  return std::nullopt;
}

// A name as a directory entry and an SFT entry hold it: 8 letters and 3, blank-padded, in capitals.
using FcbName = std::array<char, 11>;

// The FCB form of a plain name with at most one dot ("civil0.sve" gives "CIVIL0  SVE"); anything
// past 8 or 3 letters is left out, as DOS leaves it out.
constexpr FcbName fcbNameOf(std::string_view name) {
  FcbName fcb{};
  fcb.fill(' ');
  const std::size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  const auto put = [&fcb](std::string_view part, std::size_t at, std::size_t room) {
    for (std::size_t i = 0; i < part.size() && i < room; ++i) {
      fcb[at + i] = toUpperAscii(part[i]);
    }
  };
  put(stem, 0, 8);
  put(extension, 8, 3);
  return fcb;
}

// A local file as its SFT entry names it: two handles reach the same file exactly when the drive,
// the name and the place of the directory entry (its sector and its index in that sector) agree.
struct FileTableIdentity {
  std::uint8_t drive = 0;  // 0 = A:
  FcbName name{};
  std::uint32_t directorySector = 0;
  std::uint8_t directoryIndex = 0;

  friend constexpr bool operator==(const FileTableIdentity&, const FileTableIdentity&) = default;
};

// The same, as every platform names a file: the drive, and the place of the directory entry.
constexpr FileIdentity identityOf(const FileTableIdentity& file) {
  return {file.drive, (std::uint64_t{file.directorySector} << 8) | file.directoryIndex};
}

// Standard output's file as the hold compares it, or nothing when it is not held: only a file that
// carries the save's name can be the save, so a file of any other name is written at once.
constexpr std::optional<FileIdentity> heldOutput(const std::optional<FileTableIdentity>& output,
                                                 const FcbName& saveName) {
  if (!output || output->name != saveName) {
    return std::nullopt;
  }
  return identityOf(*output);
}

// The bytes of an entry that are read: everything up to the end of the name, the same in both
// layouts.
inline constexpr std::size_t kFileTableEntryBytes = 0x2B;
using FileTableEntry = std::span<const std::uint8_t, kFileTableEntryBytes>;

namespace file_table {
inline constexpr std::size_t kHandleCount = 0x00;          // word
inline constexpr std::size_t kDeviceInformation = 0x05;    // word, as INT 21h 4400h gives it
inline constexpr std::size_t kDos3DirectorySector = 0x1D;  // word
inline constexpr std::size_t kDos4DirectorySector = 0x1B;  // double word
inline constexpr std::size_t kDirectoryIndex = 0x1F;       // byte: the entry's offset / 32
inline constexpr std::size_t kName = 0x20;                 // 11 bytes
inline constexpr std::uint16_t kDeviceBit = 0x0080;
inline constexpr std::uint16_t kRemoteBit = 0x8000;
inline constexpr std::uint16_t kDriveBits = 0x003F;

constexpr std::uint16_t word(FileTableEntry entry, std::size_t at) {
  return static_cast<std::uint16_t>(entry[at] | (entry[at + 1] << 8));
}
}  // namespace file_table

// The identity in an entry, or nothing when the bytes are not plausibly a real entry of a local
// file, and then the file cannot be told apart from any other: no handle refers to the entry (0, or
// FFFFh for one in use by nobody), it is a device's, a network redirector's (which keeps its own
// record where a local file has its directory entry), its directory sector is 0 (the boot
// sector, never a directory's), or its name holds a control byte. A stand-in table such as an
// emulator fills in from its own file records, with no directory entry behind it, fails here.
constexpr std::optional<FileTableIdentity> fileTableIdentity(FileTableEntry entry,
                                                             FileTableLayout layout) {
  using namespace file_table;
  const std::uint16_t handles = word(entry, kHandleCount);
  const std::uint16_t information = word(entry, kDeviceInformation);
  if (handles == 0 || handles == 0xFFFF || (information & (kDeviceBit | kRemoteBit)) != 0) {
    return std::nullopt;
  }
  FileTableIdentity identity;
  identity.drive = static_cast<std::uint8_t>(information & kDriveBits);
  identity.directorySector = layout == FileTableLayout::Dos3
                                 ? word(entry, kDos3DirectorySector)
                                 : word(entry, kDos4DirectorySector) |
                                       (std::uint32_t{word(entry, kDos4DirectorySector + 2)} << 16);
  identity.directoryIndex = entry[kDirectoryIndex];
  for (std::size_t i = 0; i < identity.name.size(); ++i) {
    const std::uint8_t byte = entry[kName + i];
    if (byte < 0x20) {
      return std::nullopt;
    }
    identity.name[i] = static_cast<char>(byte);
  }
  if (identity.directorySector == 0) {
    return std::nullopt;
  }
  return identity;
}

}  // namespace tarnwick::dos
