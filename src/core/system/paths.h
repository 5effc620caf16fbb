#pragma once

#include <string_view>

namespace tarnwick {

// Why a path given on the command line could not be examined, as far as its platform tells.
enum class PathTrouble {
  TooLong,        // longer than the platform takes
  Loop,           // symbolic links that lead round in a circle
  NotSearchable,  // a folder on the way that may not be searched
  NotReady,       // a drive with no disk in it, or one that does not answer
  InvalidName,    // a character the file system takes in no name (Windows: * < > |)
  NotEightThree,  // DOS: a last part longer than 8.3, which DOS would cut to another name
  Other,
};

// What a path names, told by its platform without opening it: nothing, a file (anything but a
// folder: whether it is a regular file is the run's to tell, as for the save of a folder), a
// folder, or something it could not tell, with why.
struct PathIs {
  enum class Kind { Nothing, File, Folder, Untold };
  Kind kind = Kind::Nothing;
  PathTrouble why = PathTrouble::Other;  // for Untold
};

// The one question the core asks a platform about a path that a player gave.
class Paths {
 public:
  virtual PathIs examine(std::string_view path) = 0;

 protected:
  Paths() = default;
  Paths(const Paths&) = default;
  Paths& operator=(const Paths&) = default;
  ~Paths() = default;
};

}  // namespace tarnwick
