// What every quorvel-cli command shares: its own --help, the checks made before the model is
// loaded, and what it writes on a terminal and elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/files.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::ImagePath;
using test::ModelPath;
using test::RunCli;
using test::RunProcess;
using test::ScratchDir;
using test::WriteBytes;

TEST(CliUsage, EveryCommandPrintsItsOwnUsage) {
  for (const std::string command : {"convert", "batch", "download", "providers"}) {
    // Wherever the flag stands, and whatever else is (not) given: nothing else runs.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{command, "--help"}, {command, "-h"},
          {command, "--model", "missing.onnx", "-h"}}) {
      SCOPED_TRACE(args.back() + " " + command);
      const CliResult r = RunCli(args);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out.rfind("Usage: quorvel-cli " + command, 0), 0u) << r.out;
      EXPECT_EQ(r.out.find("Commands:"), std::string::npos) << "the whole tool's help";
      EXPECT_EQ(r.err, "");
    }
  }
}

// Each mistake is one line naming the cause and the fix, found before the model is loaded:
// with the large or the slow model, no stage text past the checks and no trace line (the
// session's own come first) is written.
TEST(CliUsage, MistakesAreFoundBeforeTheModelRuns) {
  ScratchDir dir;
  WriteBytes(dir / "page.onnx", "<html><body>Not found</body></html>");
  WriteBytes(dir / "note.jpg", "not a picture\n");
  const std::string large = ModelPath("large.onnx").string();
  const std::string slow = ModelPath("slow.onnx").string();  // minutes of work once it runs
  const std::string photo = ImagePath("orient_1.jpg").string();
  const std::string missing = (dir / "missing.onnx").string();
  fs::create_directories(dir / "in");
  fs::copy_file(ImagePath("grey.png"), dir / "in" / "a.png");
  const std::string in = (dir / "in").string();
  fs::create_directories(dir / "notes");
  fs::copy_file(dir / "note.jpg", dir / "notes" / "note.jpg");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the whole of standard error
  } cases[] = {
      {{"convert", "--model", missing, "--input", photo, "--output", (dir / "a.ply").string()},
       "Error: model not found: " + missing + " \u2014 download it with `quorvel-cli download`\n"},
      {{"convert", "--model", (dir / "page.onnx").string(), "--input", photo, "--output",
        (dir / "a.ply").string()},
       "Error: not an ONNX model: " + (dir / "page.onnx").string() +
           " \u2014 give the .onnx model file or download it with `quorvel-cli download`\n"},
      {{"convert", "--model", large, "--input", photo, "--output", "/proc/a.ply"},
       "..."},  // no file can be made in /proc, not even by an administrator
      {{"convert", "--model", slow, "--input", (dir / "none.jpg").string(), "--output",
        (dir / "a.ply").string()},
       "Error: image not found: " + (dir / "none.jpg").string() +
           " \u2014 check the path given to --input\n"},
      {{"convert", "--model", slow, "--input", in, "--output", (dir / "a.ply").string()},
       "Error: the input is a folder, not an image: " + in +
           " \u2014 give an image file, or convert the folder with `quorvel-cli batch`\n"},
      {{"convert", "--model", slow, "--input", (dir / "note.jpg").string(), "--output",
        (dir / "a.ply").string()},
       "Error: not an image that can be read: " + (dir / "note.jpg").string() +
           " (unknown image type) \u2014 give a JPEG, PNG or BMP picture\n"},
      {{"convert", "--model", slow, "--input", ImagePath("orient_6.tif").string(), "--output",
        (dir / "a.ply").string()},
       "Error: not an image that can be read: " + ImagePath("orient_6.tif").string() +
           " (unknown image type) \u2014 give a JPEG, PNG or BMP picture\n"},
      {{"batch", "--model", missing, "--input-dir", in, "--output-dir", (dir / "out").string()},
       "Error: output folder not found: " + (dir / "out").string() +
           " \u2014 create it or choose another one\n"},
      {{"batch", "--model", missing, "--input-dir", in, "--output-dir", dir.path().string()},
       "Error: model not found: " + missing + " \u2014 download it with `quorvel-cli download`\n"},
      {{"batch", "--model", large, "--input-dir", in, "--output-dir", "/proc"}, "..."},
      // Each file's image is read before the model is loaded for it.
      {{"batch", "--model", slow, "--input-dir", (dir / "notes").string(), "--output-dir",
        dir.path().string()},
       "Processing 1 / 1: note.jpg\nFailed: note.jpg: stb_image failed to load (unknown image "
       "type)\nBatch conversion complete! 0 converted, 1 failed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[6]);
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    if (c.error == "...") {
      EXPECT_EQ(r.err.rfind("Error: cannot write to the output folder: /proc (", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(") \u2014 choose another folder or check its permissions\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.error);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "a.ply"));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// On a terminal (a pseudo-terminal made by script(1), standard output and error both on it)
// the default is the stage texts and the result; the trace needs --verbose; --quiet writes
// nothing. On a pipe the trace stays, as scripts expect.
TEST(CliUsage, TerminalsGetProgressAndResultPipesKeepTheTrace) {
  ScratchDir dir;
  const std::string out = (dir / "a.ply").string();
  const std::vector<std::string> convert = {QUORVEL_CLI, "convert", "--model",
                                            ModelPath("single_3d.onnx").string(), "--input",
                                            ImagePath("orient_1.jpg").string(), "--output", out};
  auto onTerminal = [&](const std::string& flag) {
    std::string command;
    for (const auto& a : convert) command += "'" + a + "' ";
    command += flag;
    return RunProcess({"script", "-qefc", command, "/dev/null"});
  };
  struct Case {
    std::string flag;
    bool trace, stages, result;
  } cases[] = {
      {"", false, true, true},
      {"--verbose", true, true, true},
      {"--quiet", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("terminal " + c.flag);
    fs::remove(out);
    const CliResult r = onTerminal(c.flag);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(" - INFO - ") != std::string::npos, c.trace) << r.out;
    EXPECT_EQ(r.out.find("Saving PLY\u2026") != std::string::npos, c.stages) << r.out;
    EXPECT_EQ(r.out.find("Saved " + out) != std::string::npos, c.result) << r.out;
    if (!c.trace && !c.stages) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::exists(out));
  }
  for (const std::string flag : {"", "--verbose"}) {
    SCOPED_TRACE("pipe " + flag);
    std::vector<std::string> args = convert;
    if (!flag.empty()) args.push_back(flag);
    const CliResult r = RunProcess(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(" - INFO - "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Saved " + out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Saving PLY\u2026"), std::string::npos) << r.err;
  }
  std::vector<std::string> quiet = convert;
  quiet.push_back("--quiet");
  const CliResult r = RunProcess(quiet);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  quiet.push_back("--verbose");
  EXPECT_EQ(RunProcess(quiet).exitCode, 1);
}

}  // namespace
}  // namespace quorvel
