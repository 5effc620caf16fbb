#include "app/output_hold.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

struct Recorded final : StandardOutput {
  void put(std::string_view bytes) override { text += bytes; }
  OutputFile describe() override {
    ++looks;
    return again;
  }
  std::string_view plainLineEnd() override { return "\n"; }
  std::string text;
  OutputFile again;  // what standard output is when asked again
  int looks = 0;
};

// The save's length as the file system shows it when looked at again: these answers in turn, then
// the length that the look before found, as a save that nothing changes shows it.
struct Looks {
  std::optional<std::int64_t> operator()() {
    ++count;
    return next < answers.size() ? answers[next++] : unchanged;
  }
  std::vector<std::optional<std::int64_t>> answers;
  std::size_t next = 0;
  std::optional<std::int64_t> unchanged;
  int count = 0;
};

const FileIdentity kOutput{7, 42};
using K = OutputFile::Kind;
using N = OutputName;
// Standard output's file whose name could not be learnt (the fallback), one named otherwise than
// the save, one named like it.
const OutputFile kOutputFile{K::File, kOutput, 100, N::Unknown};
const OutputFile kNamedOther{K::File, kOutput, 100, N::Other};
const OutputFile kNamedSave{K::File, kOutput, 100, N::Save};
const OutputFile kUntold{K::Unknown, {}, std::nullopt, N::Unknown};
// Standard output whose own name is the one a symbolic link of the save's name leads to.
const OutputFile kNamedLikeTarget{K::File, kOutput, 100, N::Other, false, FinalName("slot3.sve")};
// Standard output lengthened since the start, as another run's patch of a short save does.
const OutputFile kLengthened{K::File, kOutput, 150, N::Unknown};

TEST(OutputHold, KeepsTextOutOfTheSaveAndLosesNoneElsewhere) {
  // What the file system tells, in order: a lookup's find or an open's file (standard output's
  // own, another, the same index on another device, one of standard output's length under another
  // identity, one of the length standard output has by the time the open decides, or one its
  // platform cannot name), no file, a failed lookup.
  enum class Told {
    FoundSame,
    FoundOther,
    FoundSameLength,
    Same,
    Other,
    OtherDevice,
    SameLength,
    LengthNow,
    Unnamed,
    None,
    LookupFailed,
    Unread,
    FoundTarget,
    ReachedTarget,
    ReachedOtherName
  };
  using T = Told;
  struct Case {
    OutputFile output;  // standard output as the console described it at the start
    std::vector<Told> told;
    std::string before;  // written when told
    std::string after;   // written in all, at the end of the run
    OutputFile again = kOutputFile;
    std::vector<std::optional<std::int64_t>> saveLooks{};  // the save's length, looked at again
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
           // No name: through another view of the folder only the length tells, as standard output
           // shows it when the open decides, not as it was at the start.
           Case{kOutputFile, {T::SameLength}, "", ""},
           Case{kOutputFile, {T::LengthNow}, "", "", kLengthened},
           Case{kOutputFile, {T::SameLength}, "ab", "abcd", kLengthened},
           Case{kOutputFile, {T::SameLength}, "", "", kUntold},  // its length now cannot be told
           // Another run lengthened the save between the open's look and standard output's: the
           // save's second look differs from its first, so the two are taken again, and agree.
           Case{kOutputFile, {T::SameLength}, "", "", kLengthened, {150, 150}},
           Case{kOutputFile, {T::FoundSameLength}, "", "", kLengthened, {150, 150}},
           // ... and a save whose length keeps changing, or cannot be looked at again, is not
           // known to differ.
           Case{kOutputFile, {T::SameLength}, "", "", kLengthened, {150, 200, 250}},
           Case{kOutputFile, {T::SameLength}, "", "", kLengthened, {std::nullopt}},
           // A save that stood still while standard output's length was taken: another file.
           Case{kOutputFile, {T::SameLength}, "ab", "abcd", kLengthened, {100}},
           Case{kOutputFile, {T::SameLength}, "ab", "abcd", kLengthened, {150, 120, 120}},
           // A name that is not the save's: only the identity tells.
           Case{kNamedOther, {T::Same}, "", ""}, Case{kNamedOther, {T::Other}, "ab", "abcd"},
           Case{kNamedOther, {T::SameLength}, "ab", "abcd"},
           Case{kNamedOther, {T::LengthNow}, "ab", "abcd", kLengthened},
           Case{kNamedOther, {T::FoundSame}, "", ""},
           Case{kNamedOther, {T::FoundSameLength}, "", "abcd"},
           Case{kNamedOther, {T::LookupFailed}, "", ""},
           // The save's name: discarded from the start, whatever the file system tells.
           Case{kNamedSave, {}, "", ""}, Case{kNamedSave, {T::Other}, "", ""},
           Case{kNamedSave, {T::None}, "", ""}, Case{kNamedSave, {T::Unnamed}, "", ""},
           // No open succeeded: the lookups alone tell.
           Case{kOutputFile, {T::FoundSame}, "", ""},
           Case{kOutputFile, {T::FoundSameLength}, "", ""},
           // A lookup's find of the same length waits for an open to tell.
           Case{kOutputFile, {T::FoundSameLength, T::Other}, "ab", "abcd"},
           Case{kOutputFile, {T::FoundSameLength, T::SameLength}, "", ""},
           Case{kOutputFile, {T::FoundSameLength, T::Unnamed}, "ab", "abcd"},
           Case{kOutputFile, {T::FoundOther, T::FoundOther}, "", "abcd"},
           Case{kOutputFile, {T::LookupFailed}, "", ""},
           Case{kOutputFile, {T::FoundOther, T::LookupFailed}, "", ""},
           Case{kOutputFile, {T::LookupFailed, T::Other}, "ab", "abcd"},
           // The final name of what the save's lookup or open reached, ASCII case ignored: another
           // view's identity, standard output named like the link's target, is the save.
           Case{kNamedLikeTarget, {T::ReachedTarget}, "", ""},
           Case{kNamedLikeTarget, {T::FoundTarget}, "", ""},
           Case{kNamedLikeTarget, {T::ReachedOtherName}, "ab", "abcd"},
           Case{kNamedLikeTarget, {T::ReachedOtherName, T::ReachedTarget}, "ab", "ab"},
           Case{kNamedOther, {T::ReachedTarget}, "ab", "abcd"},  // its own name was not learnt
           // No file under the spellings looked at, the folder unread (a help run, a refusal): a
           // file of another letter case may be the save, which only the length could tell.
           Case{kOutputFile, {T::Unread}, "", ""}, Case{kNamedOther, {T::Unread}, "", "abcd"},
           Case{kOutputFile, {T::Unread, T::Other}, "ab", "abcd"},
           // A standard output that could not be told is held, and asked again when it matters.
           Case{kUntold, {T::Other}, "ab", "abcd"}, Case{kUntold, {T::Same}, "", ""},
           Case{kUntold, {T::Other}, "", "", kUntold}, Case{kUntold, {T::None}, "ab", "abcd", none},
           Case{kUntold, {T::Other}, "", "", kNamedSave}, Case{kUntold, {}, "", "abcd"},
           Case{kUntold, {}, "", "", kUntold}, Case{none, {T::Same}, "ab", "abcd"},  // never held
       }) {
    SCOPED_TRACE("row " + std::to_string(row++));
    Recorded sink;
    sink.again = c.again;
    OutputHold hold(sink, c.output);
    Looks looks;
    looks.answers = c.saveLooks;
    const auto found = [&](const LookedUp& lookup) {
      looks.unchanged = lookup.file.size;
      hold.found(lookup, SaveLength(looks));
    };
    const auto reached = [&](const std::optional<FoundFile>& file) {
      looks.unchanged = file ? file->size : std::nullopt;
      hold.reached(file, SaveLength(looks));
    };
    hold.write("a");
    hold.write("b");
    for (const Told told : c.told) {
      switch (told) {
        case Told::FoundSame:
          found({LookedUp::Kind::File, {kOutput, 100}});
          break;
        case Told::FoundOther:
          found({LookedUp::Kind::File, {{7, 43}, 50}});
          break;
        case Told::FoundSameLength:
          found({LookedUp::Kind::File, {{9, 42}, 100}});
          break;
        case Told::Same:
          reached(FoundFile{kOutput, 100});
          break;
        case Told::Other:
          reached(FoundFile{{7, 43}, 50});
          break;
        case Told::OtherDevice:
          reached(FoundFile{{8, 42}, 50});
          break;
        case Told::SameLength:
          reached(FoundFile{{9, 42}, 100});
          break;
        case Told::LengthNow:
          reached(FoundFile{{9, 42}, 150});
          break;
        case Told::Unnamed:
          reached(std::nullopt);
          break;
        case Told::None:
          found({LookedUp::Kind::None, {}});
          break;
        case Told::LookupFailed:
          found({LookedUp::Kind::Failed, {}});
          break;
        case Told::Unread:
          found({LookedUp::Kind::Unread, {}});
          break;
        case Told::FoundTarget:
          found({LookedUp::Kind::File, {{9, 42}, 50, FinalName("SLOT3.sve")}});
          break;
        case Told::ReachedTarget:
          reached(FoundFile{{9, 42}, 50, FinalName("Slot3.SVE")});
          break;
        case Told::ReachedOtherName:
          reached(FoundFile{{9, 43}, 50, FinalName("slot4.sve")});
          break;
      }
    }
    EXPECT_EQ(sink.text, c.before);
    hold.write("cd");
    hold.finish();
    EXPECT_EQ(sink.text, c.after);
    // A standard output that was told and named is never asked again.
    if (c.output.kind != K::Unknown && c.output.name != N::Unknown) {
      EXPECT_EQ(sink.looks, 0);
    }
  }
}

// Standard output's length is taken again only where its name is unknown and an identity does not
// decide first.
TEST(OutputHold, TakesTheLengthAgainOnlyOnTheFallbackAndOnlyToDecide) {
  struct Case {
    OutputFile output;
    FoundFile reached;
    int looks = 0;
  };
  for (const Case& c : {Case{kOutputFile, {{7, 43}, 50}, 1}, Case{kOutputFile, {kOutput, 50}, 0},
                        Case{kNamedOther, {{7, 43}, 100}, 0}, Case{kNamedSave, {{7, 43}, 100}, 0},
                        Case{OutputFile{}, {{7, 43}, 100}, 0}}) {
    Recorded sink;
    sink.again = kOutputFile;
    OutputHold hold(sink, c.output);
    Looks looks;
    looks.unchanged = c.reached.size;
    hold.reached(c.reached, SaveLength(looks));
    hold.finish();
    EXPECT_EQ(sink.looks, c.looks);
    EXPECT_EQ(looks.count, c.looks);  // the save's length again after each of standard output's
  }
}

// More than a run ever prints before an open decides cannot be kept, and could be going into the
// save: it is discarded, as text for the save is.
TEST(OutputHold, TextBeyondItsCapacityIsDiscarded) {
  Recorded sink;
  OutputHold hold(sink, kOutputFile);
  hold.write(std::string(OutputHold::kCapacity, 'x'));
  hold.write("y");
  Looks looks;
  hold.reached(FoundFile{{1, 3}, 50}, SaveLength(looks));
  hold.write("z");
  EXPECT_EQ(sink.text, "");
  Recorded exact;
  OutputHold full(exact, kOutputFile);
  full.write(std::string(OutputHold::kCapacity, 'x'));
  full.reached(FoundFile{{1, 3}, 50}, SaveLength(looks));
  full.write("z");
  EXPECT_EQ(exact.text, std::string(OutputHold::kCapacity, 'x') + "z");
}

}  // namespace
}  // namespace tarnwick
