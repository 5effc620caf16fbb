/*
 * Gives a test a folder of its own on the real disk, with helpers to write, read and list the
 * files in it. The constructor makes the folder and the destructor deletes it with its contents,
 * so a test that makes it the current directory, as RealDiskTest does, has to step out first.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tarnwick::testing {

// A fresh folder under the system's temporary directory, open to every user, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    // create_directory returns false for a folder that exists already, so a taken name gets
    // another number. Other failures throw, which ends the loop.
    for (;;) {
      path_ =
          std::filesystem::temp_directory_path() / ("tarnwick-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) {
        break;
      }
    }
#ifndef _WIN32
    ::chmod(path_.c_str(), 0755);
#endif
  }
  // A copy would delete the same folder a second time, perhaps while the other is still in use.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const {
    return path_;
  }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened gives nullopt, an empty one an empty vector.
  std::optional<std::vector<std::uint8_t>> read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // A file's bytes as text; empty when it cannot be read.
  std::string text(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The folder's entries, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so tests could not compare the list without this.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick::testing
