/*
 * Plants each kind of file-system object at one path and checks what PartialFile's Reopen and
 * Create do with it, then feeds TransferWatch timed byte counts and checks when it reports a
 * stall. The fixture gives the file test a scratch folder that is emptied before and after. A
 * neighbouring victim file is the witness there: its bytes must be the same after both calls,
 * whichever object stood at the path. The stall test passes its own time points, so it needs no
 * sleeping.
 */
#include "platform/partial_file.h"
#include "platform/transfer_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/files.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

class PartialFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / "quorvel-partial-file-test";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Whatever is at the name already, Create refuses it and Reopen takes only a plain file with
// one name; what was there stays as it was, and nothing waits on a FIFO.
TEST_F(PartialFileTest, NeverWritesThroughWhatIsAtItsName) {
  const fs::path victim = dir_ / "victim";
  enum class What { Nothing, File, Link, DanglingLink, Fifo, Folder, HardLink };
  struct Case {
    const char* what;
    What plant;
    bool creates;
    bool reopens;
  } cases[] = {
      {"nothing", What::Nothing, true, false},
      {"a file", What::File, false, true},
      {"a link to a file", What::Link, false, false},
      {"a dangling link", What::DanglingLink, false, false},
      {"a FIFO", What::Fifo, false, false},
      {"a folder", What::Folder, false, false},
      {"a second name of a file", What::HardLink, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(victim, "precious");
    const fs::path at = dir_ / "m.onnx.0123456789ab.tmp";
    std::error_code planted;
    switch (c.plant) {
      case What::Nothing: break;
      case What::File: WriteBytes(at, "kept part"); break;
      case What::Link: fs::create_symlink(victim, at, planted); break;
      case What::DanglingLink: fs::create_symlink(dir_ / "missing", at, planted); break;
      case What::Fifo:
#ifdef _WIN32
        planted = std::make_error_code(std::errc::not_supported);
#else
        if (::mkfifo(at.c_str(), 0600) != 0) planted = std::make_error_code(std::errc::io_error);
#endif
        break;
      case What::Folder: fs::create_directory(at); break;
      case What::HardLink: fs::create_hard_link(victim, at, planted); break;
    }
#ifdef _WIN32
    if (planted) continue;  // no FIFOs here, and links may need a privilege
#else
    ASSERT_FALSE(planted) << planted.message();
#endif
    // Reopen goes before Create because Create adds a file in the "nothing" case, and Reopen would
    // then find one. A result that tests true means failure, hence the negation on both calls.
    PartialFile reopened;
    EXPECT_EQ(!reopened.Reopen(at), c.reopens);
    if (reopened.IsOpen()) {
      // "kept part" is 9 bytes long. Cutting it to 4 leaves "kept", and appending 5 more gives
      // "kept more", so Append has to continue at the new end and not at the old one.
      EXPECT_EQ(reopened.Size(), 9u);
      char first[4] = {};
      EXPECT_EQ(reopened.ReadAt(0, first, 4), 4u);
      EXPECT_EQ(std::string(first, 4), "kept");
      EXPECT_FALSE(reopened.Truncate(4));
      EXPECT_FALSE(reopened.Append(" more", 5));
      EXPECT_FALSE(reopened.Close());
      EXPECT_EQ(ReadBytes(at), "kept more");
    }
    PartialFile created;
    EXPECT_EQ(!created.Create(at), c.creates);
    created.Close();
    EXPECT_EQ(ReadBytes(victim), "precious");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    // Clears the path for the next case. On a link this removes the link itself, not the victim it
    // points to.
    fs::remove_all(at);
  }
}

TEST(TransferWatchTest, StallsBelowTheFloorOverAWindow) {
  using Clock = TransferWatch::Clock;
  using std::chrono::milliseconds;
  const Clock::time_point t0{};
  struct Sample {
    int ms;
    std::uint64_t bytes;
    bool stalled;
  };
  // In the third case the count has stood at 5000 for 1100 ms by the last sample, longer than the
  // window, so the good start no longer helps. In the fourth, 90 bytes after 1200 ms are fewer
  // than the 100 a window needs.
  struct Case {
    const char* what;
    std::vector<Sample> samples;
  } cases[] = {
      // window 1 s, floor 100 bytes a second: 100 bytes in every second
      {"nothing in the first window is given time",
       {{500, 0, false}, {999, 0, false}, {1000, 0, true}}},
      {"steady above the floor", {{500, 60, false}, {1000, 120, false}, {1500, 230, false},
                                  {2000, 330, false}}},
      {"stops after a good start", {{500, 5000, false}, {1400, 5000, false}, {1600, 5000, true}}},
      {"a trickle below the floor", {{400, 30, false}, {800, 60, false}, {1200, 90, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferWatch watch(milliseconds(1000), 100, t0);
    for (const Sample& s : c.samples) {
      SCOPED_TRACE(s.ms);
      EXPECT_EQ(watch.Stalled(t0 + milliseconds(s.ms), s.bytes), s.stalled);
    }
  }
}

}  // namespace
}  // namespace quorvel
