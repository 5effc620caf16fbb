#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/linux/end_to_end.h"

namespace tarnwick::testing::end_to_end {
namespace {

const Bytes kRefused = TestSave::patchable().year(-3979).bytes();

const std::string kTooManyAt1000 =
    failureAfterOpening("Too many files", "1000 of ", "trap/repeated-open");

Bytes textAfter(Bytes bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}
// The file's bytes with the text written over their start, as `1<>` writes it.
Bytes textOver(Bytes bytes, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// Runs started at once from several threads of the test: under an emulator the forks that start
// them can leave the test's own processes stuck for good (seen under qemu-ppc64le: the test and
// its instances waiting on futexes, past every limit that the test sets), so they are not tried
// there; the native and i686 builds run them.
std::optional<std::string> whyNoRunsAtOnce() {
  if (toolRunner().empty()) {
    return std::nullopt;
  }
  return "runs at once from several threads were not tried: under " + toolRunner().front() +
         " a fork from one thread while others run can leave the processes stuck";
}

TEST(BesideTheRun, OutputOntoTheSaveIsDiscarded) {
  const int append = O_WRONLY | O_APPEND;
  const std::vector<std::string> everyOpenFails = atSave("openat", "error=EMFILE");
  Options ordinaryUser = onto(kLower, append);
  ordinaryUser.asOrdinaryUser = true;
  runCases({
      {.name = "read and write",
       .before = {{kLower, kSave}},
       .options = onto(kLower, O_RDWR),
       .after = {{kLower, patched(kSave, 0)}}},
      {.name = "appended",
       .before = {{kLower, kSave}},
       .options = onto(kLower, append),
       .after = {{kLower, patched(kSave, 0)}}},
      {.name = "onto a refused save",
       .before = {{kLower, kRefused}},
       .options = onto(kLower, O_RDWR),
       .after = {{kLower, kRefused}}},
      {.name = "appended to a refused save",
       .before = {{kLower, kRefused}},
       .options = onto(kLower, append),
       .after = {{kLower, kRefused}}},
      // A standard output whose kind cannot be told at the start is held, and asked again.
      {.name = "read and write, standard output's first fstat failing",
       .before = {{kLower, kSave}},
       .options = traced(atSave(kStatCall, "error=EIO:when=1"), onto(kLower, O_RDWR)),
       .after = {{kLower, patched(kSave, 0)}}},
      {.name = "appended, standard output's first fstat failing",
       .before = {{kLower, kSave}},
       .options = traced(atSave(kStatCall, "error=EIO:when=1"), onto(kLower, append)),
       .after = {{kLower, patched(kSave, 0)}}},
      // Standard output's kind cannot be told at the start, nor when the hold asks again: its text
      // may be for the save, so it is discarded.
      {.name = "to another file, standard output's every fstat failing",
       .before = {{kLower, kSave}, {"out.txt", Bytes{}}},
       .options = traced(atStat("out.txt", "error=EIO"), onto("out.txt", append)),
       .after = {{kLower, patched(kSave, 0)}, {"out.txt", Bytes{}}}},
      // Another file of the save's length: its slot and year tell it from the save.
      {.name = "read and write onto another file of the save's length",
       .before = {{kLower, kSave}, {"out.txt", kRefused}},
       .options = onto("out.txt", O_RDWR),
       .after = {{kLower, patched(kSave, 0)}, {"out.txt", textOver(kRefused, kPatchedRun)}}},
      {.name = "appended to another file of the save's length",
       .before = {{kLower, kSave}, {"out.txt", kRefused}},
       .options = onto("out.txt", append),
       .after = {{kLower, patched(kSave, 0)}, {"out.txt", textAfter(kRefused, kPatchedRun)}}},
      // A copy of the save under another name is another file: its name tells, and the text
      // arrives.
      {.name = "appended to a copy of the save",
       .before = {{kLower, kSave}, {"out.txt", kSave}},
       .options = onto("out.txt", append),
       .after = {{kLower, patched(kSave, 0)}, {"out.txt", textAfter(kSave, kPatchedRun)}}},
      // Any file named like the save is taken for it: the cost of the name rule.
      {.name = "appended to a file of that name that is not the save",
       .before = {{"CIVIL0.SVE", kSave}, {kLower, Bytes{'x'}}},
       .options = onto(kLower, append),
       .after = {{"CIVIL0.SVE", patched(kSave, 0)}, {kLower, Bytes{'x'}}}},
      // No open of the save succeeds: the lookup alone tells that the output is the save.
      {.name = "read and write, every open failing",
       .before = {{kLower, kSave}},
       .options = traced(everyOpenFails, onto(kLower, O_RDWR)),
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "appended, every open failing",
       .before = {{kLower, kSave}},
       .options = traced(everyOpenFails, onto(kLower, append)),
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "appended to a save that the user may not read",
       .before = {{kLower, kSave}},
       .options = ordinaryUser,
       .beside =
           [](const TempDir& dir) {
             const std::string path = dir / "civil0.sve";
             static_cast<void>(::chown(path.c_str(), kNobody, kNobody));  // as root; else ours
             ::chmod(path.c_str(), 0200);
             return std::shared_ptr<void>();
           },
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "appended to another file, every open failing",
       .before = {{kLower, kSave}, {"out.txt", Bytes{}}},
       .options = traced(everyOpenFails, onto("out.txt", append)),
       .status = 255,
       .after = {{kLower, kSave}, {"out.txt", textAfter({}, kTooManyAt1000)}}},
      // No lookup told which file the save is, so a file that takes the output may be the save.
      {.name = "to a file, no lookup telling",
       .before = {{kLower, kSave}},
       .options = traced(atSave(kStatCall, "error=ESTALE:when=1+")),
       .status = 255,
       .after = {{kLower, kSave}}},
  });
}

// `tarnwick >>other`, "other" a file of the save's length that differs from it in one byte (the
// slot and the year at bytes 2 and 3, 8 and 9, or a byte beside them): its own name is not the
// save's and it is another file, so it gets the report whatever its bytes. The save is patched
// either way.
TEST(BesideTheRun, AFileOfTheSavesLengthThatDiffersInOneByteGetsTheReport) {
  enum class Report { Written, Lost };
  struct Row {
    std::size_t byte;  // the one byte in which the file differs from the save
    Report report;
  };
  for (const Row& row : {
           Row{1, Report::Written},
           Row{2, Report::Written},
           Row{3, Report::Written},
           Row{4, Report::Written},
           Row{7, Report::Written},
           Row{8, Report::Written},
           Row{9, Report::Written},
           Row{10, Report::Written},
       }) {
    SCOPED_TRACE("differing at byte " + std::to_string(row.byte));
    const TempDir dir;
    Bytes other = kSave;
    other.at(row.byte) ^= 0x5A;
    dir.write(kLower, kSave);
    dir.write("out.txt", other);
    const Outcome outcome = runTool(dir, onto("out.txt", O_WRONLY | O_APPEND));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(dir.read(kLower), patched(kSave, 0));
    EXPECT_EQ(dir.read("out.txt"),
              row.report == Report::Written ? textAfter(other, kPatchedRun) : other);
  }
}

// The save's folder seen through an overlay: the merged folder shows the lower layer's file, or
// the upper one's once it is there, under the overlay's own device and index. Standard output onto
// the save through a layer is then told by its length and its bytes, and its text is discarded;
// the patch goes through the merged folder, as a run there makes it.
TEST_F(PrivateFileSystem, OutputOntoTheSaveThroughAnOverlayOfItsFolderIsDiscarded) {
  // Small enough for the save and its copy in the upper layer to fit the file system.
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  const int append = O_WRONLY | O_APPEND;
  struct Row {
    const char* name;
    const char* layer;  // where the save is before the run
    std::string output;
    int flags;
    std::string out;
  };
  for (const Row& row : {
           Row{"read and write onto the lower layer's file", "lower", "lower/civil0.sve", O_RDWR,
               ""},
           Row{"appended to the lower layer's file", "lower", "lower/civil0.sve", append, ""},
           Row{"read and write onto the upper layer's file", "upper", "upper/civil0.sve", O_RDWR,
               ""},
           Row{"appended to the upper layer's file", "upper", "upper/civil0.sve", append, ""},
           Row{"to another file", "lower", "out.txt", append, kPatchedRun},
       }) {
    SCOPED_TRACE(row.name);
    for (const char* folder : {"lower", "upper", "work", "merged"}) {
      std::filesystem::create_directory(dir / folder);
    }
    dir.write(std::string(row.layer) + "/civil0.sve", save);
    dir.write("out.txt", {});
    const std::string layers = "lowerdir=" + (dir / "lower").string() +
                               ",upperdir=" + (dir / "upper").string() +
                               ",workdir=" + (dir / "work").string();
    if (::mount("overlay", (dir / "merged").c_str(), "overlay", 0, layers.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
    }
    Options options = onto(row.output, row.flags);
    options.inFolder = "merged";
    const Outcome outcome = runTool(dir, options);
    ::umount2((dir / "merged").c_str(), MNT_DETACH);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("upper/civil0.sve"), patched(save, 0));
    if (std::string(row.layer) == "lower") {
      EXPECT_EQ(dir.read("lower/civil0.sve"), save);
    }
    EXPECT_EQ(dir.read("out.txt"), Bytes(row.out.begin(), row.out.end()));
    std::filesystem::remove_all(dir / "lower");
    std::filesystem::remove_all(dir / "upper");
    std::filesystem::remove_all(dir / "work");
    std::filesystem::remove_all(dir / "merged");
    std::filesystem::remove(dir / "out.txt");
  }
}

// Runs that answer rather than patch: the argument, how their text begins, their exit status.
struct AnswerRow {
  const char* argument;
  std::string begins;
  int status;
};
const std::vector<AnswerRow> kAnswers{
    {"--help", "Usage: tarnwick [--dry-run | -n] [--] [PATH]\n", 0},
    {"--version", "tarnwick 1.", 0},
    {"-v", "tarnwick: unknown option \"-v\"", 255},
};

// The usage and the version open nothing, but the save's name is looked up all the same when
// standard output is a file, so that neither goes into the save.
TEST(BesideTheRun, HelpVersionAndRefusalsOntoTheSaveAreDiscarded) {
  for (const AnswerRow& row : kAnswers) {
    for (const int flags : {O_RDWR, O_WRONLY | O_APPEND}) {
      std::string trace = row.argument;
      trace += flags == O_RDWR ? " 1<>" : " >>";
      SCOPED_TRACE(trace);
      const TempDir dir;
      dir.write(kLower, kSave);
      dir.write("out.txt", {});
      const Outcome onSave =
          runTool(dir, onto(kLower, flags, Options::withArguments({row.argument})));
      EXPECT_EQ(onSave.status, row.status);
      EXPECT_EQ(dir.read(kLower), kSave);
      const Outcome onOther =
          runTool(dir, onto("out.txt", flags, Options::withArguments({row.argument})));
      EXPECT_EQ(onOther.status, row.status);
      const std::optional<Bytes> text = dir.read("out.txt");
      ASSERT_TRUE(text);
      EXPECT_TRUE(std::string(text->begin(), text->end()).starts_with(row.begins));
    }
  }
}

// A help run, a version run and a refusal open no file and read no folder: beside a save spelt in
// mixed case, which only a read of the folder would find, they look at the save's two fixed
// spellings (a stat of each) and no more. Their text still follows the name rule: onto the save
// through its own name it is discarded, into another file it arrives.
TEST(BesideTheRun, HelpAndRefusalsOpenNothingAndReadNoFolder) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const std::string mixed = "Civil0.Sve";
  std::vector<AnswerRow> rows = kAnswers;
  rows.push_back({"civil0.sve", "tarnwick: \"civil0.sve\": no such file or folder", 255});
  for (const AnswerRow& row : rows) {
    for (const bool ontoSave : {false, true}) {
      SCOPED_TRACE(std::string(row.argument) + (ontoSave ? " 1<>Civil0.Sve" : " >out.txt"));
      const TempDir dir;
      dir.write(mixed, kSave);
      dir.write("out.txt", {});
      Options options =
          traced({"-e", "trace=/^(execve|open|openat|openat2|creat|getdents|getdents64)$"},
                 Options::withArguments({row.argument}));
      options =
          ontoSave ? onto(mixed, O_RDWR, options) : onto("out.txt", O_WRONLY | O_TRUNC, options);
      const Outcome outcome = runTool(dir, options);
      EXPECT_EQ(outcome.status, row.status);
      // What the tool does once the shell that starts it under strace has become it. A sanitized
      // build is linked dynamically, and its loader and runtime open their own files by absolute
      // paths outside the save's folder; nothing else is opened, and no folder is read.
      const std::size_t started = outcome.trace.rfind(" execve(");
      ASSERT_NE(started, std::string::npos) << outcome.trace;
      std::istringstream lines(outcome.trace.substr(outcome.trace.find('\n', started) + 1));
      for (std::string line; std::getline(lines, line);) {
        if (line.find("+++") != std::string::npos || line.find("---") != std::string::npos) {
          continue;
        }
        const bool absolute = line.find("(\"/") != std::string::npos ||
                              line.find("(AT_FDCWD, \"/") != std::string::npos;
        const bool runtimes = TARNWICK_SANITIZED && absolute &&
                              line.find("getdents") == std::string::npos &&
                              line.find(dir.path().string()) == std::string::npos;
        EXPECT_TRUE(runtimes) << line;
      }
      EXPECT_EQ(dir.read(mixed), kSave);
      const Bytes out = dir.read("out.txt").value_or(Bytes{});
      EXPECT_EQ(std::string(out.begin(), out.end()).starts_with(row.begins), !ontoSave)
          << std::string(out.begin(), out.end());
    }
  }
}

// The save as a symbolic link, civil0.sve -> slot3.sve, reached as standard output through a bind
// view of its folder (bindfs): the view's own device and index, and the name the link leads to,
// slot3.sve, which the save's own descriptor shows too. Standard output named like the file that
// the save's open reached is the save, for a patch run and a help run alike; a file of another
// name gets the text.
TEST_F(PrivateFileSystem, OutputOntoTheSavesLinkTargetThroughABindViewIsDiscarded) {
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory(dir / "view");
  if (!succeeds({"bindfs", (dir / "real").string(), (dir / "view").string()})) {
    GTEST_SKIP() << "cannot mount a bind view with bindfs here (no bindfs, or no FUSE device)";
  }
  const int append = O_WRONLY | O_APPEND;
  struct Row {
    const char* name;
    std::string output;
    int flags;
    const char* argument;
    bool arrives;
  };
  for (const Row& row : {
           Row{"1<> through the view", "view/civil0.sve", O_RDWR, nullptr, false},
           Row{">> through the view", "view/civil0.sve", append, nullptr, false},
           Row{">> the link's target through the view", "view/slot3.sve", append, nullptr, false},
           Row{"--help 1<> through the view", "view/civil0.sve", O_RDWR, "--help", false},
           Row{"--help >> through the view", "view/civil0.sve", append, "--help", false},
           Row{">> another file", "view/out.txt", append, nullptr, true},
           Row{"> another file", "view/out.txt", O_WRONLY | O_TRUNC, nullptr, true},
           Row{"--help >> another file", "view/out.txt", append, "--help", true},
           Row{"--help > another file", "view/out.txt", O_WRONLY | O_TRUNC, "--help", true},
       }) {
    SCOPED_TRACE(row.name);
    dir.write("real/slot3.sve", save);
    std::filesystem::remove(dir / "real/civil0.sve");
    std::filesystem::create_symlink("slot3.sve", dir / "real/civil0.sve");
    dir.write("real/out.txt", {});
    Options options =
        onto(row.output, row.flags,
             row.argument != nullptr ? Options::withArguments({row.argument}) : Options{});
    options.inFolder = "real";
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("real/slot3.sve"), row.argument != nullptr ? save : patched(save, 0));
    const Bytes out = dir.read("real/out.txt").value_or(Bytes{});
    const std::string text(out.begin(), out.end());
    if (!row.arrives) {
      EXPECT_EQ(text, "");
    } else if (row.argument != nullptr) {
      EXPECT_TRUE(text.starts_with("Usage: tarnwick [--dry-run | -n] [--] [PATH]\n")) << text;
    } else {
      EXPECT_EQ(text, kPatchedRun);
    }
  }
  ::umount2((dir / "view").c_str(), MNT_DETACH);
}

// The save's folder through a FUSE bind view of it (bindfs): the same file under the view's own
// device and index, told by its length and its bytes.
TEST_F(PrivateFileSystem, OutputOntoTheSaveThroughABindViewOfItsFolderIsDiscarded) {
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory(dir / "view");
  if (!succeeds({"bindfs", (dir / "real").string(), (dir / "view").string()})) {
    GTEST_SKIP() << "cannot mount a bind view with bindfs here (no bindfs, or no FUSE device)";
  }
  struct Row {
    const char* name;
    std::string output;
    int flags;
    std::string out;
  };
  for (const Row& row : {
           Row{"read and write through the view", "view/civil0.sve", O_RDWR, ""},
           Row{"appended through the view", "view/civil0.sve", O_WRONLY | O_APPEND, ""},
           Row{"to another file", "real/out.txt", O_WRONLY | O_APPEND, kPatchedRun},
       }) {
    SCOPED_TRACE(row.name);
    dir.write("real/civil0.sve", save);
    dir.write("real/out.txt", {});
    Options options = onto(row.output, row.flags);
    options.inFolder = "real";
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("real/civil0.sve"), patched(save, 0));
    EXPECT_EQ(dir.read("real/out.txt"), Bytes(row.out.begin(), row.out.end()));
  }
  ::umount2((dir / "view").c_str(), MNT_DETACH);
}

// Standard output into the save through a bindfs view of its folder, the save's length changed
// through the real folder just before the run (a patch that lengthened a short save), or while
// the run is held after standard output was described (another instance's patch): the view shows
// the short length, and with kernel_cache may keep stale bytes, but never another name. A file
// named like the save gets no text; a file of another name gets it whole.
//
// The view keeps the short length only while its kernel cache has not been refreshed: each row
// mounts a view of its own with attribute and entry timeouts of 30 s (the entry's default of 1 s
// would refetch the length at the lookup after a held second), looks the save up through it with
// a stat (a read to the end would refresh the length), then lengthens it. Each row measures the
// stale length it meant to cause; a row that did not see it was only a guard.
TEST_F(PrivateFileSystem, OutputOntoTheSaveThroughAViewWhoseLengthIsStaleIsDiscarded) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  Bytes longer = save;
  longer.resize(save.size() + 156, 0);
  const int append = O_WRONLY | O_APPEND;
  struct Row {
    const char* name;
    std::string output;  // in the test's folder
    int flags;
    std::string inFolder;
    std::vector<std::string> arguments{};
    bool heldAtTheSavesOpen = false;  // lengthened while the run is held, else just before it
    bool arrives = false;             // the text goes into real/out.txt
  };
  const std::vector<Row> rows{
      {"read and write through the view, run in the real folder", "view/civil0.sve", O_RDWR,
       "real"},
      {"appended through the view, run in the real folder", "view/civil0.sve", append, "real"},
      {"read and write onto the real folder, run in the view", "real/civil0.sve", O_RDWR, "view"},
      {"appended onto the real folder, run in the view", "real/civil0.sve", append, "view"},
      {"--help read and write through the view", "view/civil0.sve", O_RDWR, "real", {"--help"}},
      {"--help appended through the view", "view/civil0.sve", append, "real", {"--help"}},
      {"held after standard output was described", "view/civil0.sve", append, "real", {}, true},
      {"to another file by >>", "real/out.txt", append, "real", {}, false, true},
      {"to another file by >", "real/out.txt", O_WRONLY | O_TRUNC, "real", {}, false, true},
      {"--help to another file", "real/out.txt", append, "real", {"--help"}, false, true},
  };
  const std::string view = dir / "view/civil0.sve";
  const auto viewLength = [&] {
    struct stat status {};
    return ::stat(view.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
  };
  std::vector<std::string> unseen;  // rows whose view showed the new length: guards only
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directories(dir / "view");
  for (const std::string cache :
       {"attr_timeout=30,entry_timeout=30", "kernel_cache,attr_timeout=30,entry_timeout=30"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(cache + ": " + row.name);
      dir.write("real/civil0.sve", save);
      dir.write("real/out.txt", {});
      if (!succeeds({"bindfs", "-o", cache, (dir / "real").string(), (dir / "view").string()})) {
        GTEST_SKIP() << "cannot mount a bind view with bindfs -o " << cache
                     << " here (no bindfs, or no FUSE device)";
      }
      ASSERT_EQ(viewLength(), static_cast<std::int64_t>(save.size()));
      Options options = onto(row.output, row.flags);
      options.inFolder = row.inFolder;
      options.arguments = row.arguments;
      // In one append, as a patch lengthens a short save: whenever it lands, the run never meets a
      // file that is cut short or half written. Then the length that the view shows.
      bool stale = false;
      const auto lengthen = [&] {
        const int fd = ::open((dir / "real/civil0.sve").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        const Bytes tail(longer.size() - save.size(), 0);
        EXPECT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
        ::close(fd);
        stale = viewLength() == static_cast<std::int64_t>(save.size());
      };
      if (row.heldAtTheSavesOpen) {
        // Held once the lookup of the save's name has returned, before its open: strace marks a
        // held call when it returns, so the test acts while the run waits.
        options.strace = atSave(kStatCall, "delay_exit=1000000:when=1");
        options.waitFor = "(DELAYED)";
        options.act = [&](pid_t) { lengthen(); };
      } else {
        lengthen();
      }
      const Outcome outcome = runTool(dir, options);
      ::umount2((dir / "view").c_str(), MNT_DETACH);
      if (!stale) {
        unseen.push_back(cache + ": " + row.name);
      }
      const bool help = !row.arguments.empty();
      // A run that meets the view's stale state may refuse the save (its report then goes where
      // its text goes); either way the save holds no text.
      const Bytes now = dir.read("real/civil0.sve").value_or(Bytes{});
      if (help || outcome.status == 255) {
        EXPECT_EQ(now, longer);
        EXPECT_TRUE(help ? outcome.status == 0 : !row.arrives);
      } else {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(now, patched(longer, 0));
      }
      const Bytes out = dir.read("real/out.txt").value_or(Bytes{});
      const std::string text(out.begin(), out.end());
      if (row.arrives && help) {
        EXPECT_TRUE(text.starts_with("Usage: tarnwick [--dry-run | -n] [--] [PATH]\n") &&
                    text.ends_with("beside the program\n"))
            << text;
      } else if (row.arrives) {
        EXPECT_EQ(text, kPatchedRun);
      } else {
        EXPECT_EQ(out, Bytes{});
      }
    }
  }
  if (!unseen.empty()) {
    std::string rowsUnseen;
    for (const std::string& name : unseen) {
      rowsUnseen += "\n  " + name;
    }
    GTEST_SKIP() << "bindfs showed the new length through the view in these rows, which then "
                    "only guarded the rule and did not reproduce a stale length:"
                 << rowsUnseen;
  }
}

// Instances started together on one short save, each with standard output appended onto it,
// through a bindfs view of its folder (which passes no lock on, so that instances in the view and
// in the real folder may patch at once) and through the real folder: one instance's patch
// lengthens the save while another starts. None of them writes text into the save, and a control
// instance among them, writing into a file of another name, gets its text whole.
TEST_F(PrivateFileSystem, InstancesAtOnceOntoAShortSaveLeaveNoTextInIt) {
  if (const std::optional<std::string> why = whyNoRunsAtOnce()) {
    GTEST_SKIP() << *why;
  }
  const Bytes save = TestSave::patchable().resize(300).bytes();
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory(dir / "view");
  const bool viewed = succeeds({"bindfs", (dir / "real").string(), (dir / "view").string()});
  // Where each instance runs, and where its standard output goes; without a view, the real
  // folder stands for it.
  const std::string view = viewed ? "view" : "real";
  const std::vector<std::pair<std::string, std::string>> ways{
      {"real", view + "/civil0.sve"},
      {view, "real/civil0.sve"},
      {"real", "real/civil0.sve"},
      {view, view + "/civil0.sve"},
  };
  const std::string refused = kWordViewRefused;
  const std::string changed =
      failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged");
  for (const int count : {2, 3, 5, 8}) {
    SCOPED_TRACE(std::to_string(count) + " instances and the control");
    dir.write("real/civil0.sve", save);
    dir.write("real/out.txt", {});
    std::vector<Outcome> outcomes(static_cast<std::size_t>(count) + 1);
    std::atomic<bool> go = false;
    std::vector<std::thread> instances;
    for (int i = 0; i <= count; ++i) {
      // The last is the control, in the view, its output into real/out.txt.
      Options options = i == count ? onto("real/out.txt", O_WRONLY | O_APPEND)
                                   : onto(ways[static_cast<std::size_t>(i) % ways.size()].second,
                                          O_WRONLY | O_APPEND);
      options.inFolder = i == count ? view : ways[static_cast<std::size_t>(i) % ways.size()].first;
      instances.emplace_back([&, i, options] {
        while (!go) {
          std::this_thread::yield();
        }
        outcomes[static_cast<std::size_t>(i)] = runTool(dir, options);
      });
    }
    go = true;
    for (std::thread& instance : instances) {
      instance.join();
    }
    EXPECT_EQ(dir.read("real/civil0.sve"), patched(save, 0));
    for (int i = 0; i <= count; ++i) {
      const Outcome& outcome = outcomes[static_cast<std::size_t>(i)];
      EXPECT_TRUE(outcome.status == 0 || outcome.status == 255) << i << ": " << outcome.status;
      EXPECT_EQ(outcome.err, "") << i;
    }
    // The control's text, whole for the way it ended: the patch, a second run's summary of the
    // patched save (the same), or a refusal because another instance held or changed the save.
    const Outcome& control = outcomes.back();
    const Bytes out = dir.read("real/out.txt").value_or(Bytes{});
    const std::string text(out.begin(), out.end());
    if (control.status == 0) {
      EXPECT_EQ(text, kPatchedRun);
    } else {
      EXPECT_TRUE(text == refused || text == changed) << text;
    }
  }
  if (viewed) {
    ::umount2((dir / "view").c_str(), MNT_DETACH);
  } else {
    GTEST_SKIP() << "cannot mount a bind view with bindfs here (no bindfs, or no FUSE device): the "
                    "instances ran in the real folder only";
  }
}

// Standard output onto a short save through an overlay of its folder, where its name cannot be
// learnt: with /proc unmounted, or with the overlay's path longer than the 4095 bytes that a /proc
// link shows. The length alone tells, and a second run that patches the save between the first
// run's look at it and its look at standard output lengthens both. The first run is held by strace
// right after the existence test's look at the save (its fstat, counted in a run before, as
// strace cannot tell a descriptor's path without /proc) while the second runs: no text may go
// into the save. A file of another name gets the text all the same.
TEST_F(PrivateFileSystem, ASecondRunBetweenTheLooksLeavesNoTextInTheSaveWhereNoNameIsLearnt) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  if (TARNWICK_SANITIZED) {
    GTEST_SKIP() << "the sanitizers' runtime reads /proc/self/maps as the tool starts, so a "
                    "sanitized tool cannot start without /proc";
  }
  const Bytes save = TestSave::patchable().resize(300).bytes();
  for (const char* folder : {"lower", "upper", "work"}) {
    std::filesystem::create_directory(dir / folder);
  }
  // The overlay's folder, as deep as a row asks: each step made and opened below the last.
  const auto overlayAt = [&](std::size_t depth) {
    int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t length = 0; length < depth; length += 201) {
      const std::string step(200, 'd');
      ::mkdirat(folder, step.c_str(), 0755);
      const int next = ::openat(folder, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(folder);
      folder = next;
    }
    ::mkdirat(folder, "merged", 0755);
    return folder;
  };
  const std::string layers = "lowerdir=" + (dir / "lower").string() +
                             ",upperdir=" + (dir / "upper").string() +
                             ",workdir=" + (dir / "work").string();
  struct Row {
    const char* name;
    bool withoutProc;
    std::size_t depth;   // of the overlay's folder below the test's
    const char* output;  // standard output in the overlay
    bool arrives;
  };
  for (const Row& row : {
           Row{"/proc unmounted, 1<> the save", true, 0, "civil0.sve", false},
           Row{"/proc unmounted, another file", true, 0, "out.txt", true},
           Row{"a path over 4095 bytes, 1<> the save", false, 4100, "civil0.sve", false},
           Row{"a path over 4095 bytes, another file", false, 4100, "out.txt", true},
       }) {
    SCOPED_TRACE(row.name);
    const int folder = overlayAt(row.depth);
    const std::string merged = "/proc/self/fd/" + std::to_string(folder) + "/merged";
    if (::mount("overlay", merged.c_str(), "overlay", 0, layers.c_str()) != 0) {
      ::close(folder);
      GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
    }
    const int mergedFolder = ::openat(folder, "merged", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (row.withoutProc && ::umount2("/proc", MNT_DETACH) != 0) {
      GTEST_SKIP() << "cannot unmount /proc here: " << std::strerror(errno);
    }
    // Standard output opened through the overlay, and the first run's stat calls counted in a run
    // like it: the existence test's fstat is the first on descriptor 3 after the tool starts.
    const auto runHeldAt = [&](int when, const std::function<void(pid_t)>& act) {
      const int out = ::openat(mergedFolder, row.output, O_RDWR | O_CLOEXEC);
      EXPECT_GE(out, 0) << std::strerror(errno);
      std::vector<std::string> strace{"-e", "trace=execve," + kStatCall};
      if (when > 0) {
        strace.insert(strace.end(), {"-e", "inject=" + kStatCall +
                                               ":delay_exit=1000000:when=" + std::to_string(when)});
      }
      Options options = traced(strace);
      options.output = out;
      options.inFolder = "upper";
      if (act) {
        options.waitFor = "(DELAYED)";
        options.act = act;
      }
      Outcome outcome = runTool(dir, options);
      ::close(out);
      return outcome;
    };
    dir.write("upper/civil0.sve", save);
    dir.write("upper/out.txt", {});
    const Outcome counted = runHeldAt(0, nullptr);
    int when = 0;
    int stats = 0;
    bool started = false;
    std::istringstream lines(counted.trace);
    for (std::string line; std::getline(lines, line) && when == 0;) {
      started =
          started || line.find(std::string("execve(\"") + TARNWICK_BINARY) != std::string::npos;
      if (line.find(" " + kStatCall + "(") != std::string::npos) {
        ++stats;
        when = started && line.find(kStatCall + "(3, \"\"") != std::string::npos ? stats : 0;
      }
    }
    ASSERT_GT(when, 0) << counted.trace;
    dir.write("upper/civil0.sve", save);
    dir.write("upper/out.txt", {});
    Outcome second;
    const Outcome outcome = runHeldAt(when, [&](pid_t) {
      Options options;
      options.outputToPipe = true;
      options.inFolder = "upper";
      second = runTool(dir, options);
    });
    if (row.withoutProc) {
      EXPECT_EQ(::mount("proc", "/proc", "proc", 0, nullptr), 0) << std::strerror(errno);
    }
    ::umount2(merged.c_str(), MNT_DETACH);
    ::close(mergedFolder);
    ::close(folder);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("upper/civil0.sve"), patched(save, 0));
    const Bytes out = dir.read("upper/out.txt").value_or(Bytes{});
    EXPECT_EQ(std::string(out.begin(), out.end()), row.arrives ? kPatchedRun : "");
  }
}

// The same race without strace, as it comes: two runs at once onto a short save through an
// overlay, /proc unmounted, again and again for a bounded number of rounds; no round leaves text
// in the save.
TEST_F(PrivateFileSystem, TwoRunsAtOnceThroughAnOverlayWithoutProcLeaveNoTextInTheSave) {
  if (const std::optional<std::string> why = whyNoRunsAtOnce()) {
    GTEST_SKIP() << *why;
  }
  if (TARNWICK_SANITIZED) {
    GTEST_SKIP() << "the sanitizers' runtime reads /proc/self/maps as the tool starts, so a "
                    "sanitized tool cannot start without /proc";
  }
  const Bytes save = TestSave::patchable().resize(300).bytes();
  for (const char* folder : {"lower", "upper", "work", "merged"}) {
    std::filesystem::create_directory(dir / folder);
  }
  const std::string layers = "lowerdir=" + (dir / "lower").string() +
                             ",upperdir=" + (dir / "upper").string() +
                             ",workdir=" + (dir / "work").string();
  if (::mount("overlay", (dir / "merged").c_str(), "overlay", 0, layers.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
  }
  if (::umount2("/proc", MNT_DETACH) != 0) {
    ::umount2((dir / "merged").c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot unmount /proc here: " << std::strerror(errno);
  }
  constexpr int kRounds = 60;
  int withText = 0;
  for (int round = 0; round < kRounds; ++round) {
    dir.write("upper/civil0.sve", save);
    std::array<Outcome, 2> outcomes;
    std::atomic<bool> go = false;
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      Options options = onto(i == 0 ? "merged/civil0.sve" : "upper/civil0.sve", O_RDWR);
      options.inFolder = i == 0 ? "upper" : "merged";
      runs.emplace_back([&, i, options] {
        while (!go) {
          std::this_thread::yield();
        }
        outcomes.at(i) = runTool(dir, options);
      });
    }
    go = true;
    for (std::thread& run : runs) {
      run.join();
    }
    withText += dir.read("upper/civil0.sve") == patched(save, 0) ? 0 : 1;
  }
  EXPECT_EQ(::mount("proc", "/proc", "proc", 0, nullptr), 0) << std::strerror(errno);
  ::umount2((dir / "merged").c_str(), MNT_DETACH);
  EXPECT_EQ(withText, 0) << "of " << kRounds << " rounds";
}

// A /proc that is no procfs (a tmpfs whose self/fd/1 leads to a decoy) cannot give standard
// output a name: the link is not believed, as a stat of it reaches another file, and the fallback
// decides. Onto the save the text is discarded; onto another file it arrives.
TEST_F(PrivateFileSystem, ADecoyProcIsNotBelieved) {
  if (TARNWICK_SANITIZED) {
    GTEST_SKIP() << "the sanitizers' runtime reads /proc/self/maps as the tool starts, which the "
                    "decoy /proc does not hold, so a sanitized tool cannot start there";
  }
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  struct Row {
    const char* name;
    std::string output;
    int flags;
    std::string decoy;  // where self/fd/1 leads
    bool arrives;
    // The link as written, relative: a path /proc never gives. Here it reaches standard output's
    // own file from the tool's folder, through a hard link named like the save in a folder below.
    bool relative = false;
  };
  for (const Row& row : {
           Row{"appended to the save, the link to a file of another name", "civil0.sve",
               O_WRONLY | O_APPEND, "out.txt", false},
           Row{"onto the save, the link to a file of another name", "civil0.sve", O_RDWR, "out.txt",
               false},
           Row{"to another file, the link to the save", "other.txt", O_WRONLY | O_APPEND,
               "civil0.sve", true},
           Row{"to another file, the link relative, to it under the save's name", "other.txt",
               O_WRONLY | O_APPEND, "below/civil0.sve", true, true},
       }) {
    SCOPED_TRACE(row.name);
    dir.write("civil0.sve", save);
    dir.write("out.txt", {});
    dir.write("other.txt", {});
    if (::mount("tarnwick-proc", "/proc", "tmpfs", 0, "size=16k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs over /proc here: " << std::strerror(errno);
    }
    std::error_code error;
    std::filesystem::create_directories("/proc/self/fd", error);
    if (row.relative) {
      std::filesystem::create_directories(dir / "below");
      std::filesystem::create_hard_link(dir / row.output, dir / row.decoy);
    }
    std::filesystem::create_symlink(
        row.relative ? std::filesystem::path(row.decoy) : dir / row.decoy, "/proc/self/fd/1",
        error);
    Options options = onto(row.output, row.flags);
    const Outcome outcome = runTool(dir, options);
    ::umount2("/proc", MNT_DETACH);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("civil0.sve"), patched(save, 0));
    EXPECT_EQ(dir.read("out.txt"), Bytes{});
    const Bytes other = dir.read("other.txt").value_or(Bytes{});
    EXPECT_EQ(std::string(other.begin(), other.end()), row.arrives ? kPatchedRun : "");
  }
}

}  // namespace
}  // namespace tarnwick::testing::end_to_end
