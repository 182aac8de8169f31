/*
 * Checks the batch command by running the tool on a folder of images and comparing its exit code,
 * its standard error text and the file names left in the output folder. The fixture gives each
 * test fresh input and output folders, with one picture in place as a.png, and removes them
 * afterwards. Batch builds the usual command from the fixture's paths and model, so a test changes
 * those first and then calls it; the argument error test calls RunCli itself. Names returns a set,
 * which makes the comparisons independent of directory order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using quorvel::test::RunCli;

const fs::path kFixtures = QUORVEL_FIXTURE_DIR;

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class CliBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders. A
    // crashed run may have left a folder under a reused id, so it is cleared before use.
    root_ = fs::temp_directory_path() / ("quorvel-cli-batch-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(in_ = root_ / "in");
    fs::create_directories(out_ = root_ / "out");
    fs::copy_file(kFixtures / "images" / "pipeline" / "grey.png", in_ / "a.png");
  }
  void TearDown() override { fs::remove_all(root_); }

  // model_ is read at the time of the call, so a test can assign another model first. The extra
  // options go at the end of the command.
  quorvel::test::CliResult Batch(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"batch",        "--model",      model_.string(),
                                  "--input-dir",  in_.string(),   "--output-dir",
                                  out_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args);
  }

  fs::path root_, in_, out_;
  fs::path model_ = kFixtures / "models" / "single_2d.onnx";
};

TEST_F(CliBatch, ConvertsEveryImageAndReportsFailures) {
  auto r = Batch();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Processing 1 / 1: a.png\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Batch conversion complete! 1 converted, 0 failed.\n"), std::string::npos);
  EXPECT_EQ(Names(out_), (std::set<std::string>{"a.ply"}));

  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // next run.
  std::ofstream(in_ / "broken.jpg") << "not a picture";
  // With a.ply still there the second run would meet a conflict and cancel with exit code 2
  // instead of reaching the broken file.
  fs::remove(out_ / "a.ply");
  r = Batch();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("Batch conversion complete! 1 converted, 1 failed.\n"), std::string::npos)
      << r.err;
  // The failed file is named, with the reason.
  EXPECT_NE(r.err.find("Failed: broken.jpg: stb_image failed to load ("), std::string::npos)
      << r.err;
}

TEST_F(CliBatch, NamesThatAreNotUtf8KeepTheirBytes) {
  const std::string stem = "b\xff\xfe";
  fs::rename(in_ / "a.png", in_ / (stem + ".png"));
  const auto r = Batch();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Processing 1 / 1: " + stem + ".png\n"), std::string::npos) << r.err;
  EXPECT_EQ(Names(out_), (std::set<std::string>{stem + ".ply"}));
}

TEST_F(CliBatch, ExistingOutputsFollowTheConflictOption) {
  std::ofstream(out_ / "a.ply") << "old";
  struct Case {
    std::vector<std::string> extra;
    int exitCode;
    std::set<std::string> outputs;
  } cases[] = {
      {{}, 2, {"a.ply"}},  // no terminal to ask: cancelled
      {{"--on-conflict", "cancel"}, 2, {"a.ply"}},
      {{"--on-conflict", "rename"}, 0, {"a.ply", "a(1).ply"}},
      {{"--on-conflict", "overwrite"}, 0, {"a.ply", "a(1).ply"}},
  };
  // The rows share one output folder and depend on their order: the rename run adds a(1).ply,
  // which the overwrite row then expects to find still there.
  for (const auto& c : cases) {
    const auto r = Batch(c.extra);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(Names(out_), c.outputs);
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("Batch conversion cancelled."), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Processing"), std::string::npos);
    }
  }
  std::ifstream in(out_ / "a.ply", std::ios::binary);
  std::string head(3, '\0');
  in.read(head.data(), 3);
  EXPECT_EQ(head, "ply");  // overwritten by the last run
}

// A model ONNX Runtime accepts as a file but that does not fit fails every image the same way:
// the run says so once and stops, instead of repeating it per file and calling that complete.
TEST_F(CliBatch, AModelThatCannotRunStopsTheBatchWithOneError) {
  fs::copy_file(in_ / "a.png", in_ / "b.png");
  model_ = kFixtures / "models" / "bad_input.onnx";
  const auto r = Batch();
  EXPECT_EQ(r.exitCode, 1);
  // The whole text is compared, so a line for b.png or a closing summary would fail the test.
  EXPECT_EQ(r.err, "Processing 1 / 2: a.png\nError: Unexpected model input: pixels\n");
  EXPECT_TRUE(Names(out_).empty());
}

TEST_F(CliBatch, UsageAndScanErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"batch", "--model", "m", "--input-dir", (root_ / "missing").string(), "--output-dir",
        out_.string()},
       "Error: Failed to scan input directory.\n  " + (root_ / "missing").string() +
           ": No such file or directory\n"},
      {{"batch", "--model", "m", "--output-dir", out_.string()},
       "Error: batch needs --input-dir (see quorvel-cli --help)\n"},
      {{"batch", "--model", "m", "--input-dir", in_.string(), "--output-dir", out_.string(),
        "--on-conflict", "skip"},
       "Error: --on-conflict must be overwrite, rename or cancel, not skip\n"},
      {{"batch", "--model", "m", "--input-dir", in_.string(), "--output-dir", out_.string(),
        "--provider", "gpu"},
       "Error: --provider must be cpu or cuda, not gpu\n"},
  };
  for (const auto& c : cases) {
    // The model m need not exist: these errors must be reported ahead of anything about the model.
    const auto r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(Names(out_).empty());
}

}  // namespace
