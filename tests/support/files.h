/*
 * Locates fixtures below the compile-time QUORVEL_FIXTURE_DIR and moves file contents in and out
 * of memory. The scratch folder takes a random name, so it needs no running test, and its
 * destructor deletes the whole tree.
 */
#pragma once
// Fixture paths, scratch folders, whole files read and written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

namespace quorvel::test {

inline std::filesystem::path FixtureDir() { return QUORVEL_FIXTURE_DIR; }
inline std::filesystem::path ModelPath(const std::string& name) {
  return FixtureDir() / "models" / name;
}
inline std::filesystem::path ImagePath(const std::string& name) {
  return FixtureDir() / "images" / "pipeline" / name;
}

// A file that cannot be opened reads as empty input, so parse throws.
inline nlohmann::json ReadJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// A missing file gives an empty string, the same as an empty file.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// Creates the parent folders as needed.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  // A bare file name has no parent path, so there is no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh empty folder, removed again when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    // Nothing is cleared beforehand; two random numbers in the name keep folders apart.
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("quorvel-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Not copyable, since the first copy destroyed would delete the folder under the other.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Only joins the path; nothing is created.
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvel::test
