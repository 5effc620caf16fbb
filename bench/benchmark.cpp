// Whole-process cost of one patch run of tarnwick beside the C baseline that makes the same opens,
// reads and writes: alternating batches, the median batch time of each, their ratio, and the peak
// memory of each; then tarnwick in a folder of 100,000 other files with the save in lower and
// upper case against the save alone, and in mixed case against the baseline that reads that folder
// once for the name and opens what it found.
//
// benchmark <tarnwick> <baseline> [batches] [runs per batch]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_save.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double microseconds;  // per run
  long peakKilobytes;
};

// Runs the program `runs` times in `dir` with output to /dev/null, with one argument if given.
Sample batch(const std::string& program, const fs::path& dir, int runs,
             const char* argument = nullptr) {
  long peak = 0;
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(dir.c_str()) == 0) {
        ::execl(program.c_str(), program.c_str(), argument, nullptr);
      }
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed in %s\n", program.c_str(), dir.c_str());
      std::exit(2);
    }
    peak = std::max(peak, usage.ru_maxrss);
  }
  const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
  return {spent.count() / runs, peak};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A save that every run patches the same way: slot 0, 3980 BCE, a settler as unit 0.
void writeSave(const fs::path& path) {
  const tarnwick::testing::Bytes bytes = tarnwick::testing::TestSave::patchable().bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

struct Medians {
  std::vector<double> a;
  std::vector<double> b;
  long peakA = 0;
  long peakB = 0;
};

// Alternates batches of two setups so that drift in the machine's speed hits both alike.
Medians alternate(const std::string& programA, const fs::path& dirA, const std::string& programB,
                  const fs::path& dirB, int batches, int runs, const char* argumentB = nullptr) {
  Medians m;
  batch(programA, dirA, runs);  // warm the caches of both
  batch(programB, dirB, runs, argumentB);
  for (int i = 0; i < batches; ++i) {
    const Sample a = batch(programA, dirA, runs);
    const Sample b = batch(programB, dirB, runs, argumentB);
    m.a.push_back(a.microseconds);
    m.b.push_back(b.microseconds);
    m.peakA = std::max(m.peakA, a.peakKilobytes);
    m.peakB = std::max(m.peakB, b.peakKilobytes);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: benchmark <tarnwick> <baseline> [batches] [runs per batch]\n");
    return 2;
  }
  const std::string tarnwick = fs::absolute(argv[1]);
  const std::string baseline = fs::absolute(argv[2]);
  const int batches = argc > 3 ? std::atoi(argv[3]) : 21;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 50;

  const fs::path root =
      fs::temp_directory_path() / ("tarnwick-bench-" + std::to_string(::getpid()));
  const fs::path alone = root / "alone";
  const fs::path crowd = root / "crowd";
  fs::create_directories(alone);
  fs::create_directories(crowd);
  writeSave(alone / "civil0.sve");
  for (int i = 0; i < 100'000; ++i) {
    std::ofstream(crowd / ("other" + std::to_string(i) + ".dat"));
  }

  int failures = 0;
  const Medians base = alternate(tarnwick, alone, baseline, alone, batches, runs);
  const double ratio = median(base.a) / median(base.b);
  const double memory = static_cast<double>(base.peakA) / static_cast<double>(base.peakB);
  std::printf("%d alternating batches of %d runs; median time per run\n", batches, runs);
  std::printf("  tarnwick  %8.1f us  peak %6ld KiB\n", median(base.a), base.peakA);
  std::printf("  baseline  %8.1f us  peak %6ld KiB\n", median(base.b), base.peakB);
  std::printf("  ratio     %8.2f x   memory %4.2f x   (targets: 1.5 x each)\n", ratio, memory);
  failures += ratio > 1.5 ? 1 : 0;
  failures += memory > 1.5 ? 1 : 0;

  std::printf("in a folder of 100,000 other files\n");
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
    const Medians crowded = mixed ? alternate(tarnwick, crowd, baseline, crowd, batches,
                                              std::max(1, runs / 10), "lookup")
                                  : alternate(tarnwick, crowd, tarnwick, alone, batches, runs);
    const double slowdown = median(crowded.a) / median(crowded.b);
    std::printf("  %s  %10.1f us  against %10.1f us %s  %6.2f x   (target %.2f x)\n", name,
                median(crowded.a), median(crowded.b),
                mixed ? "(baseline reading the folder once)" : "(the save alone)", slowdown,
                mixed ? 1.5 : 1.10);
    // "No slower" within the noise of whole-process timing.
    failures += slowdown > (mixed ? 1.5 : 1.10) ? 1 : 0;
  }
  fs::remove_all(root);
  std::printf(failures == 0 ? "all targets met\n" : "%d target(s) missed\n", failures);
  return failures == 0 ? 0 : 1;
}
