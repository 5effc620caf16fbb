#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_save.h"
#include "tests/support/windows_files.h"
#include "tests/support/windows_run.h"

namespace tarnwick::testing {
namespace {

TEST(WindowsEndToEnd, EndingsAreByteForByteAsOnLinux) {
  struct Case {
    std::string name;
    std::optional<TestSave> save;
    std::string out;
    DWORD status;
    bool patches;
  };
  for (const Case& c : {
           Case{"missing", std::nullopt, kNoFileOutput, 0, false},
           Case{"year", TestSave::patchable().year(3980),
                summaryOf("  3980 AD ", "Veskari", "Orla Brandt") + "\r\nYear not 3980 BCE\r\n", 0,
                false},
           Case{"settler", TestSave::patchable().unit(0, 0, kOtherUnit),
                kPatchableSummary + "\r\nUnit not a settler\r\n", 0, false},
           Case{"patch", TestSave::patchable(), kPatchableSummary + "\r\n", 0, true},
           Case{"short save", TestSave::patchable().resize(300), kPatchableSummary + "\r\n", 0,
                true},
           Case{"name bytes", TestSave::patchable().people(0, "A\rB\nC\x1b\xc8"),
                summaryOf("  3980 BCE", "A\r\nB\r\nC\x1b\xc8", "Orla Brandt") + "\r\n", 0, true},
           Case{"slot 15", TestSave::patchable(15),
                failureAfterSummary("Bad record number", "duplicateSettler/read-unit-0"), 255,
                false},
       }) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    if (c.save) {
      dir.write("civil0.sve", c.save->bytes());
    }
    const Outcome outcome = runTool(dir);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    if (c.save) {
      const Bytes& before = c.save->bytes();
      EXPECT_EQ(dir.read("civil0.sve"), c.patches ? patched(before, before[2]) : before);
    } else {
      EXPECT_TRUE(dir.entries().empty());
    }
  }
}

const std::string kRepeatedOpenRefused =
    failureAfterOpening("Permission denied", "1000 of ", "trap/repeated-open");

TEST(WindowsEndToEnd, ASaveHeldWithoutSharingIsPermissionDeniedAtTheRepeatedOpen) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  // The helper: a handle that shares nothing, as another program holding the save would.
  HANDLE held = ::CreateFileW((dir / "civil0.sve").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome outcome = runTool(dir);
  ::CloseHandle(held);
  EXPECT_EQ(outcome.out, kRepeatedOpenRefused);
  EXPECT_EQ(outcome.status, 255U);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

const std::string kWordViewRefused =
    failureAfterOpening("Permission denied", "No line number in ", "run/open-word-view");

TEST(WindowsEndToEnd, ASaveThatAnotherProgramLockedIsPermissionDeniedAtTheWordViewOpen) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  HANDLE other = lockedByAnotherProgram(dir / "civil0.sve");
  const Outcome outcome = runTool(dir);
  ::CloseHandle(other);
  EXPECT_EQ(outcome.out, kWordViewRefused);
  EXPECT_EQ(outcome.status, 255U);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

// The leader's name is shown after the WordView open took the lock and before the check that
// comes just before the first unit write.
const std::string kShownAfterTheLock = "Orla Brandt";

TEST(WindowsEndToEnd, ASecondRunOnTheSaveOfARunningOneIsPermissionDeniedAtTheWordViewOpen) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  HeldRun first(dir);
  const bool firstWaits = first.holdAfter(kShownAfterTheLock);
  const Outcome second = runTool(dir);
  const Outcome firstOutcome = first.finish();
  ASSERT_TRUE(firstWaits) << "the first run did not wait in its write: " << firstOutcome.out;
  EXPECT_EQ(second.out, kWordViewRefused);
  EXPECT_EQ(second.status, 255U);
  EXPECT_EQ(firstOutcome.out, kPatchableSummary + "\r\n");
  EXPECT_EQ(firstOutcome.status, 0U);
  EXPECT_EQ(dir.read("civil0.sve"), patched(save, save[2]));
}

// Another program rewrites the save in place while the run goes on: held in its output once the
// leader's name is shown, before it reads the units, or stopped at its first writer's open, which
// the check follows. Emptied, or at the same size: other names; the same with the
// last-write time put back; or another player's unit, which the run never reads, with the
// last-write time put back, so that only the change time tells. The check through the first
// writer sees each, and nothing is written: the save is the other program's, byte for byte.
TEST(WindowsEndToEnd, ASaveRewrittenInPlaceDuringTheRunIsNotPatched) {
  struct Rewrite {
    std::string name;
    Bytes bytes;
    bool putBackLastWrite;
  };
  const Bytes otherNames = TestSave::patchable().people(0, "Halvard").bytes();
  const Bytes otherPlayersUnit = TestSave::patchable().unit(1, 0, kOtherUnit).bytes();
  for (const bool atTheWriterOpen : {false, true}) {
    for (const Rewrite& r :
         {Rewrite{"emptied", {}, false}, Rewrite{"other names", otherNames, false},
          Rewrite{"other names, last-write time put back", otherNames, true},
          Rewrite{"another player's unit, last-write time put back", otherPlayersUnit, true}}) {
      SCOPED_TRACE(r.name + (atTheWriterOpen ? ", at the first writer's open" : ", in the output"));
      const TempDir dir;
      dir.write("civil0.sve", TestSave::patchable().bytes());
      const auto rewrite = [&] { rewriteInPlace(dir / "civil0.sve", r.bytes, r.putBackLastWrite); };
      Outcome outcome;
      bool held = false;
      if (atTheWriterOpen) {
        FirstWriterOpenStop stop(rewrite);
        outcome = runTool(dir, {}, &stop);
        held = stop.stopped();
      } else {
        HeldRun run(dir);
        held = run.holdAfter(kShownAfterTheLock);
        rewrite();
        outcome = run.finish();
      }
      ASSERT_TRUE(held) << "the run did not stop: " << outcome.out;
      EXPECT_EQ(outcome.out,
                failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged"));
      EXPECT_EQ(outcome.status, 255U);
      EXPECT_EQ(dir.read("civil0.sve"), r.bytes);
    }
  }
}

// Output onto the save, as "tarnwick 1<>civil0.sve" and "tarnwick >>civil0.sve" give it, or
// through another name of the same file: the run's text is discarded and the save ends as the run
// left it, byte for byte.
TEST(WindowsEndToEnd, OutputOntoTheSaveIsDiscardedAndTheRunGoesOn) {
  struct Way {
    std::string name;
    DWORD access;
    std::string file;
  };
  struct Save {
    std::string name;
    TestSave save;
    DWORD status;
    bool patches;
  };
  for (const Way& way :
       {Way{"1<>", GENERIC_READ | GENERIC_WRITE, "civil0.sve"},
        Way{">>", FILE_APPEND_DATA, "civil0.sve"}, Way{"a hard link", GENERIC_WRITE, "link.sve"}}) {
    for (const Save& c : {Save{"patch", TestSave::patchable(), 0, true},
                          Save{"year", TestSave::patchable().year(3980), 0, false},
                          Save{"slot 15", TestSave::patchable(15), 255, false}}) {
      SCOPED_TRACE(way.name + ", " + c.name);
      const TempDir dir;
      const Bytes& before = c.save.bytes();
      dir.write("civil0.sve", before);
      if (way.file != "civil0.sve") {
        ASSERT_NE(
            ::CreateHardLinkW((dir / way.file).c_str(), (dir / "civil0.sve").c_str(), nullptr), 0);
      }
      HANDLE onSave = openForChild(dir / way.file, way.access, OPEN_EXISTING);
      ASSERT_NE(onSave, INVALID_HANDLE_VALUE);
      const Outcome outcome = runTool(dir, Streams{std::nullopt, onSave, onSave});
      ::CloseHandle(onSave);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(dir.read("civil0.sve"), c.patches ? patched(before, before[2]) : before);
    }
  }
}

// Ctrl+C sent to a run that shares the test's console, while the run is stopped at its first
// writer's open: it does not end the run, which patches as it would have. Windows sends Ctrl+C only
// to every process of the console (group 0), so the test takes it itself too. Only Wine's console
// on a pseudo-terminal carries it: console_under_wine runs this test there. Wine sends no
// Ctrl+Break (GenerateConsoleCtrlEvent refuses it), so that one is left to the handler's own test.
BOOL WINAPI takeCtrlCAndBreak(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

TEST(WindowsEndToEnd, CtrlCDuringARunDoesNotEndIt) {
  ASSERT_NE(::SetConsoleCtrlHandler(takeCtrlCAndBreak, TRUE), 0);
  if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
    const DWORD error = ::GetLastError();
    ::SetConsoleCtrlHandler(takeCtrlCAndBreak, FALSE);
    GTEST_SKIP() << "no console here that carries control events (error " << error
                 << "); console_under_wine runs this test on Wine's console";
  }
  {
    const TempDir dir;
    const TempDir capture;
    const Bytes save = TestSave::patchable().bytes();
    dir.write("civil0.sve", save);
    HANDLE nul = openForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = openForChild(capture / "stdout", GENERIC_WRITE, CREATE_ALWAYS);
    bool sent = false;
    FirstWriterOpenStop stop([&] {
      sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
      ::Sleep(200);  // time for the console to start the run's handler thread
    });
    const DWORD status = stop.runToTheEnd(startTool(dir, nul, out, out, DEBUG_ONLY_THIS_PROCESS));
    ::CloseHandle(nul);
    ::CloseHandle(out);
    EXPECT_TRUE(stop.stopped());
    EXPECT_TRUE(sent) << "GenerateConsoleCtrlEvent: error " << ::GetLastError();
    EXPECT_EQ(status, 0U);
    EXPECT_EQ(capture.text("stdout"), kPatchableSummary + "\r\n");
    EXPECT_EQ(dir.read("civil0.sve"), patched(save, 0));
  }
  ::SetConsoleCtrlHandler(takeCtrlCAndBreak, FALSE);
}

// The usage and the version open nothing, but the save's name is looked up all the same when
// standard output is a file, so that neither goes into the save; onto another file they arrive.
TEST(WindowsEndToEnd, HelpAndVersionOntoTheSaveAreDiscarded) {
  struct Row {
    std::wstring argument;
    std::string begins;
    std::string ends;  // the usage names what ships beside the program
  };
  for (const Row& row :
       {Row{L"--help", "Usage: tarnwick [--dry-run | -n | /N | /n] [--] [PATH]\r\n",
            "More in README.txt, beside tarnwick.exe\r\n"},
        Row{L"--version", "tarnwick 1.", "; there is NO WARRANTY.\r\n"}}) {
    for (const DWORD access : {GENERIC_READ | GENERIC_WRITE, DWORD{FILE_APPEND_DATA}}) {
      SCOPED_TRACE(std::string(row.argument.begin(), row.argument.end()) +
                   (access == FILE_APPEND_DATA ? " >>" : " 1<>"));
      const TempDir dir;
      const Bytes save = TestSave::patchable().bytes();
      dir.write("civil0.sve", save);
      dir.write("out.txt", {});
      for (const char* file : {"civil0.sve", "out.txt"}) {
        HANDLE out = openForChild(dir / file, access, OPEN_EXISTING);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        const Outcome outcome =
            runTool(dir, Streams{std::nullopt, out, out}, nullptr, row.argument);
        ::CloseHandle(out);
        EXPECT_EQ(outcome.status, 0U);
      }
      EXPECT_EQ(dir.read("civil0.sve"), save);
      const std::optional<Bytes> text = dir.read("out.txt");
      ASSERT_TRUE(text);
      EXPECT_TRUE(std::string(text->begin(), text->end()).starts_with(row.begins));
      EXPECT_TRUE(std::string(text->begin(), text->end()).ends_with(row.ends));
    }
  }
}

// Output onto a save that another program holds so that every open of the run is refused: no open
// tells which file the save is, and the text is held to the end. The file that the save's name
// reaches then tells: the text is discarded when that is the output's file, and written when the
// output goes to another one.
TEST(WindowsEndToEnd, OutputOntoASaveThatNoOpenReachedIsDiscarded) {
  struct Holding {
    std::string name;
    DWORD access;  // the other program's handle on the save
    DWORD share;
    DWORD outAccess;  // standard output's handle on the save
    DWORD outShare;   // leaving room for the other program's access
  };
  for (const Holding& h : {
           Holding{">>, the save held sharing writing only", GENERIC_READ, FILE_SHARE_WRITE,
                   FILE_APPEND_DATA, kShareReadWrite},
           Holding{"1<>, the save held with deletion access", DELETE, kShareReadWrite,
                   GENERIC_READ | GENERIC_WRITE, kShareReadWrite | FILE_SHARE_DELETE},
       }) {
    for (const bool ontoSave : {true, false}) {
      SCOPED_TRACE(h.name + (ontoSave ? "" : ", output to another file"));
      const TempDir dir;
      const Bytes save = TestSave::patchable().bytes();
      dir.write("civil0.sve", save);
      HANDLE onSave = ontoSave
                          ? openForChild(dir / "civil0.sve", h.outAccess, OPEN_EXISTING, h.outShare)
                          : nullptr;
      ASSERT_NE(onSave, INVALID_HANDLE_VALUE);
      HANDLE held = ::CreateFileW((dir / "civil0.sve").c_str(), h.access, h.share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
      const Outcome outcome =
          runTool(dir, ontoSave ? Streams{std::nullopt, onSave, std::nullopt} : Streams{});
      ::CloseHandle(held);
      if (ontoSave) {
        ::CloseHandle(onSave);
      }
      EXPECT_EQ(outcome.status, 255U);
      EXPECT_EQ(outcome.out, ontoSave ? "" : kRepeatedOpenRefused);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(dir.read("civil0.sve"), save);
    }
  }
}

// The name rule: standard output into a file whose own name (GetFinalPathNameByHandleW) is the
// save's, in any letter case and any folder, is taken for the save and gets none of the text; the
// run goes on as it would. Into a file of another name the text arrives whole, by ">" and by
// ">>", also where that file has the save's length (an empty file beside an empty save): the name
// is believed, so the length no longer decides.
TEST(WindowsEndToEnd, OutputIntoAFileNamedLikeTheSaveIsDiscardedAndIntoAnotherNameArrives) {
  struct Way {
    std::string name;
    std::string file;
    DWORD access;
    bool append;  // else created empty, as ">" makes it
    bool arrives;
  };
  const std::vector<Way> ways{
      {"> copy\\civil0.sve", "copy\\civil0.sve", GENERIC_WRITE, false, false},
      {"> copy\\CIVIL0.SVE", "copy\\CIVIL0.SVE", GENERIC_WRITE, false, false},
      {">> copy\\Civil0.Sve, a copy of the save", "copy\\Civil0.Sve", FILE_APPEND_DATA, true,
       false},
      {">> civil0.sve, the save itself", "civil0.sve", FILE_APPEND_DATA, true, false},
      {"> out.txt", "out.txt", GENERIC_WRITE, false, true},
      {">> out.txt", "out.txt", FILE_APPEND_DATA, true, true},
      {">> same.txt, of the save's length", "same.txt", FILE_APPEND_DATA, true, true},
      // A name outside ASCII is another name, not one that cannot be learnt: a copy of the save
      // under it, of the save's length, gets the text.
      {">> kopie-\u00e9.sve, a copy of the save", "kopie-\u00e9.sve", FILE_APPEND_DATA, true, true},
  };
  struct Run {
    std::string name;
    Bytes save;
    std::wstring argument;
  };
  for (const Run& run :
       {Run{"patch", TestSave::patchable().bytes(), L""}, Run{"an empty save", Bytes{}, L""},
        Run{"--help", TestSave::patchable().bytes(), L"--help"}}) {
    // What the run writes and leaves in the save with its output into the harness's own file.
    const TempDir reference;
    reference.write("civil0.sve", run.save);
    const Outcome expected = runTool(reference, {}, nullptr, run.argument);
    ASSERT_FALSE(expected.out.empty()) << run.name;
    const std::optional<Bytes> saveAfter = reference.read("civil0.sve");
    for (const Way& way : ways) {
      SCOPED_TRACE(run.name + ", " + way.name);
      const TempDir dir;
      dir.write("civil0.sve", run.save);
      std::filesystem::create_directory(dir / "copy");
      const Bytes before = way.file == "out.txt" ? Bytes{'o', 'l', 'd', '\r', '\n'} : run.save;
      // The names are UTF-8, as a path of the wide calls holds them.
      const std::filesystem::path file =
          dir.path() / std::filesystem::path(std::u8string(way.file.begin(), way.file.end()));
      if (way.append && way.file != "civil0.sve") {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(before.data()),
                   static_cast<std::streamsize>(before.size()));
      }
      HANDLE out = openForChild(file, way.access, way.append ? OPEN_EXISTING : CREATE_ALWAYS);
      ASSERT_NE(out, INVALID_HANDLE_VALUE);
      const Outcome outcome =
          runTool(dir, Streams{std::nullopt, out, std::nullopt}, nullptr, run.argument);
      ::CloseHandle(out);
      EXPECT_EQ(outcome.status, expected.status);
      EXPECT_EQ(dir.read("civil0.sve"), saveAfter);
      if (way.file == "civil0.sve") {
        continue;
      }
      Bytes text = way.append ? before : Bytes{};
      if (way.arrives) {
        text.insert(text.end(), expected.out.begin(), expected.out.end());
      }
      std::ifstream written(file, std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(written), {}), text);
    }
  }
}

// A second drive letter on the save's folder (under Wine, a symbolic link in the prefix's
// dosdevices folder, which wine_shell_test.py makes and names in TARNWICK_SECOND_DRIVE, with the
// folder's path under its first letter in TARNWICK_SECOND_DRIVE_FOLDER): the save, or a hard link
// of another name to it, reached as standard output through the other letter, or the run started
// from it with output through the first, gets none of the text, and the run patches; another file
// through the other letter gets it whole.
TEST(WindowsEndToEnd, OutputOntoTheSaveThroughASecondDriveLetterIsDiscarded) {
  std::array<wchar_t, MAX_PATH> letter{};
  std::array<wchar_t, MAX_PATH> folder{};
  if (::GetEnvironmentVariableW(L"TARNWICK_SECOND_DRIVE", letter.data(), MAX_PATH) == 0 ||
      ::GetEnvironmentVariableW(L"TARNWICK_SECOND_DRIVE_FOLDER", folder.data(), MAX_PATH) == 0) {
    GTEST_SKIP() << "no second drive letter given: shell_under_wine (wine_shell_test.py) makes "
                    "one in the Wine prefix and runs this test with it";
  }
  const std::filesystem::path other = std::wstring(letter.data()) + L"\\";
  const std::filesystem::path first = folder.data();
  struct Way {
    std::string name;
    std::filesystem::path runIn;
    std::filesystem::path output;
    DWORD access;
    bool arrives;
  };
  for (const Way& way : {
           Way{"1<> the save through the other letter", first, other / "civil0.sve",
               GENERIC_READ | GENERIC_WRITE, false},
           Way{">> a hard link through the other letter", first, other / "link.sve",
               FILE_APPEND_DATA, false},
           Way{"run from the other letter, >> a hard link through the first", other,
               first / "link.sve", FILE_APPEND_DATA, false},
           Way{"run from the other letter, 1<> the save through the first", other,
               first / "civil0.sve", GENERIC_READ | GENERIC_WRITE, false},
           Way{"> another file through the other letter", first, other / "out.txt", GENERIC_WRITE,
               true},
       }) {
    SCOPED_TRACE(way.name);
    const Bytes save = TestSave::patchable().bytes();
    std::filesystem::remove(first / "link.sve");
    std::filesystem::remove(first / "out.txt");
    {
      std::ofstream written(first / "civil0.sve", std::ios::binary | std::ios::trunc);
      written.write(reinterpret_cast<const char*>(save.data()),
                    static_cast<std::streamsize>(save.size()));
    }
    ASSERT_NE(
        ::CreateHardLinkW((first / "link.sve").c_str(), (first / "civil0.sve").c_str(), nullptr),
        0);
    HANDLE out = openForChild(way.output, way.access, way.arrives ? CREATE_ALWAYS : OPEN_EXISTING);
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << way.output;
    const Outcome outcome = runTool(way.runIn, Streams{std::nullopt, out, std::nullopt});
    ::CloseHandle(out);
    EXPECT_EQ(outcome.status, 0U);
    std::ifstream in(first / "civil0.sve", std::ios::binary);
    const Bytes after{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(after, patched(save, save[2]));
    if (way.arrives) {
      std::ifstream text(first / "out.txt", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>()),
                kPatchableSummary + "\r\n");
    }
  }
  std::filesystem::remove(first / "link.sve");
  std::filesystem::remove(first / "out.txt");
  std::filesystem::remove(first / "civil0.sve");
}

// The argument rule on Windows: a slash begins an option too (/N and /n are the dry run), the one
// path of a save or its folder patches that save (a path with spaces and letters outside the ANSI
// code page, as Explorer hands a dropped save over, included) and says so; a word that names
// nothing, no valid name, a second path and an unknown option open nothing and end with 255; a
// help spelling anywhere before "--" gives the usage. With output onto civil0.sve by ">>" nothing
// goes into it.
TEST(WindowsEndToEnd, TheArgumentRuleOnWindows) {
  const std::string nothingChanged = "\r\nNothing was changed. See tarnwick --help.\r\n";
  const auto unknown = [&](const std::string& option) {
    return "tarnwick: unknown option \"" + option + "\"" + nothingChanged;
  };
  const auto refused = [&](const std::string& path, const std::string& why) {
    return "tarnwick: \"" + path + "\": " + why + nothingChanged;
  };
  const std::string did = kPatchableSummary + "\r\nUnit 1 was made a copy of the settler.\r\n";
  const std::string would =
      kPatchableSummary +
      "\r\nDry run, nothing written: a run would make unit 1 a copy of the settler.\r\n";
  const std::string usage = "Usage: tarnwick [--dry-run | -n | /N | /n] [--] [PATH]\r\n";
  struct Row {
    std::wstring arguments;
    std::string out;  // the whole output, or, for the usage, its first line
    DWORD status;
    std::string patches;  // the save that the run changes
  };
  // A letter outside every ANSI code page of the West: the path comes only through the wide
  // command line whole.
  const std::string dropped =
      "my saves\\\xce\xa3"
      "ave 1.sve";
  const auto pathIn = [](const TempDir& dir, const std::string& utf8) {
    return dir.path() / std::filesystem::u8path(utf8);
  };
  const auto bytesAt = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  for (const Row& row : {
           Row{L"-v", unknown("-v"), 255, ""},
           Row{L"/x", unknown("/x"), 255, ""},
           Row{L"x -V", unknown("-V"), 255, ""},
           Row{L"x", refused("x", "no such file or folder"), 255, ""},
           Row{L"x*", refused("x*", "not a valid name here"), 255, ""},
           Row{L"a<b", refused("a<b", "not a valid name here"), 255, ""},
           Row{L"saves civil0.sve", refused("civil0.sve", "a second path; give one save at a time"),
               255, ""},
           Row{L"saves\\civil0.sve", did, 0, "saves\\civil0.sve"},
           Row{L"saves", did, 0, "saves\\civil0.sve"},
           Row{L"/N saves", would, 0, ""},
           Row{L"saves /n", would, 0, ""},
           Row{L"\"my saves\\\u03a3ave 1.sve\"", did, 0, dropped},
           Row{L"x /?", usage, 0, ""},
           Row{L"-v --help", usage, 0, ""},
       }) {
    const std::string shown(row.arguments.begin(), row.arguments.end());
    for (const bool ontoSave : {false, true}) {
      SCOPED_TRACE(shown + (ontoSave ? ", >> civil0.sve" : ""));
      const TempDir dir;
      const Bytes save = TestSave::patchable().bytes();
      dir.write("civil0.sve", save);
      std::filesystem::create_directory(dir / "saves");
      dir.write("saves\\civil0.sve", save);
      std::filesystem::create_directory(dir / "my saves");
      {
        std::ofstream out(pathIn(dir, dropped), std::ios::binary);
        out.write(reinterpret_cast<const char*>(save.data()),
                  static_cast<std::streamsize>(save.size()));
      }
      HANDLE onSave =
          ontoSave ? openForChild(dir / "civil0.sve", FILE_APPEND_DATA, OPEN_EXISTING) : nullptr;
      ASSERT_NE(onSave, INVALID_HANDLE_VALUE);
      const Outcome outcome =
          runTool(dir, ontoSave ? Streams{std::nullopt, onSave, std::nullopt} : Streams{}, nullptr,
                  row.arguments);
      if (ontoSave) {
        ::CloseHandle(onSave);
      }
      EXPECT_EQ(outcome.status, row.status);
      EXPECT_EQ(outcome.err, "");
      if (ontoSave) {
        EXPECT_EQ(outcome.out, "");
      } else if (row.out.starts_with("Usage")) {
        EXPECT_TRUE(outcome.out.starts_with(row.out)) << outcome.out;
      } else {
        EXPECT_EQ(outcome.out, row.out);
      }
      EXPECT_EQ(dir.read("civil0.sve"), save);
      for (const std::string& name : {std::string("saves\\civil0.sve"), dropped}) {
        EXPECT_EQ(bytesAt(pathIn(dir, name)), name == row.patches ? patched(save, save[2]) : save)
            << name;
      }
    }
  }
}

// Windows knows a file of a long name by a short one too (`CIVILS~1.SVE`): a save given by either
// name, with standard output appended to it through its short name, gets no text, as both names
// lead to one final name.
TEST(WindowsEndToEnd, OutputIntoTheSavesShortNameGetsNoText) {
  const std::string longName = "civil save long.sve";
  const Bytes save = TestSave::patchable().bytes();
  const TempDir probe;
  probe.write(longName, save);
  std::array<wchar_t, MAX_PATH> shortPath{};
  const DWORD length = ::GetShortPathNameW((probe / longName).c_str(), shortPath.data(),
                                           static_cast<DWORD>(shortPath.size()));
  if (length == 0 || length >= shortPath.size()) {
    GTEST_SKIP() << "no short name to be had here (error " << ::GetLastError() << ")";
  }
  const std::wstring shortName = std::filesystem::path(shortPath.data()).filename().wstring();
  if (shortName == std::filesystem::path(longName).wstring()) {
    GTEST_SKIP() << "this file system gives the save no short name";
  }
  for (const std::wstring& given :
       {L"\"" + std::filesystem::path(longName).wstring() + L"\"", shortName}) {
    SCOPED_TRACE(std::string(given.begin(), given.end()));
    const TempDir dir;
    dir.write(longName, save);
    ::GetShortPathNameW((dir / longName).c_str(), shortPath.data(),
                        static_cast<DWORD>(shortPath.size()));
    HANDLE onSave =
        openForChild(std::filesystem::path(shortPath.data()), FILE_APPEND_DATA, OPEN_EXISTING);
    ASSERT_NE(onSave, INVALID_HANDLE_VALUE);
    const Outcome outcome =
        runTool(dir, Streams{std::nullopt, onSave, std::nullopt}, nullptr, given);
    ::CloseHandle(onSave);
    EXPECT_EQ(outcome.status, 0U);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(dir.read(longName), patched(save, save[2]));
  }
}

// A folder under the save's name is no file that output could be: its report reaches the output.
TEST(WindowsEndToEnd, AFolderUnderTheSavesNameIsReportedIntoTheOutputFile) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "civil0.sve");
  const Outcome outcome = runTool(dir);
  EXPECT_EQ(outcome.out,
            failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open"));
  EXPECT_EQ(outcome.status, 255U);
}

// A standard handle that the tool does not get loses its output, and the run goes on. A parent
// under Wine cannot pass the worse case, a number that names no handle in the tool and so would
// name the save once an open took it: Wine starts a program with no handle where its parent passed
// such a number, and its loader takes the lowest free numbers for its own handles before the
// program runs. WindowsConsoleTest (console_test.cpp) causes that case inside one process.
TEST(WindowsEndToEnd, AMissingStandardHandleLosesItsOutputAndTheRunGoesOn) {
  // A number under which the test holds no handle.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle that is only a number is the point
  auto* const unheld = reinterpret_cast<HANDLE>(std::uintptr_t{0x7FF0});
  DWORD flags = 0;
  ASSERT_EQ(::GetHandleInformation(unheld, &flags), 0);
  struct Case {
    std::string name;
    Streams streams;
  };
  for (const Case& c : {
           Case{"no output", Streams{std::nullopt, nullptr, std::nullopt}},
           Case{"invalid output", Streams{std::nullopt, INVALID_HANDLE_VALUE, std::nullopt}},
           Case{"unheld output", Streams{std::nullopt, unheld, std::nullopt}},
           Case{"none at all", Streams{nullptr, nullptr, nullptr}},
           Case{"all unheld", Streams{unheld, unheld, unheld}},
       }) {
    for (const int slot : {0, 15}) {
      SCOPED_TRACE(c.name + ", slot " + std::to_string(slot));
      const TempDir dir;
      const Bytes before = TestSave::patchable(slot).bytes();
      dir.write("civil0.sve", before);
      const Outcome outcome = runTool(dir, c.streams);
      EXPECT_EQ(outcome.status, slot == 0 ? 0U : 255U);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(dir.read("civil0.sve"), slot == 0 ? patched(before, 0) : before);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
