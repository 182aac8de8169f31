/*
 * Checks how files are put in place: a new file either takes over the target's name completely or
 * the old state stays and an error comes back. Tables of starting states, such as a missing
 * target, a link or a folder, are set up in a fresh scratch folder for each case. Each test then
 * looks at the returned error, the contents and the sorted list of names, which also exposes
 * temporary files left behind. On Linux, a folder watch additionally records which names disappear
 * during a replacement.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/files.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

// Sorted because directory iteration has no defined order. Hidden names are listed too, which is
// what lets the tests notice leftover temporary files.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every way of replacing: the new file takes the target's place, or the old one stays there.
TEST(ReplaceFile, NewFileTakesThePlaceOrTheOldOneStays) {
  enum class Old { None, File, Link, Folder, Fifo };
  struct Case {
    const char* name;
    Old old;
    bool sourceMissing;  // the final rename fails
    std::errc error;     // what is reported; errc{} for success (any error when sourceMissing)
  } cases[] = {
      {"no old file", Old::None, false, {}},
      {"old regular file", Old::File, false, {}},
      {"final rename fails", Old::File, true, {}},
      {"folder at the target", Old::Folder, false, std::errc::is_a_directory},
#ifndef _WIN32
      {"link at the target", Old::Link, false, {}},
      {"FIFO at the target", Old::Fifo, false, std::errc::operation_not_permitted},
#endif
  };
  for (const Replacement how : {Replacement::InOneStep, Replacement::Durable}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(static_cast<int>(how)));
      ScratchDir dir;
      const fs::path target = dir / "out.dat";
      // This only picks a name and creates nothing, so in the missing-source case there is no file
      // to rename.
      const fs::path source = TemporarySibling(target, ".new-");
      if (!c.sourceMissing) WriteBytes(source, "new");
      switch (c.old) {
        case Old::None: break;
        case Old::File: WriteBytes(target, "old"); break;
        case Old::Link:
          WriteBytes(dir / "linked.dat", "linked");
          // The link's text is relative and is resolved from the link's own folder, so it points
          // at the file just written.
          fs::create_symlink("linked.dat", target);
          break;
        // The inner folder serves as a marker: if it is still there afterwards, the target was
        // neither removed nor emptied.
        case Old::Folder: fs::create_directories(target / "inside"); break;
        case Old::Fifo:
#ifndef _WIN32
          ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
#endif
          break;
      }

      const std::error_code error = ReplaceFile(source, target, how);

      if (c.sourceMissing) {
        // Which error is reported is left open here. What counts is that the old content is under
        // its name again and that no backup or temporary name remains.
        EXPECT_TRUE(error);
        EXPECT_EQ(ReadBytes(target), "old");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.dat"});
      } else if (c.error != std::errc{}) {
        // Comparing two error codes compares category and number, so the error must be in the
        // generic category.
        EXPECT_EQ(error, std::make_error_code(c.error)) << error.message();
        EXPECT_EQ(ReadBytes(source), "new");  // left to the caller
        // Works for both refused targets: the marker must exist for the folder and cannot exist
        // below a FIFO.
        EXPECT_EQ(c.old == Old::Folder, fs::is_directory(target / "inside"));
      } else {
        ASSERT_FALSE(error) << error.message();
        // symlink_status does not follow links, so this fails if the target is still a link, even
        // one that leads to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(ReadBytes(target), "new");
        std::vector<std::string> left{"out.dat"};
        if (c.old == Old::Link) {
          // The link itself is replaced; writing through it would have changed this file.
          EXPECT_EQ(ReadBytes(dir / "linked.dat"), "linked");
          left.insert(left.begin(), "linked.dat");
        }
        EXPECT_EQ(Names(dir.path()), left);
      }
    }
  }
}

#ifdef __linux__
// No step of a replacement takes the old file away from its name first: a kill at that moment
// would leave nothing there, and a second writer would fail.
TEST(ReplaceFile, TheTargetNeverStopsNamingAFile) {
  for (const Replacement how : {Replacement::InOneStep, Replacement::Durable}) {
    SCOPED_TRACE(static_cast<int>(how));
    ScratchDir dir;
    const fs::path target = dir / "out.dat";
    const fs::path source = TemporarySibling(target, ".new-");
    WriteBytes(target, "old");
    WriteBytes(source, "new");
    // Non-blocking, so that the read loop below ends with an error once the queue is empty instead
    // of waiting forever.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watches the folder, not the file, since the question is which names leave it. The watch must
    // exist before the replacement starts, as earlier events are not delivered.
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_FROM | IN_DELETE), 0);

    ASSERT_FALSE(ReplaceFile(source, target, how));

    std::vector<std::string> gone;  // names moved away or removed
    // The buffer is read as inotify_event structures, so it needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len) gone.emplace_back(event->name);
        // Events vary in length: len counts the name with its zero padding. With a len of 32 the
        // next event starts 16 + 32 = 48 bytes further on.
        p += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    // The temporary name must go exactly once, through the final rename. An entry for out.dat
    // would mean that the target had been without a file for a moment.
    EXPECT_EQ(gone, std::vector<std::string>{source.filename().string()});
    EXPECT_EQ(ReadBytes(target), "new");
  }
}
#endif

// A saved file appears whole or not at all, and a failed save leaves no hidden file behind.
TEST(WriteFileReplacing, WholeNewFileOrTheOldStateAndAReason) {
  enum class Old { None, File, Folder, NoParent };
  const struct Case {
    const char* name;
    Old old;
    bool fails;
  } cases[] = {
      {"no old file", Old::None, false},
      {"old file replaced", Old::File, false},
      {"folder at the target", Old::Folder, true},
      {"folder of the target missing", Old::NoParent, true},
  };
  // The length is given because of the zero byte inside. Together with the line break characters,
  // it shows up any handling of the data as text.
  const std::string bytes("\x89PNG\r\n\0rest", 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::path target = dir / "shot.png";
    // The old content has 27 bytes and the new 11, so writing over it without truncating would
    // leave a visible tail.
    if (c.old == Old::File) WriteBytes(target, "an older and longer picture");
    if (c.old == Old::Folder) fs::create_directories(target / "inside");
    // The missing folder must not be created on the way, which is why the list of names expected
    // below is empty.
    if (c.old == Old::NoParent) target = dir / "missing" / "shot.png";

    const std::error_code error = WriteFileReplacing(
        target, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});

    EXPECT_EQ(static_cast<bool>(error), c.fails) << error.message();
    if (!c.fails) {
      EXPECT_EQ(ReadBytes(target), bytes);
    }
    if (c.old == Old::Folder) {
      EXPECT_TRUE(fs::is_directory(target / "inside"));
    }
    // Success and failure at an existing target expect the same single name, so a temporary file
    // left beside it fails either case.
    EXPECT_EQ(Names(dir.path()), c.old == Old::NoParent ? std::vector<std::string>{}
                                                        : std::vector<std::string>{"shot.png"});
  }
}

TEST(TemporarySibling, HiddenFixedLengthNamesBesideTheTarget) {
  // A 200-character name shows that the temporary name is not built by lengthening the target's,
  // which could exceed the file system's limit on names.
  const fs::path target = fs::path("folder") / std::string(200, 'n');
  const fs::path a = TemporarySibling(target, ".ply-");
  const fs::path b = TemporarySibling(target, ".ply-");
  EXPECT_EQ(a.parent_path(), target.parent_path());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.filename().string().rfind(".ply-", 0), 0u);
  EXPECT_EQ(a.extension(), ".tmp");
  // 5 characters of prefix, 12 that vary and 4 for the extension give 21, whatever the target is
  // called.
  EXPECT_EQ(a.filename().string().size(), std::string(".ply-").size() + 12 + 4);
}

}  // namespace
}  // namespace quorvel
