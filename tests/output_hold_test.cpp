#include "system/output_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

struct Recorded final : ByteSink {
  void put(std::string_view bytes) override { text += bytes; }
  std::string text;
};

TEST(OutputHold, KeepsTextOutOfTheSaveAndLosesNoneElsewhere) {
  // What the file system tells, in order: a lookup's find or an open's file (standard output's
  // own, another, the same index on another device, or one its platform cannot name), no file, a
  // failed lookup.
  enum class Told { FoundSame, FoundOther, Same, Other, OtherDevice, Unnamed, None, LookupFailed };
  using T = Told;
  struct Case {
    bool onFile;  // else standard output is no file, or cannot say which
    std::vector<Told> told;
    std::string before;  // written when told
    std::string after;   // written in all, at the end of the run
  };
  const FileIdentity output{7, 42};
  int row = 0;
  for (const Case& c : {
           Case{true, {T::Same}, "", ""}, Case{true, {T::Other}, "ab", "abcd"},
           Case{true, {T::OtherDevice}, "ab", "abcd"}, Case{true, {T::Unnamed}, "ab", "abcd"},
           Case{true, {T::None}, "ab", "abcd"},
           Case{true, {}, "", "abcd"},  // nothing looked up: held to the end, then written
           Case{true, {T::Other, T::Same}, "ab", "ab"},
           // No open succeeded: the lookups alone tell.
           Case{true, {T::FoundSame}, "", ""},
           Case{true, {T::FoundOther, T::FoundOther}, "", "abcd"},
           Case{true, {T::LookupFailed}, "", ""},
           Case{true, {T::FoundOther, T::LookupFailed}, "", ""},
           Case{true, {T::LookupFailed, T::Other}, "ab", "abcd"},
           Case{false, {T::Same}, "ab", "abcd"},  // never held
       }) {
    SCOPED_TRACE("row " + std::to_string(row++));
    Recorded sink;
    OutputHold hold(sink, c.onFile ? std::optional(output) : std::nullopt);
    hold.write("a");
    hold.write("b");
    for (const Told told : c.told) {
      switch (told) {
        case Told::FoundSame:
          hold.found(output);
          break;
        case Told::FoundOther:
          hold.found({7, 43});
          break;
        case Told::Same:
          hold.reached(output);
          break;
        case Told::Other:
          hold.reached(FileIdentity{7, 43});
          break;
        case Told::OtherDevice:
          hold.reached(FileIdentity{8, 42});
          break;
        case Told::Unnamed:
          hold.reached(std::nullopt);
          break;
        case Told::None:
          hold.foundNone();
          break;
        case Told::LookupFailed:
          hold.lookupFailed();
          break;
      }
    }
    EXPECT_EQ(sink.text, c.before);
    hold.write("cd");
    hold.finish();
    EXPECT_EQ(sink.text, c.after);
  }
}

// More than a run ever prints before an open decides cannot be kept, and could be going into the
// save: it is discarded, as text for the save is.
TEST(OutputHold, TextBeyondItsCapacityIsDiscarded) {
  Recorded sink;
  OutputHold hold(sink, FileIdentity{1, 2});
  hold.write(std::string(OutputHold::kCapacity, 'x'));
  hold.write("y");
  hold.reached(FileIdentity{1, 3});
  hold.write("z");
  EXPECT_EQ(sink.text, "");
  Recorded exact;
  OutputHold full(exact, FileIdentity{1, 2});
  full.write(std::string(OutputHold::kCapacity, 'x'));
  full.reached(FileIdentity{1, 3});
  full.write("z");
  EXPECT_EQ(exact.text, std::string(OutputHold::kCapacity, 'x') + "z");
}

}  // namespace
}  // namespace tarnwick
