/*
 * Checks that a model session is reused while its key stays the same and is replaced when the key
 * changes. The first tests drive a cache of their own with counted fake sessions, which shows
 * exactly when a session is made and released. The later ones run real conversions through a job
 * and look at the process-wide cache, comparing its creation counter with the value noted at the
 * start of the test. Since that cache outlives a test, the fixture empties it before and after
 * each one.
 */
#include "pipeline/session_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "pipeline/conversion_job.h"
#include "platform/text.h"
#include "support/files.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ImagePath;
using test::ModelPath;
using test::ReadBytes;
using test::ScratchDir;

// Stand-in sessions for the cache alone: counted, never given to ONNX Runtime.
int liveFakes = 0;
// The handle owns a heap int disguised as a session, so it must never be used as one. The deleter
// casts back to int before deleting, to match the new, and lowers the count, so liveFakes is the
// number of handles not yet released.
SessionHandle FakeSession() {
  ++liveFakes;
  return SessionHandle(reinterpret_cast<OrtSession*>(new int(0)), [](OrtSession* session) {
    --liveFakes;
    delete reinterpret_cast<int*>(session);
  });
}

TEST(SessionCache, KeepsOneSessionPerKeyAndReplacesItWhenAnyPartChanges) {
  ScratchDir scratch;
  const fs::path a = scratch / "a.onnx", b = scratch / "b.onnx";
  test::WriteBytes(a, "model a");
  test::WriteBytes(b, "model b");
  // The files are written first because the key depends on the state of the file, not just on its
  // path.
  const SessionKey base = DescribeSession(a, 0, "threads=4");
  struct Case {
    const char* change;
    SessionKey key;
    bool reused;
  } cases[] = {
      {"same model, provider and options", DescribeSession(a, 0, "threads=4"), true},
      {"another model", DescribeSession(b, 0, "threads=4"), false},
      {"another provider", DescribeSession(a, 1, "threads=4"), false},
      {"other options", DescribeSession(a, 0, "threads=8"), false},
      {"a file that cannot be examined", DescribeSession(scratch / "missing.onnx", 0, "threads=4"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // A new cache for each case starts its creation counter at zero, which is why the totals below
    // are 1 or 2.
    SessionCache cache;
    // This raw pointer does not own the session and dangles once the cache replaces it. After that
    // it must not be dereferenced.
    const OrtSession* first = cache.Acquire(base, FakeSession).get();
    const OrtSession* second = nullptr;
    {
      // Only one session is ever held: the old one is gone before the new one is made.
      second = cache.Acquire(c.key, [] {
        EXPECT_EQ(liveFakes, 0);
        return FakeSession();
      }).get();
    }
    EXPECT_EQ(cache.Creations(), c.reused ? 1u : 2u);
    // Addresses are compared only for reuse. A replacement may be allocated where the freed fake
    // was, so unequal pointers cannot be demanded; the creation count tells the cases apart.
    if (c.reused) {
      EXPECT_EQ(second, first);
    }
    EXPECT_EQ(liveFakes, 1);
  }
  EXPECT_EQ(liveFakes, 0);  // each cache released its session
}

TEST(SessionCache, AFailedCreationLeavesNothingBehind) {
  ScratchDir scratch;
  test::WriteBytes(scratch / "m.onnx", "model");
  const SessionKey good = DescribeSession(scratch / "m.onnx", 0, "");
  SessionCache cache;
  cache.Acquire(good, FakeSession);
  const SessionKey other = DescribeSession(scratch / "m.onnx", 0, "other");
  // The old session is released before the factory runs, so when the factory throws there is
  // nothing to go back to and the cache ends up empty.
  EXPECT_THROW(cache.Acquire(other, []() -> SessionHandle { throw std::runtime_error("bad"); }),
               std::runtime_error);
  EXPECT_FALSE(cache.Holds());
  EXPECT_EQ(liveFakes, 0);
  // Only a factory that returns is counted, so the failed attempt leaves the number at 1.
  EXPECT_EQ(cache.Creations(), 1u);
  // The failed key is not remembered: asking again tries again.
  cache.Acquire(other, FakeSession);
  EXPECT_EQ(cache.Creations(), 2u);
}

// Conversions through the job and the cache RunInference uses.
class SessionReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    SharedSessionCache().Clear();
    // Clear drops the session but does not reset the counter, so each test measures from this
    // starting value.
    start_ = SharedSessionCache().Creations();
  }
  void TearDown() override {
    SharedSessionCache().Clear();
    ::testing::internal::GetCapturedStdout();
  }
  // Sessions made since SetUp, including any that have been replaced or cleared since.
  uint64_t Created() const { return SharedSessionCache().Creations() - start_; }
  // Runs one conversion to its end on the calling thread. Picture and scale argument are fixed, so
  // sessions can differ only through the model file and the provider.
  bool Convert(const fs::path& model, const fs::path& output, int32_t provider = 0) {
    return job_.Run(WideFromPath(model), WideFromPath(ImagePath("grey.png")),
                    WideFromPath(output), 1.0f, provider).ok();
  }

  ConversionJob job_;
  ScratchDir scratch_;
  uint64_t start_ = 0;
};

TEST_F(SessionReuse, ConversionsWithTheSameModelShareOneSession) {
  const fs::path model = ModelPath("single_3d.onnx");
  ASSERT_TRUE(Convert(model, scratch_ / "1.ply"));
  ASSERT_TRUE(Convert(model, scratch_ / "2.ply"));
  // 0, 2 and -1 all select the CPU and so the same session.
  ASSERT_TRUE(Convert(model, scratch_ / "3.ply", 2));
  ASSERT_TRUE(Convert(model, scratch_ / "4.ply", -1));
  EXPECT_EQ(Created(), 1u);
  // A session made afresh gives the same file as a reused one.
  SharedSessionCache().Clear();
  ASSERT_TRUE(Convert(model, scratch_ / "fresh.ply"));
  EXPECT_EQ(Created(), 2u);
  const std::string fresh = ReadBytes(scratch_ / "fresh.ply");
  // Without this check, five empty files would compare equal and the loop below would prove
  // nothing.
  EXPECT_FALSE(fresh.empty());
  for (const char* name : {"1.ply", "2.ply", "3.ply", "4.ply"}) {
    EXPECT_TRUE(ReadBytes(scratch_ / name) == fresh) << name;
  }
}

TEST_F(SessionReuse, StartedConversionsShareOneSession) {
  const fs::path model = ModelPath("single_3d.onnx");
  for (const char* name : {"a.ply", "b.ply"}) {
    bool ok = false;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Called on the worker thread, so the mutex guards both flags, and ok is set before finished
    // lets the test go on.
    job_.onComplete = [&](const ConversionResult& result) {
      std::lock_guard lock(mutex);
      ok = result.ok();
      finished = true;
      done.notify_all();
    };
    // The completion report comes from inside the worker, just before it clears busy.
    job_.Wait();
    ASSERT_TRUE(job_.Start(WideFromPath(model), WideFromPath(ImagePath("grey.png")),
                           WideFromPath(scratch_ / name), 1.0f, 0));
    std::unique_lock lock(mutex);
    // The predicate covers a conversion that reports before this line is reached: finished is then
    // already true and the wait returns at once.
    done.wait(lock, [&] { return finished; });
    EXPECT_TRUE(ok) << name;
  }
  // The last worker must have ended before TearDown clears the shared cache and the fixture's
  // members are destroyed.
  job_.Wait();
  EXPECT_EQ(Created(), 1u);
}

TEST_F(SessionReuse, AnotherOrChangedModelFileGetsANewSession) {
  const fs::path model = scratch_ / "model.onnx";
  fs::copy_file(ModelPath("single_3d.onnx"), model);
  ASSERT_TRUE(Convert(model, scratch_ / "1.ply"));
  ASSERT_TRUE(Convert(ModelPath("five.onnx"), scratch_ / "2.ply"));
  EXPECT_EQ(Created(), 2u);
  ASSERT_TRUE(Convert(model, scratch_ / "3.ply"));
  // Going back to the first model costs a third session, because the cache kept only the one for
  // five.onnx.
  EXPECT_EQ(Created(), 3u);
  // Rewritten in place with another model of the very same size: only the time tells.
  const std::string replacement = ReadBytes(ModelPath("single_swapped.onnx"));
  // Equal sizes are a precondition: otherwise the size alone could change the key and the time
  // would go untested.
  ASSERT_EQ(replacement.size(), fs::file_size(model));
  const auto before = fs::last_write_time(model);
  test::WriteBytes(model, replacement);
  // Sets the time explicitly, since a quick rewrite can fall within the resolution of the file
  // system's clock and keep the old time.
  fs::last_write_time(model, before + std::chrono::seconds(1));
  ASSERT_TRUE(Convert(model, scratch_ / "4.ply"));
  EXPECT_EQ(Created(), 4u);
  ASSERT_TRUE(Convert(model, scratch_ / "5.ply"));
  // The changed file's key is stable, so the second conversion reuses the session made for the
  // first.
  EXPECT_EQ(Created(), 4u);
}

TEST_F(SessionReuse, AModelThatFailsToLoadLeavesNoSession) {
  ASSERT_TRUE(Convert(ModelPath("single_3d.onnx"), scratch_ / "1.ply"));
  const fs::path broken = scratch_ / "broken.onnx";
  test::WriteBytes(broken, "not a model");
  EXPECT_FALSE(Convert(broken, scratch_ / "2.ply"));
  // The working session was given up before the load was tried, so a failed load leaves the cache
  // empty instead of still holding the earlier model.
  EXPECT_FALSE(SharedSessionCache().Holds());
  EXPECT_FALSE(Convert(scratch_ / "missing.onnx", scratch_ / "3.ply"));
  EXPECT_FALSE(SharedSessionCache().Holds());
  // Neither failed load counts as a creation.
  EXPECT_EQ(Created(), 1u);
  ASSERT_TRUE(Convert(ModelPath("single_3d.onnx"), scratch_ / "4.ply"));
  EXPECT_EQ(Created(), 2u);
}

}  // namespace
}  // namespace quorvel
