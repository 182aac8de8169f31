/*
 * Checks that converting with the cached model copy gives the same PLY bytes as converting with
 * the original, and that a damaged or outdated copy is replaced. The fixture works on its own
 * model file in a scratch folder, so tests can cut, touch and remove files freely. The cache
 * counters run on through the process, so they are compared with a snapshot taken just before. A
 * separate test covers the run time estimates, their file and the remaining seconds.
 */
#include "pipeline/model_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/conversion_job.h"
#include "pipeline/run_timings.h"
#include "pipeline/session_cache.h"
#include "platform/text.h"
#include "support/files.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ImagePath;
using test::ModelPath;
using test::ReadBytes;
using test::ScratchDir;

// The copies in the cache folder (unfinished ones left out).
std::vector<fs::path> Copies() {
  std::vector<fs::path> copies;
  std::error_code ec;
  // With the error_code form a cache folder that does not exist yet gives an empty list instead of
  // an exception.
  for (fs::directory_iterator it(ModelCacheFolder(), ec), end; !ec && it != end; ++it) {
    if (!it->path().filename().string().starts_with(".")) copies.push_back(it->path());
  }
  return copies;
}

class ModelCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first conversion, so that what is cached under XDG_CACHE_HOME lands in the
    // scratch folder.
    setenv("XDG_CACHE_HOME", (scratch_ / "cache").c_str(), 1);
    model_ = scratch_ / "models" / "m.onnx";
    test::WriteBytes(model_, ReadBytes(ModelPath("demo.onnx")));
  }
  // Runs after a failed ASSERT as well. The switch and the shared sessions would otherwise carry
  // over into later tests; the sessions are dropped before scratch_ is destroyed.
  void TearDown() override {
    SetModelCacheEnabled(true);
    SharedSessionCache().Clear();
  }
  // One conversion with a session made afresh; the PLY file's bytes.
  std::string Convert() {
    // Without this a session kept from the last call could serve the run, and neither the copy nor
    // the counters would come into play.
    SharedSessionCache().Clear();
    ConversionJob job;
    const fs::path out = scratch_ / "out.ply";
    EXPECT_TRUE(job.Run(WideFromPath(model_), WideFromPath(ImagePath("orient_1.jpg")),
                        WideFromPath(out), 1.0f, 0));
    return ReadBytes(out);
  }

  ScratchDir scratch_;
  fs::path model_;
};

TEST_F(ModelCacheTest, TheCopyGivesTheSameFileAndADamagedOrStaleOneIsMadeAgain) {
  SetModelCacheEnabled(false);
  const std::string original = Convert();
  EXPECT_TRUE(Copies().empty());
  SetModelCacheEnabled(true);

  const ModelCacheCounts start = GetModelCacheCounts();
  EXPECT_EQ(Convert(), original);  // made from the original, the copy written beside
  ASSERT_EQ(Copies().size(), 1u);
  EXPECT_EQ(GetModelCacheCounts().copiesPlaced, start.copiesPlaced + 1);
  EXPECT_EQ(Convert(), original);  // made from the copy
  EXPECT_EQ(GetModelCacheCounts().loadsFromCopy, start.loadsFromCopy + 1);

  // A cut data file, a cut graph, the model rewritten: each is noticed, the original used and a
  // new copy placed.
  const struct {
    const char* what;
    std::function<void(const fs::path& copy)> damage;
  } cases[] = {
      {"cut data", [](const fs::path& copy) { fs::resize_file(copy / "model.onnx.data", 10); }},
      {"cut graph", [](const fs::path& copy) { fs::resize_file(copy / "model.onnx", 10); }},
      {"model rewritten",
       [this](const fs::path&) {
         // Only the modification time moves, the content stays: that alone must make the copy
         // stale.
         fs::last_write_time(model_, fs::last_write_time(model_) + std::chrono::seconds(5));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path before = Copies().at(0);
    c.damage(before);
    const ModelCacheCounts counts = GetModelCacheCounts();
    // Each case converts twice. The first run must pass over the old copy (loadsFromCopy
    // unchanged) and place a new one; the second must load from it. One copy in the folder shows
    // that the old one was replaced, not joined.
    EXPECT_EQ(Convert(), original);
    EXPECT_EQ(GetModelCacheCounts().loadsFromCopy, counts.loadsFromCopy);
    EXPECT_EQ(GetModelCacheCounts().copiesPlaced, counts.copiesPlaced + 1);
    ASSERT_EQ(Copies().size(), 1u);
    EXPECT_EQ(Convert(), original);
    EXPECT_EQ(GetModelCacheCounts().loadsFromCopy, counts.loadsFromCopy + 1);
  }

  // The model gone: its copy goes at the next look into the cache.
  fs::remove(model_);
  // Another model is enough, since the lookup itself clears out the orphaned copy. Its own write
  // folder is discarded at once so that it cannot count as a copy.
  const ModelSource other = FindModelSource(ModelPath("single_3d.onnx"), "runtime");
  DiscardModelCopy(other.writeFolder);
  EXPECT_TRUE(Copies().empty());
}

TEST(RunTimings, MedianOfTheLastRunsPerModelKeptInTheFile) {
  ScratchDir scratch;
  const fs::path file = scratch / "run_times.json";
  const std::wstring a = WideFromPath(ModelPath("single_3d.onnx"));
  const std::wstring b = WideFromPath(ModelPath("five.onnx"));
  {
    RunTimings timings(file);
    EXPECT_FALSE(timings.ExpectedSeconds(a, 0));
    // By value the middle one is 20, by order of recording it would be 30.
    for (double s : {10.0, 30.0, 20.0}) timings.Record(a, 0, s);
    timings.Record(a, 1, 99.0);
  }
  RunTimings timings(file);  // a later program start
  EXPECT_EQ(timings.ExpectedSeconds(a, 0), 20.0);
  EXPECT_EQ(timings.ExpectedSeconds(a, 1), 99.0);
  EXPECT_FALSE(timings.ExpectedSeconds(b, 0));
  for (double s : {1.0, 1.0, 1.0, 1.0, 1.0}) timings.Record(a, 0, s);  // only the last five count
  EXPECT_EQ(timings.ExpectedSeconds(a, 0), 1.0);

  test::WriteBytes(file, "{\"broken");  // a damaged file is started afresh
  // The same object is still in use, so this shows that the estimate follows the file and not
  // values remembered from before.
  EXPECT_FALSE(timings.ExpectedSeconds(a, 0));
  timings.Record(a, 0, 5.0);
  EXPECT_EQ(timings.ExpectedSeconds(a, 0), 5.0);

  // 60 - 10.2 = 49.8 seconds left show as 50. With only 0.5 left, or the estimate overrun, no
  // number is given.
  const struct {
    std::optional<double> expected;
    double elapsed;
    std::optional<int> left;
  } cases[] = {{std::nullopt, 0, std::nullopt}, {60.0, 0, 60}, {60.0, 59.5, std::nullopt},
               {60.0, 80, std::nullopt}, {60.0, 10.2, 50}};
  for (const auto& c : cases) EXPECT_EQ(RemainingSeconds(c.expected, c.elapsed), c.left);
}

}  // namespace
}  // namespace quorvel
