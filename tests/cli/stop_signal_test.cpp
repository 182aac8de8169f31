// quorvel-cli convert and batch stopped by SIGINT / SIGTERM while the model runs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/files.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ImagePath;
using test::ModelPath;
using test::RunCli;
using test::ScratchDir;

// Names come in the iterator's unspecified order, so compare the result directly only when at most
// one entry is expected. A missing folder throws instead of giving an empty list.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Runs the command on the slow model (minutes of work) and sends the signal once standard error
// shows `when`.
test::CliResult RunAndSignal(std::vector<std::string> args, const char* when, int signal) {
  // `sofar.err` still holds the matched text if the callback runs again, so without this flag the
  // signal could be sent more than once.
  bool sent = false;
  return RunCli(args, "", [&](pid_t pid, const test::CliResult& sofar) {
    if (!sent && sofar.err.find(when) != std::string::npos) {
      sent = true;
      kill(pid, signal);
    }
  });
}

TEST(CliStopSignal, ConvertAndBatchStopWithTheSignalsStatusAndLeaveNoFile) {
  const struct {
    const char* command;
    int signal;
    // The status is 128 plus the signal number, as shells report it: SIGINT is 2, giving 130, and
    // SIGTERM is 15, giving 143.
    int status;
  } cases[] = {
      {"convert", SIGINT, 130},
      {"convert", SIGTERM, 143},
      {"batch", SIGINT, 130},
      {"batch", SIGTERM, 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.signal));
    ScratchDir dir;
    const fs::path out = dir / "out";
    const std::string model = ModelPath("slow.onnx").string();
    test::CliResult result;
    if (std::string(c.command) == "convert") {
      // The output path already holds a file, so the checks below catch a cancelled run that
      // overwrites or removes it as well as one that leaves a partial file beside it.
      test::WriteBytes(out / "kept.ply", "the earlier result");
      result = RunAndSignal({"convert", "--model", model, "--input",
                             ImagePath("orient_1.jpg").string(), "--output",
                             (out / "kept.ply").string()},
                            "Running ONNX inference", c.signal);
      EXPECT_EQ(test::ReadBytes(out / "kept.ply"), "the earlier result");
      EXPECT_EQ(Listing(out), std::vector<std::string>{"kept.ply"});  // no temporary left
      EXPECT_NE(result.err.find("Cancelled: no output file was written."), std::string::npos)
          << result.err;
    } else {
      // Batch refuses an output folder that does not exist, and the listing below needs one too.
      fs::create_directories(out);
      // Two inputs make the progress text read "1 / 2". The signal arrives during the first, so
      // the summary counts neither as converted nor as failed.
      test::WriteBytes(dir / "in" / "a.jpg", test::ReadBytes(ImagePath("orient_1.jpg")));
      test::WriteBytes(dir / "in" / "b.jpg", test::ReadBytes(ImagePath("orient_1.jpg")));
      result = RunAndSignal({"batch", "--model", model, "--input-dir", (dir / "in").string(),
                             "--output-dir", out.string()},
                            "Processing 1 / 2", c.signal);
      EXPECT_TRUE(Listing(out).empty());
      EXPECT_NE(result.err.find("Batch conversion cancelled. 0 converted, 0 failed."),
                std::string::npos)
          << result.err;
    }
    EXPECT_EQ(result.exitCode, c.status) << result.err;
  }
}

}  // namespace
}  // namespace quorvel
