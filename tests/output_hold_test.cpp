#include "system/output_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

struct Recorded final : StandardOutput {
  void put(std::string_view bytes) override { text += bytes; }
  OutputFile look() override {
    ++looks;
    return again;
  }
  std::optional<SaveMarks> marks() override { return outputMarks; }
  std::string text;
  OutputFile again;  // what standard output is when asked again
  std::optional<SaveMarks> outputMarks;
  int looks = 0;
};

const FileIdentity kOutput{7, 42};
const OutputFile kOutputFile{OutputFile::Kind::File, kOutput, 100};
const OutputFile kUntold{OutputFile::Kind::Unknown, {}, std::nullopt};
constexpr SaveMarks kMarks{0, 0, 0x74, 0xF0};
constexpr SaveMarks kOtherMarks{1, 0, 0x74, 0xF0};

TEST(OutputHold, KeepsTextOutOfTheSaveAndLosesNoneElsewhere) {
  // What the file system tells, in order: a lookup's find or an open's file (standard output's
  // own, another, the same index on another device, one of standard output's length under another
  // identity, with or without the save's marks, or one its platform cannot name), no file, a
  // failed lookup.
  enum class Told {
    FoundSame,
    FoundOther,
    FoundSameLength,
    Same,
    Other,
    OtherDevice,
    SameLength,
    SameLengthSameMarks,
    SameLengthOtherMarks,
    Unnamed,
    None,
    LookupFailed
  };
  using T = Told;
  using K = OutputFile::Kind;
  struct Case {
    OutputFile output;  // standard output as the console found it at the start
    std::vector<Told> told;
    std::string before;  // written when told
    std::string after;   // written in all, at the end of the run
    OutputFile again = kOutputFile;
    std::optional<SaveMarks> outputMarks = kMarks;
  };
  const OutputFile none{};
  int row = 0;
  for (const Case& c : {
           Case{kOutputFile, {T::Same}, "", ""}, Case{kOutputFile, {T::Other}, "ab", "abcd"},
           Case{kOutputFile, {T::OtherDevice}, "ab", "abcd"},
           Case{kOutputFile, {T::Unnamed}, "ab", "abcd"},
           Case{kOutputFile, {T::None}, "ab", "abcd"},
           Case{kOutputFile, {}, "", "abcd"},  // nothing looked up: held to the end, then written
           Case{kOutputFile, {T::Other, T::Same}, "ab", "ab"},
           // Through another view of the folder: the length, and the marks where both show them.
           Case{kOutputFile, {T::SameLength}, "", ""},
           Case{kOutputFile, {T::SameLengthSameMarks}, "", ""},
           Case{kOutputFile, {T::SameLengthOtherMarks}, "ab", "abcd"},
           Case{kOutputFile, {T::SameLengthOtherMarks}, "", "", kOutputFile, std::nullopt},
           // No open succeeded: the lookups alone tell.
           Case{kOutputFile, {T::FoundSame}, "", ""},
           Case{kOutputFile, {T::FoundSameLength}, "", ""},
           // A lookup's find of the same length waits for an open's marks to tell.
           Case{kOutputFile, {T::FoundSameLength, T::SameLengthOtherMarks}, "ab", "abcd"},
           Case{kOutputFile, {T::FoundSameLength, T::SameLengthSameMarks}, "", ""},
           Case{kOutputFile, {T::FoundSameLength, T::Other}, "ab", "abcd"},
           Case{kOutputFile, {T::FoundOther, T::FoundOther}, "", "abcd"},
           Case{kOutputFile, {T::LookupFailed}, "", ""},
           Case{kOutputFile, {T::FoundOther, T::LookupFailed}, "", ""},
           Case{kOutputFile, {T::LookupFailed, T::Other}, "ab", "abcd"},
           // A standard output that could not be told is held, and asked again when it matters.
           Case{kUntold, {T::Other}, "ab", "abcd"}, Case{kUntold, {T::Same}, "", ""},
           Case{kUntold, {T::Other}, "", "", kUntold}, Case{kUntold, {T::None}, "ab", "abcd", none},
           Case{kUntold, {}, "", "abcd"}, Case{kUntold, {}, "", "", kUntold},
           Case{none, {T::Same}, "ab", "abcd"},  // never held
       }) {
    SCOPED_TRACE("row " + std::to_string(row++));
    Recorded sink;
    sink.again = c.again;
    sink.outputMarks = c.outputMarks;
    OutputHold hold(sink, c.output);
    hold.write("a");
    hold.write("b");
    for (const Told told : c.told) {
      switch (told) {
        case Told::FoundSame:
          hold.found({kOutput, 100, std::nullopt});
          break;
        case Told::FoundOther:
          hold.found({{7, 43}, 50, std::nullopt});
          break;
        case Told::FoundSameLength:
          hold.found({{9, 42}, 100, std::nullopt});
          break;
        case Told::Same:
          hold.reached(SaveFound{kOutput, 100, std::nullopt});
          break;
        case Told::Other:
          hold.reached(SaveFound{{7, 43}, 50, std::nullopt});
          break;
        case Told::OtherDevice:
          hold.reached(SaveFound{{8, 42}, 50, std::nullopt});
          break;
        case Told::SameLength:
          hold.reached(SaveFound{{9, 42}, 100, std::nullopt});
          break;
        case Told::SameLengthSameMarks:
          hold.reached(SaveFound{{9, 42}, 100, kMarks});
          break;
        case Told::SameLengthOtherMarks:
          hold.reached(SaveFound{{9, 42}, 100, kOtherMarks});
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
    // Only a standard output that could not be told at the start is asked again.
    if (c.output.kind != K::Unknown) {
      EXPECT_EQ(sink.looks, 0);
    }
  }
}

// Only where the length alone cannot tell does an open read the save's marks.
TEST(OutputHold, AsksForTheSavesMarksOnlyWhereTheLengthsAgree) {
  Recorded sink;
  OutputHold hold(sink, kOutputFile);
  EXPECT_TRUE(hold.wantsMarks(100));
  EXPECT_FALSE(hold.wantsMarks(99));
  Recorded pipe;
  EXPECT_FALSE(OutputHold(pipe, OutputFile{}).wantsMarks(0));
  Recorded dos;  // a platform that cannot learn the length unharmed
  EXPECT_FALSE(
      OutputHold(dos, OutputFile{OutputFile::Kind::File, kOutput, std::nullopt}).wantsMarks(0));
}

// More than a run ever prints before an open decides cannot be kept, and could be going into the
// save: it is discarded, as text for the save is.
TEST(OutputHold, TextBeyondItsCapacityIsDiscarded) {
  Recorded sink;
  OutputHold hold(sink, kOutputFile);
  hold.write(std::string(OutputHold::kCapacity, 'x'));
  hold.write("y");
  hold.reached(SaveFound{{1, 3}, 50, std::nullopt});
  hold.write("z");
  EXPECT_EQ(sink.text, "");
  Recorded exact;
  OutputHold full(exact, kOutputFile);
  full.write(std::string(OutputHold::kCapacity, 'x'));
  full.reached(SaveFound{{1, 3}, 50, std::nullopt});
  full.write("z");
  EXPECT_EQ(exact.text, std::string(OutputHold::kCapacity, 'x') + "z");
}

}  // namespace
}  // namespace tarnwick
