// quorvel-cli convert, end to end on the generated models and pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/files.h"
#include "support/ply_file.h"

namespace quorvel {
namespace {

using test::CliResult;
using test::ImagePath;
using test::ModelPath;
using test::ReadJson;
using test::ReadPly;
using test::RunCli;
using test::RunProcess;
using test::ScratchDir;

// Model and image are fixture names, resolved here to full paths, while the output path is used as
// given. Extra options follow the required ones.
CliResult Convert(const std::string& model, const std::string& image,
                  const std::filesystem::path& output, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"convert", "--model", ModelPath(model).string(), "--input",
                                   ImagePath(image).string(), "--output", output.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunCli(args);
}

// Encodes a linear colour value as sRGB, then centres and scales it the way the PLY stores colour.
// Linear 1.0 encodes to 1.0 and gives 0.5 / 0.28209478, about 1.772; linear 0 gives the same
// number negated.
float FdcOf(float linear) {
  const float srgb =
      linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 0.41666666f) - 0.055f;
  return (srgb - 0.5f) / 0.28209478f;
}

// Checks the file against the fixture Gaussians as seen through a 640 x 480 upright picture:
// positions stretched by (0.5, 0.375), scales stretched and sorted, colours from the cells.
void ExpectConvertedFixture(const std::filesystem::path& path) {
  const auto g = ReadJson(ModelPath("gaussians.json"));
  const auto cells = ReadJson(ImagePath("cells.json"));
  const auto ply = ReadPly(path);
  // A fatal failure leaves this function but not the caller's loop, which goes on to its next
  // model or orientation. It also keeps the indexing below within the fixture's arrays.
  ASSERT_EQ(ply.vertices.size(), g["pixels"].size());
  EXPECT_EQ(ply.imageSize[0], 640u);
  EXPECT_EQ(ply.imageSize[1], 480u);
  EXPECT_EQ(ply.intrinsic[0], 640.0f);
  // In a 3 x 3 matrix stored by rows, index 0 is the focal length, and indices 2 and 5 are the
  // centre of the picture: 640 / 2 and 480 / 2.
  EXPECT_EQ(ply.intrinsic[2], 320.0f);
  EXPECT_EQ(ply.intrinsic[5], 240.0f);
  // The first two factors equal half the picture size over the focal length checked above: 320 /
  // 640 = 0.5 and 240 / 640 = 0.375.
  const double stretch[3] = {0.5, 0.375, 1.0};
  for (size_t i = 0; i < ply.vertices.size(); ++i) {
    SCOPED_TRACE("Gaussian " + std::to_string(i));
    const auto& v = ply.vertices[i];
    const auto& mean = g["means"][i];
    // The product is formed in double and rounded once to float. The comparison is exact, so
    // vertices must also keep the fixture's order.
    EXPECT_EQ(v[0], float(mean[0].get<float>() * 0.5));
    EXPECT_EQ(v[1], float(mean[1].get<float>() * 0.375));
    EXPECT_EQ(v[2], mean[2].get<float>());  // disparity factor 1
    const auto& px = g["pixels"][i];
    // Integer division turns a pixel position into a cell index: with cells 192 pixels wide,
    // position 200 falls in cell 1.
    const auto& colour = cells[px[0].get<int>() / 192][px[1].get<int>() / 192];
    for (size_t k = 0; k < 3; ++k) {
      // JPEG leaves a few levels of error inside a uniform cell.
      EXPECT_NEAR(v[3 + k], FdcOf(colour[k].get<float>() / 255.0f), 0.06) << k;
    }
    const float o = g["opacities"][i].get<float>();
    // Opacity is stored as its logit, the inverse of the sigmoid: 0.5 becomes 0 and 0.9 becomes ln
    // 9, about 2.197. The fixture's opacities must lie strictly between 0 and 1 for this to be
    // finite.
    EXPECT_NEAR(v[6], std::log(o / (1 - o)), 1e-5);

    // Covariance written = diag(stretch) * model covariance * diag(stretch). The fixture's
    // rotations are the identity or 90 degrees about z, so the model covariance is diagonal.
    const auto& s = g["scales"][i];
    // The first quaternion component is the cosine of half the angle: 1 for the identity and about
    // 0.707 for 90 degrees, so 0.99 separates the two. A quarter turn about z swaps the extents
    // along x and y.
    const bool turned = g["rotations"][i][0].get<double>() < 0.99;
    const double model[3] = {turned ? s[1].get<double>() : s[0].get<double>(),
                             turned ? s[0].get<double>() : s[1].get<double>(), s[2].get<double>()};
    // The file stores the real part first. The matrix below is a pure rotation when the quaternion
    // has unit length; another length would show up as a wrong covariance.
    const double q[4] = {v[10], v[11], v[12], v[13]};
    const double r[3][3] = {
        {1 - 2 * (q[2] * q[2] + q[3] * q[3]), 2 * (q[1] * q[2] - q[0] * q[3]),
         2 * (q[1] * q[3] + q[0] * q[2])},
        {2 * (q[1] * q[2] + q[0] * q[3]), 1 - 2 * (q[1] * q[1] + q[3] * q[3]),
         2 * (q[2] * q[3] - q[0] * q[1])},
        {2 * (q[1] * q[3] - q[0] * q[2]), 2 * (q[2] * q[3] + q[0] * q[1]),
         1 - 2 * (q[1] * q[1] + q[2] * q[2])}};
    // Scales are stored as natural logarithms, so exp(2 * v) is the squared scale: ln 0.1 gives a
    // variance of 0.01.
    const double var[3] = {std::exp(2.0 * v[7]), std::exp(2.0 * v[8]), std::exp(2.0 * v[9])};
    EXPECT_TRUE(var[0] >= var[1] && var[1] >= var[2]);
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        double got = 0;
        // Sums one element of R * diag(var) * R^T. Sorting the scales permutes the axes, and a
        // quaternion and its negative mean the same rotation, so the covariance is compared
        // instead of the stored numbers.
        for (int k = 0; k < 3; ++k) got += r[a][k] * var[k] * r[b][k];
        const double want = a == b ? std::pow(model[a] * stretch[a], 2) : 0.0;
        EXPECT_NEAR(got, want, 1e-8) << a << "," << b;
      }
    }
  }
}

TEST(ConvertCommand, EveryLayoutAndInputOrderGivesTheSameFile) {
  ScratchDir dir;
  for (const char* model :
       {"single_3d.onnx", "single_2d.onnx", "single_swapped.onnx", "five.onnx", "five_swapped.onnx"}) {
    SCOPED_TRACE(model);
    const auto out = dir / (std::string(model) + ".ply");
    // One upright picture goes through all five models, so a difference between the results can
    // come only from how the model's inputs and outputs are laid out.
    const CliResult r = Convert(model, "orient_1.jpg", out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectConvertedFixture(out);
  }
}

TEST(ConvertCommand, HonoursEveryExifOrientation) {
  ScratchDir dir;
  // EXIF defines the codes 1 to 8, and 5 to 8 swap width and height. The check expects 640 x 480
  // for each, which is the size after the picture has been turned upright.
  for (int code = 1; code <= 8; ++code) {
    SCOPED_TRACE("orientation " + std::to_string(code));
    const auto out = dir / ("o" + std::to_string(code) + ".ply");
    const CliResult r = Convert("single_3d.onnx", "orient_" + std::to_string(code) + ".jpg", out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectConvertedFixture(out);
  }
}

TEST(ConvertCommand, TraceOnStandardOutputStagesOnStandardError) {
  ScratchDir dir;
  const auto out = dir / "out.ply";
  const CliResult r = Convert("single_3d.onnx", "orient_6.jpg", out, {"--keep-ratio", "0.5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An exact comparison, so a trace or library log line that strays onto standard error fails
  // here.
  EXPECT_EQ(r.err,
            "Preprocessing image\u2026\nRunning ONNX inference (CPU)\u2026\n"
            "Unprojecting Gaussians\u2026\nSaving PLY\u2026\n");
  // The trace is searched for fragments, so whatever precedes them on a line is not checked. The
  // plain literals are wrapped in std::string because the elements of a braced list must share one
  // type.
  for (const std::string& line :
       {"INFO -   Loaded image: " + ImagePath("orient_6.jpg").string() +
            "  orig=640x480  input=1536x1536\n",
        std::string(" - INFO -   Using CPU Execution Provider.\n"),
        std::string(" - INFO -   Parsed 64 Gaussians.\n"),
        std::string(" - INFO -   Unprojection scales: sx=0.500000  sy=0.375000  sz=1.000000\n"),
        std::string(" - INFO -   Decimating: keeping 32 of 64\n"),
        "INFO -   Saved PLY with 32 Gaussians to " + out.string() + "\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
  }
  // Half of the model's 64 Gaussians, as the keep ratio of 0.5 asks.
  EXPECT_EQ(ReadPly(out).vertices.size(), 32u);
}

TEST(ConvertCommand, ReportsEveryPipelineError) {
  ScratchDir dir;
  struct Case {
    const char* model;
    const char* image;
    std::filesystem::path output;
    std::vector<std::string> extra;
    std::string error;  // the whole line, or its start when it ends in "..."
    std::string detail = "";  // the CLI's line after it, when there is one
  } cases[] = {
      {"bad_input.onnx", "orient_1.jpg", dir / "a.ply", {}, "Unexpected model input: pixels"},
      {"thirteen.onnx", "orient_1.jpg", dir / "a.ply", {},
       "Unexpected single-output column count: 13"},
      {"three_outputs.onnx", "orient_1.jpg", dir / "a.ply", {},
       "Unexpected number of model outputs: 3"},
      {"short_output.onnx", "orient_1.jpg", dir / "a.ply", {},
       "Model output 4 holds 63 values, fewer than 64 x 1"},
      {"single_3d.onnx", "orient_1.jpg", dir / "a.ply", {"--provider", "cuda"},
       "CUDAExecutionProvider not found in the loaded DLL. Supported: ..."},
      {"missing.onnx", "orient_1.jpg", dir / "a.ply", {}, "..."},
      {"single_3d.onnx", "orient_1.jpg", dir / "no" / "folder" / "a.ply", {},
       "output folder not found: " + (dir / "no" / "folder").string() +
           " \u2014 create it or choose another one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CliResult r = Convert(c.model, c.image, c.output, c.extra);
    EXPECT_EQ(r.exitCode, 1);
    // Stage messages may come before the error, so the search does not insist on the start of the
    // text.
    const size_t at = r.err.find("Error: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t end = r.err.find('\n', at);
    const std::string line = r.err.substr(at, end - at + 1);
    // What follows the error line must be either nothing or the one indented detail line, which
    // rules out a second error.
    EXPECT_EQ(r.err.substr(end + 1), c.detail.empty() ? "" : "  " + c.detail + "\n");
    if (c.error.ends_with("...")) {
      const std::string start = "Error: " + c.error.substr(0, c.error.size() - 3);
      EXPECT_EQ(line.rfind(start, 0), 0u) << line;
      // The line must say something after the expected start; the 1 accounts for its newline. For
      // the missing model the start is just the prefix, so any message passes but an empty one
      // does not.
      EXPECT_GT(line.size(), start.size() + 1) << line;
    } else {
      EXPECT_EQ(line, "Error: " + c.error + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "a.ply"));
  }
  // The tool must not create the missing folder before it reports the error.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(ConvertCommand, RejectsBadArguments) {
  ScratchDir dir;
  const std::string model = ModelPath("single_3d.onnx").string();
  const std::string image = ImagePath("orient_1.jpg").string();
  const std::string out = (dir / "x.ply").string();
  const std::vector<std::vector<std::string>> cases = {
      {"convert", "--input", image, "--output", out},
      {"convert", "--model", model, "--output", out},
      {"convert", "--model", model, "--input", image},
      {"convert", "--model", model, "--input", image, "--output", out, "--provider", "gpu"},
      {"convert", "--model", model, "--input", image, "--output", out, "--keep-ratio", "half"},
      {"convert", "--model", model, "--input", image, "--output", out, "--keep-ratio", "nan"},
      {"convert", "--model", model, "--input", image, "--output", out, "--colour", "x"},
      {"convert", "--model", model, "--input", image, "--output"},
  };
  // The rows cover each required option left out, values that are refused, an unknown option and
  // an option with its value missing. nan has a row of its own because common number parsers
  // accept it, and comparisons with it are false.
  for (const auto& args : cases) {
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 1) << args.back();
    // Searching backwards from position 0 is a test for a prefix, so the error has to be the first
    // thing printed.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.ply"));
  const CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("convert --model MODEL --input IMAGE --output OUT.ply"),
            std::string::npos);
}

// The shell runs the tool with a file size limit (a full disk as the writer sees it), or with
// standard output closed.
CliResult ConvertUnder(const std::string& shellPrefix, const std::filesystem::path& out) {
  // With sh -c, the arguments after the command become $0, $1 and so on, so the quoted paths need
  // no escaping. exec replaces the shell with the tool, which inherits the limit or the closed
  // descriptor and supplies the exit status itself.
  const std::string command = shellPrefix + " exec \"$0\" convert --model \"$1\" --input \"$2\" "
                              "--output \"$3\"";
  return RunProcess({"/bin/sh", "-c", command, QUORVEL_CLI, ModelPath("large.onnx").string(),
                     ImagePath("orient_1.jpg").string(), out.string()});
}

TEST(ConvertCommand, FullDiskFailsWithoutLeavingAFile) {
  ScratchDir dir;
  const auto out = dir / "big.ply";
  // Going over the limit raises SIGXFSZ, which kills a process by default. An ignored signal stays
  // ignored across exec, so the write fails with an error that the tool can report.
  const CliResult r = ConvertUnder("trap '' XFSZ; ulimit -f 2048;", out);  // 1 MiB
  EXPECT_EQ(r.exitCode, 1);
  // The path and the system's reason follow.
  EXPECT_NE(r.err.find("Error: Failed to write output file\n  " + out.string() +
                       ": File too large\n"),
            std::string::npos)
      << r.err;
  // Checks the whole folder, so a leftover temporary file fails the test as well as a partial
  // big.ply.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ConvertCommand, ClosedStandardOutputDoesNotFailTheConversion) {
  ScratchDir dir;
  const auto out = dir / "big.ply";
  const CliResult r = ConvertUnder("exec >&-;", out);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With descriptor 1 closed, the next file opened can be given that number, and trace text could
  // end up in it. The PLY is therefore read back, not judged by the exit code alone.
  EXPECT_EQ(ReadPly(out).vertices.size(), 150000u);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(ConvertCommand, WritesTheOptimisedCopyOnceAndNotWithNoModelCache) {
  const char* given = std::getenv("XDG_CACHE_HOME");
  // The value is copied because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::string before = given ? given : "";
  for (const bool bypass : {false, true}) {
    SCOPED_TRACE(bypass);
    // Each pass gets its own folder, so the bypass pass cannot see the copy written by the first.
    ScratchDir dir;
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    std::vector<std::string> extra;
    if (bypass) extra.push_back("--no-model-cache");
    // The second run finds the cache already filled; a count of one afterwards shows that it added
    // no further copy.
    for (int run = 0; run < 2; ++run) {
      const CliResult r = Convert("single_3d.onnx", "orient_1.jpg", dir / "out.ply", extra);
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const std::filesystem::path cache = dir / "cache" / "quorvel" / "ModelCache";
    // Iterating over a missing folder throws, and with the bypass the folder need not exist.
    const auto copies = std::filesystem::exists(cache)
                            ? std::distance(std::filesystem::directory_iterator(cache),
                                            std::filesystem::directory_iterator())
                            : 0;
    EXPECT_EQ(copies, bypass ? 0 : 1);
  }
  // An unset variable and an empty one are different states, so the former is restored by removing
  // the variable.
  if (given) {
    setenv("XDG_CACHE_HOME", before.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace quorvel
