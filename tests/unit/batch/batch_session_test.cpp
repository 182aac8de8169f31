// A batch run loads its model once: every file after the first reuses the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "batch/batch_converter.h"
#include "pipeline/conversion_job.h"
#include "pipeline/session_cache.h"
#include "platform/text.h"
#include "support/files.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Counts the sessions created during a run over three files. The outputs are checked as well, so a
// run that skipped files could not pass with a single session.
TEST(BatchConverter, CreatesOneSessionForTheWholeRun) {
  const fs::path fixtures = QUORVEL_FIXTURE_DIR;
  test::ScratchDir scratch;
  fs::create_directories(scratch / "in");
  fs::create_directories(scratch / "out");
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    fs::copy_file(fixtures / "images" / "pipeline" / "grey.png", scratch / "in" / name);
  }
  ConversionJob job;
  BatchConverter converter(&job);
  BatchProgressInfo closing;
  // Each record overwrites the one before, so the closing record is what remains after the run.
  converter.onProgress = [&closing](const BatchProgressInfo& info) { closing = info; };
  ::testing::internal::CaptureStdout();
  // A session left in the shared cache by another test could be reused here, and the count would
  // then be 0 instead of 1.
  SharedSessionCache().Clear();
  const auto before = SharedSessionCache().Creations();
  converter.Run(WideFromPath(fixtures / "models" / "single_2d.onnx"),
                WideFromPath(scratch / "in"), WideFromPath(scratch / "out"), 0);
  // The counter is read before and after, so creations from earlier tests cancel out. The cache is
  // cleared again so that later tests do not find this session.
  const auto created = SharedSessionCache().Creations() - before;
  SharedSessionCache().Clear();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(closing.finished);
  EXPECT_EQ(closing.failed, 0);
  for (const char* name : {"a.ply", "b.ply", "c.ply"}) {
    EXPECT_TRUE(fs::exists(scratch / "out" / name)) << name;
  }
  EXPECT_EQ(created, 1u);
}

}  // namespace
}  // namespace quorvel
