// Whole-process cost of one patch run of tarnwick beside the C baseline that makes the same opens,
// reads and writes: alternating batches, the median batch time of each, their ratio, and the peak
// memory of each; then tarnwick in a folder of 100,000 other files with the save in lower, upper
// and mixed case.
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double microseconds;  // per run
  long peakKilobytes;
};

// Runs the program `runs` times in `dir` with output to /dev/null.
Sample batch(const std::string& program, const fs::path& dir, int runs) {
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
        ::execl(program.c_str(), program.c_str(), nullptr);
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
  std::vector<char> bytes(9920 + 24, 0);
  bytes[8] = static_cast<char>(0x74);
  bytes[9] = static_cast<char>(0xF0);
  const std::string leader = "Orla Brandt";
  const std::string people = "Veskari";
  std::copy(leader.begin(), leader.end(), bytes.begin() + 16);
  std::copy(people.begin(), people.end(), bytes.begin() + 128);
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Medians {
  std::vector<double> a;
  std::vector<double> b;
  long peakA = 0;
  long peakB = 0;
};

// Alternates batches of two setups so that drift in the machine's speed hits both alike.
Medians alternate(const std::string& programA, const fs::path& dirA, const std::string& programB,
                  const fs::path& dirB, int batches, int runs) {
  Medians m;
  batch(programA, dirA, runs);  // warm the caches of both
  batch(programB, dirB, runs);
  for (int i = 0; i < batches; ++i) {
    const Sample a = batch(programA, dirA, runs);
    const Sample b = batch(programB, dirB, runs);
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

  std::printf("in a folder of 100,000 other files, against the save alone\n");
  for (const char* name : {"civil0.sve", "CIVIL0.SVE", "Civil0.Sve"}) {
    for (const auto& entry : fs::directory_iterator(crowd)) {
      if (entry.path().extension() != ".dat") {
        fs::remove(entry.path());
      }
    }
    writeSave(crowd / name);
    // A mixed-case name makes every open read the whole folder, so it gets fewer runs.
    const bool mixed = std::string(name) == "Civil0.Sve";
    const Medians crowded =
        alternate(tarnwick, crowd, tarnwick, alone, mixed ? 5 : batches, mixed ? 2 : runs);
    const double slowdown = median(crowded.a) / median(crowded.b);
    std::printf("  %s  %10.1f us  against %8.1f us  %6.2f x%s\n", name, median(crowded.a),
                median(crowded.b), slowdown, mixed ? "   (reads the folder; no target)" : "");
    // "No slower" within the noise of whole-process timing.
    failures += !mixed && slowdown > 1.10 ? 1 : 0;
  }
  fs::remove_all(root);
  std::printf(failures == 0 ? "all targets met\n" : "%d target(s) missed\n", failures);
  return failures == 0 ? 0 : 1;
}
