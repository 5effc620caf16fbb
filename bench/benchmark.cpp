// Whole-process cost of one patch run of tarnwick beside the C baseline that makes the same opens,
// reads and writes: time per run in alternating batches, peak memory at exit, system calls and
// text size, each as a ratio to the baseline's with the spread of the ratio over the batches; then
// tarnwick in a folder of 100,000 other files with the save in lower and upper case against the
// save alone, and in mixed case against the baseline that reads that folder once for the name and
// opens what it found. Prints the figures as a Markdown table, and exits 1 when a target is missed.
//
// benchmark <tarnwick> <baseline> [batches] [runs per batch]
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_save.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts the command in `dir` with output to /dev/null; `prepare` runs in the child first.
pid_t start(std::vector<std::string> command, const fs::path& dir,
            const std::function<void()>& prepare = nullptr) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (prepare) {
      prepare();
    }
    std::vector<char*> argv;
    for (std::string& word : command) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (::chdir(dir.c_str()) == 0) {
      ::execv(argv.front(), argv.data());
    }
    ::_exit(127);
  }
  return child;
}

// The program, with one argument if given.
std::vector<std::string> run(const std::string& program, const char* argument = nullptr) {
  std::vector<std::string> command{program};
  if (argument != nullptr) {
    command.emplace_back(argument);
  }
  return command;
}

void expectSuccess(int status, const std::string& program) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::exit(2);
  }
}

// Microseconds per run over `runs` runs.
double batch(const std::string& program, const fs::path& dir, int runs, const char* argument) {
  const auto begun = Clock::now();
  for (int i = 0; i < runs; ++i) {
    int status = 0;
    ::waitpid(start(run(program, argument), dir), &status, 0);
    expectSuccess(status, program);
  }
  const std::chrono::duration<double, std::micro> spent = Clock::now() - begun;
  return spent.count() / runs;
}

// The peak resident memory of one run in KiB, read from /proc as the run exits (held there by
// ptrace): the figure of the program itself, not of whoever started it.
long peakKilobytes(const std::string& program, const fs::path& dir) {
  const pid_t child =
      start(run(program), dir, [] { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); });
  int status = 0;
  ::waitpid(child, &status, 0);  // stopped at its exec
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT);
  ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  long peak = -1;
  while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream proc("/proc/" + std::to_string(child) + "/status");
      for (std::string line; std::getline(proc, line);) {
        if (line.starts_with("VmHWM:")) {
          peak = std::stol(line.substr(6));
        }
      }
    }
    ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  }
  expectSuccess(status, program);
  return peak;
}

// The system calls of one run, as strace counts them; -1 without strace.
long systemCalls(const std::string& program, const fs::path& dir, const fs::path& scratch) {
  const fs::path counts = scratch / "counts";
  const pid_t child = start({"/usr/bin/strace", "-f", "-c", "-o", counts, program}, dir);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::ifstream in(counts);
  long total = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with(" total")) {
      // "100.00    0.000785           7       111         7 total": the fourth column.
      std::vector<std::string> words;
      for (std::size_t at = 0, end = 0; at < line.size(); at = end) {
        at = line.find_first_not_of(' ', at);
        end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
      }
      total = words.size() >= 4 ? std::stol(words[3]) : -1;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? total : -1;
}

// What `size` counts as text: every section that is loaded and not written.
long textBytes(const std::string& program) {
  std::ifstream in(program, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  long text = 0;
  for (int i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section{};
    in.seekg(static_cast<std::streamoff>(header.e_shoff +
                                         static_cast<std::uint64_t>(i) * header.e_shentsize));
    in.read(reinterpret_cast<char*>(&section), sizeof section);
    if ((section.sh_flags & SHF_ALLOC) != 0 && (section.sh_flags & SHF_WRITE) == 0) {
      text += static_cast<long>(section.sh_size);
    }
  }
  return text;
}

// A save that every run patches the same way: slot 0, 3980 BCE, a settler as unit 0.
void writeSave(const fs::path& path) {
  const tarnwick::testing::Bytes bytes = tarnwick::testing::TestSave::patchable().bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The median of a ratio over its batches, with the lowest and the highest.
struct Ratio {
  double median = 0;
  double low = 0;
  double high = 0;
};

Ratio ratioOf(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ratios.push_back(a[i] / b[i]);
  }
  std::sort(ratios.begin(), ratios.end());
  return {ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Timing {
  std::vector<double> a;
  std::vector<double> b;
};

// Alternates batches of two setups so that drift in the machine's speed hits both alike.
Timing alternate(const std::string& programA, const fs::path& dirA, const std::string& programB,
                 const fs::path& dirB, int batches, int runs, const char* argumentB = nullptr) {
  Timing t;
  batch(programA, dirA, runs, nullptr);  // warm the caches of both
  batch(programB, dirB, runs, argumentB);
  for (int i = 0; i < batches; ++i) {
    t.a.push_back(batch(programA, dirA, runs, nullptr));
    t.b.push_back(batch(programB, dirB, runs, argumentB));
  }
  return t;
}

int failures = 0;

void row(const char* what, const std::string& tarnwick, const std::string& baseline,
         const Ratio& ratio, const std::string& target, bool met) {
  std::printf("| %s | %s | %s | %.2f (%.2f to %.2f) | %s |\n", what, tarnwick.c_str(),
              baseline.c_str(), ratio.median, ratio.low, ratio.high, target.c_str());
  failures += met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: benchmark <tarnwick> <baseline> [batches] [runs per batch]\n");
    return 2;
  }
  const int batches = argc > 3 ? std::atoi(argv[3]) : 21;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 50;

  const fs::path root =
      fs::temp_directory_path() / ("tarnwick-bench-" + std::to_string(::getpid()));
  const fs::path bin = root / "bin";
  const fs::path alone = root / "alone";
  const fs::path crowd = root / "crowd";
  for (const fs::path& dir : {bin, alone, crowd}) {
    fs::create_directories(dir);
  }
  // Fresh copies side by side: how many of a program's file pages a start maps depends on the
  // page cache's state of that file.
  const std::string tarnwick = bin / "tarnwick";
  const std::string baseline = bin / "baseline";
  fs::copy_file(argv[1], tarnwick);
  fs::copy_file(argv[2], baseline);
  writeSave(alone / "civil0.sve");
  for (int i = 0; i < 100'000; ++i) {
    std::ofstream(crowd / ("other" + std::to_string(i) + ".dat"));
  }

  std::printf("| patch run | tarnwick | baseline | ratio (spread) | target |\n");
  std::printf("|---|---|---|---|---|\n");
  const Timing time = alternate(tarnwick, alone, baseline, alone, batches, runs);
  const Ratio timeRatio = ratioOf(time.a, time.b);
  char a[64];
  char b[64];
  std::snprintf(a, sizeof a, "%.0f µs", median(time.a));
  std::snprintf(b, sizeof b, "%.0f µs", median(time.b));
  row("time per run", a, b, timeRatio, "1.10", timeRatio.median <= 1.10);

  std::vector<double> peakA;
  std::vector<double> peakB;
  for (int i = 0; i < batches; ++i) {
    peakA.push_back(static_cast<double>(peakKilobytes(tarnwick, alone)));
    peakB.push_back(static_cast<double>(peakKilobytes(baseline, alone)));
  }
  const Ratio memory = ratioOf(peakA, peakB);
  std::snprintf(a, sizeof a, "%.0f KiB", median(peakA));
  std::snprintf(b, sizeof b, "%.0f KiB", median(peakB));
  row("peak memory (VmHWM)", a, b, memory, "1.05", memory.median <= 1.05);

  const long callsA = systemCalls(tarnwick, alone, root);
  const long callsB = systemCalls(baseline, alone, root);
  const double calls = static_cast<double>(callsA) / static_cast<double>(callsB);
  row("system calls", std::to_string(callsA), std::to_string(callsB), {calls, calls, calls},
      "baseline + 30", callsA >= 0 && callsB >= 0 && callsA <= callsB + 30);

  const long textA = textBytes(tarnwick);
  const long textB = textBytes(baseline);
  const double text = static_cast<double>(textA) / static_cast<double>(textB);
  row("text", std::to_string(textA / 1024) + " KiB", std::to_string(textB / 1024) + " KiB",
      {text, text, text}, "1.10", text <= 1.10);

  std::printf(
      "\n| in a folder of 100,000 other files | tarnwick | against | ratio (spread) | target |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const char* name : {"civil0.sve", "CIVIL0.SVE", "Civil0.Sve"}) {
    for (const auto& entry : fs::directory_iterator(crowd)) {
      if (entry.path().extension() != ".dat") {
        fs::remove(entry.path());
      }
    }
    writeSave(crowd / name);
    // A mixed-case name is found by reading the folder, which a run may do once: its yardstick is
    // the baseline that reads the folder once too. The other names cost what the save alone does.
    const bool mixed = std::string(name) == "Civil0.Sve";
    const Timing crowded = mixed ? alternate(tarnwick, crowd, baseline, crowd, batches,
                                             std::max(1, runs / 10), "lookup")
                                 : alternate(tarnwick, crowd, tarnwick, alone, batches, runs);
    const Ratio slowdown = ratioOf(crowded.a, crowded.b);
    const double target = mixed ? 1.5 : 1.10;
    std::snprintf(a, sizeof a, "%.0f µs", median(crowded.a));
    std::snprintf(b, sizeof b, "%.0f µs %s", median(crowded.b),
                  mixed ? "(baseline reading it once)" : "(the save alone)");
    std::string what = std::string("`") + name + "`";
    char limit[16];
    std::snprintf(limit, sizeof limit, "%.2f", target);
    row(what.c_str(), a, b, slowdown, limit, slowdown.median <= target);
  }
  fs::remove_all(root);
  std::printf("\n%s\n", failures == 0 ? "All targets met."
                                      : (std::to_string(failures) + " target(s) missed.").c_str());
  return failures == 0 ? 0 : 1;
}
