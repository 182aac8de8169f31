// The order of the file system calls of a settings save, seen by standing in for fsync and
// rename in this test program: the new file's data reaches the disk before the rename puts it
// in place of the old record, and the folder's entry after.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings.h"
#include "support/env.h"
#include "support/files.h"

namespace {

std::vector<std::string>* recorded = nullptr;

std::string NameOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target);
  return n > 0 ? std::filesystem::path(std::string(target, static_cast<size_t>(n))).filename().string()
               : "?";
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  if (recorded) recorded->push_back("fsync " + NameOfDescriptor(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real =
      reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (recorded) {
    recorded->push_back("rename " + std::filesystem::path(from).filename().string() + " " +
                        std::filesystem::path(to).filename().string());
  }
  return real(from, to);
}

namespace quorvel {
namespace {

TEST(SettingsSave, DataIsOnTheDiskBeforeTheRenameAndTheFolderAfter) {
  test::ScratchDir scratch;
  test::ScopedEnv env;
  env.Set("XDG_CONFIG_HOME", (scratch.path() / "config").string());
  test::WriteBytes(scratch.path() / "config" / "Quorvel" / "settings.json", "{}");
  AppSettings settings;
  settings.stereoMode = 3;

  std::vector<std::string> calls;
  recorded = &calls;
  const bool saved = settings.Save();
  recorded = nullptr;

  ASSERT_TRUE(saved);
  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  const std::string temp = calls[0].substr(std::string("fsync ").size());
  EXPECT_EQ(temp.rfind("settings.json.", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1], "rename " + temp + " settings.json");
  EXPECT_EQ(calls[2], "fsync Quorvel");
}

}  // namespace
}  // namespace quorvel
