/*
 * Writes sets of Gaussians with WritePly, reads the files back and checks the header, the encoded
 * values, the camera elements and the disparity pair. Decimation is tested on its own and then
 * through the writer. Larger sets show that the number of threads does not change the bytes, and
 * that a failed write leaves the earlier file in place. Where standard output is captured, each
 * capture has to be closed before the next one starts, because GoogleTest allows only one at a
 * time.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "pipeline/ply_writer.h"
#include "platform/text.h"
#include "support/files.h"
#include "support/ply_file.h"

namespace quorvel {
namespace {

using test::ReadBytes;
using test::ReadPly;
using test::ScratchDir;

// Gaussian rows: x, y, z, scale 0..2, w, x, y, z, r, g, b, opacity.
GaussianSet MakeSet(const std::vector<std::array<float, 14>>& rows) {
  GaussianSet set;
  const int32_t n = static_cast<int32_t>(rows.size());
  // The shapes are set first and the values appended below; both follow from rows.size(), so they
  // agree once the loop is done. No rows give a valid set with count 0.
  set.means = {{}, n, 3};
  set.scales = {{}, n, 3};
  set.rotations = {{}, n, 4};
  set.colors = {{}, n, 3};
  set.count = n;
  for (const auto& r : rows) {
    set.means.data.insert(set.means.data.end(), r.begin(), r.begin() + 3);
    set.scales.data.insert(set.scales.data.end(), r.begin() + 3, r.begin() + 6);
    set.rotations.data.insert(set.rotations.data.end(), r.begin() + 6, r.begin() + 10);
    set.colors.data.insert(set.colors.data.end(), r.begin() + 10, r.begin() + 13);
    set.opacities.push_back(r[13]);
  }
  return set;
}

// A Gaussian at depth z whose importance (scale volume x opacity) is `volume`.
std::array<float, 14> Gaussian(float z, float volume) {
  // The other two scales and the opacity are 1, so the importance is the first scale alone.
  return {0, 0, z, volume, 1, 1, 1, 0, 0, 0, 0.5f, 0.5f, 0.5f, 1.0f};
}

std::string Messages(const std::string& out) {
  std::istringstream in(out);
  std::string messages;
  for (std::string line; std::getline(in, line);) {
    // The stamp is 19 characters, and " - INFO - " brings the prefix to 29. A line that starts
    // with "INFO - " has no stamp and is kept whole; any other line must have at least 29
    // characters, or substr throws.
    messages += (line.rfind("INFO - ", 0) == 0 ? line : line.substr(29)) + "\n";
  }
  return messages;
}

// Compared as a whole, so the order counts. It also gives the indices into a vertex used below: 0
// to 2 position, 3 to 5 colour, 6 opacity, 7 to 9 scales, 10 to 13 rotation. The vertex count of 3
// fits only the test that follows.
const char* const kHeader =
    "ply\nformat binary_little_endian 1.0\nelement vertex 3\n"
    "property float x\nproperty float y\nproperty float z\n"
    "property float f_dc_0\nproperty float f_dc_1\nproperty float f_dc_2\n"
    "property float opacity\n"
    "property float scale_0\nproperty float scale_1\nproperty float scale_2\n"
    "property float rot_0\nproperty float rot_1\nproperty float rot_2\nproperty float rot_3\n"
    "element extrinsic 16\nproperty float extrinsic\n"
    "element intrinsic 9\nproperty float intrinsic\n"
    "element image_size 2\nproperty uint image_size\n"
    "element frame 2\nproperty int frame\n"
    "element disparity 2\nproperty float disparity\n"
    "element color_space 1\nproperty uchar color_space\n"
    "element version 3\nproperty uchar version\n"
    "end_header\n";

TEST(WritePly, WritesTheSplatLayoutAndCameraElements) {
  const GaussianSet set = MakeSet({
      {1.5f, -2.0f, 4.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f},
      {0, 0, 0.5f, 1e-12f, 2.0f, 3.0f, 1, 0, 0, 0, 0.002f, 1.0f, 2.0f, 1.0f},
      {0, 0, -1.0f, 0.1f, 0.1f, 0.1f, 0, 1, 0, 0, 0.25f, 0.02f, -0.1f, 0.5f},
  });
  ScratchDir dir;
  const auto path = dir / "out.ply";
  ::testing::internal::CaptureStdout();
  WritePly(set, WideFromPath(path), 640.0f, 640, 480, 1.0f);
  EXPECT_EQ(Messages(::testing::internal::GetCapturedStdout()),
            "INFO -   Saved PLY with 3 Gaussians to " + path.string() + "\n");

  const auto ply = ReadPly(path);
  EXPECT_EQ(ply.header, kHeader);
  ASSERT_EQ(ply.vertices.size(), 3u);
  const auto& a = ply.vertices[0];
  EXPECT_EQ(a[0], 1.5f);
  EXPECT_EQ(a[1], -2.0f);
  EXPECT_EQ(a[2], 4.0f);
  // The stored value is (sRGB - 0.5) / 0.28209478, here 0.2354 / 0.28209478, about 0.834.
  EXPECT_NEAR(a[3], 0.8343f, 1e-4);   // linear 0.5 -> sRGB 0.7354
  EXPECT_NEAR(a[4], -1.7725f, 1e-4);  // linear 0
  EXPECT_NEAR(a[5], (1.0f - 0.5f) / 0.28209478f, 1e-5);
  // Opacity is stored as ln(p / (1 - p)), which has no finite value at 0 or 1; hence the clamping
  // at both ends.
  EXPECT_NEAR(a[6], -13.8155f, 1e-3);  // opacity 0 clamped to 1e-6
  // Scales are stored as natural logarithms: ln(1e-10) = -23.0259, and the scale of 1 below gives
  // 0.
  EXPECT_NEAR(a[7], -23.0259f, 1e-3);  // scale 0 clamped to 1e-10
  EXPECT_EQ(a[8], 0.0f);
  EXPECT_NEAR(a[9], std::log(0.5f), 1e-6);
  for (size_t k = 10; k < 14; ++k) EXPECT_EQ(a[k], 0.5f);
  const auto& b = ply.vertices[1];
  EXPECT_NEAR(b[3], (12.92f * 0.002f - 0.5f) / 0.28209478f, 1e-6);  // linear segment
  EXPECT_NEAR(b[5], (1.055f * std::pow(2.0f, 0.41666666f) - 0.055f - 0.5f) / 0.28209478f,
              1e-5);  // no clamping above 1
  // Not the mirror image of -13.8155: the float nearest to 0.999999 is about 1 - 1.0133e-6, and
  // that gives 13.8023.
  EXPECT_NEAR(b[6], 13.8023f, 1e-3);  // opacity 1 clamped to 0.999999
  // 1e-12 is positive but below the floor, so it is raised to 1e-10 just as 0 is.
  EXPECT_NEAR(b[7], -23.0259f, 1e-3);
  // 0.02 lies above the linear segment's end (0.0031308), below where the curves meet again.
  EXPECT_NEAR(ply.vertices[2][4], (1.055f * std::pow(0.02f, 0.41666666f) - 0.055f - 0.5f) / 0.28209478f,
              1e-5);
  EXPECT_EQ(ply.vertices[2][6], 0.0f);
  EXPECT_EQ(ply.vertices[2][11], 1.0f);  // rotation as stored: w, x, y, z

  // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so this is the identity.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ply.extrinsic[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  // The focal length 640 stands on the diagonal, the image centre 640 / 2 and 480 / 2 in the last
  // column.
  const float intrinsic[9] = {640, 0, 320, 0, 640, 240, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ply.intrinsic[i], intrinsic[i]) << i;
  EXPECT_EQ(ply.imageSize[0], 640u);
  EXPECT_EQ(ply.imageSize[1], 480u);
  EXPECT_EQ(ply.frame[0], 1);
  EXPECT_EQ(ply.frame[1], 3);
  // Depths 4 and 0.5 (z = -1 is behind the camera): disparities 0.25 and 2.
  EXPECT_EQ(ply.disparity[0], 0.25f);
  // With two values the upper index is 2 x 0.9 = 1.8, cut to 1.
  EXPECT_EQ(ply.disparity[1], 2.0f);
  EXPECT_EQ(ply.colorSpace, 1);
  EXPECT_EQ(ply.version[0], 1);
  EXPECT_EQ(ply.version[1], 5);
  EXPECT_EQ(ply.version[2], 0);
}

TEST(WritePly, DisparityPercentiles) {
  std::vector<std::array<float, 14>> ten;
  for (int z = 1; z <= 10; ++z) ten.push_back(Gaussian(float(z), 1));
  // For depths 1 to 10 the sorted 1 / z run from 1/10 to 1. The low index is 10 x 0.1 = 1, which
  // gives 1/9, and the high one 10 x 0.9 = 9, which gives 1. A depth must be greater than 1e-6 to
  // count; when none is, the pair is 0 and 1.
  struct Case {
    const char* what;
    std::vector<std::array<float, 14>> rows;
    float low, high;
  } cases[] = {
      {"empty set", {}, 0.0f, 1.0f},
      {"nothing in front", {Gaussian(0.0f, 1), Gaussian(1e-6f, 1), Gaussian(-3, 1)}, 0.0f, 1.0f},
      {"one at z = 2", {Gaussian(2.0f, 1)}, 0.5f, 0.5f},
      {"z = 1 .. 10", ten, 1.0f / 9.0f, 1.0f},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "d.ply";
    WritePly(MakeSet(c.rows), WideFromPath(path), 100, 100, 50, 1.0f);
    const auto ply = ReadPly(path);
    EXPECT_EQ(ply.disparity[0], c.low) << c.what;
    EXPECT_EQ(ply.disparity[1], c.high) << c.what;
    EXPECT_EQ(ply.frame[1], int32_t(c.rows.size())) << c.what;
  }
}

TEST(SelectDecimation, KeepsTheMostImportantInModelOrder) {
  // Importances 3, 9, 1, 7, 5 (scale volume x opacity).
  const GaussianSet set = MakeSet({Gaussian(1, 3), Gaussian(2, 9), Gaussian(3, 1), Gaussian(4, 7),
                                   Gaussian(5, 5)});
  // The number kept is keep x 5 cut to a whole number, but at least one: 0.5 gives 2.5 and so 2,
  // 0.99 gives 4.95 and so 4, 0 and -1 give 1. The indices come back ascending, not by rank.
  struct Case {
    float keep;
    std::vector<int32_t> indices;
  } cases[] = {
      {1.0f, {0, 1, 2, 3, 4}}, {2.0f, {0, 1, 2, 3, 4}}, {0.5f, {1, 3}},
      {0.99f, {0, 1, 3, 4}},   {0.0f, {1}},             {-1.0f, {1}},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SelectDecimation(set, c.keep), c.indices) << c.keep;
    const std::string log = Messages(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(log, c.keep >= 1.0f ? ""
                                  : "  Decimating: keeping " + std::to_string(c.indices.size()) +
                                        " of 5\n")
        << c.keep;
  }
  // A NaN importance ranks last instead of upsetting the selection.
  const GaussianSet withNan = MakeSet({Gaussian(1, NAN), Gaussian(2, 1), Gaussian(3, 2)});
  ::testing::internal::CaptureStdout();
  // 0.67 x 3 = 2.01 keeps two; 0.66 would keep only one.
  EXPECT_EQ(SelectDecimation(withNan, 0.67f), (std::vector<int32_t>{1, 2}));
  ::testing::internal::GetCapturedStdout();
  // The minimum of one does not hold for an empty set, which has nothing to pick.
  EXPECT_TRUE(SelectDecimation(MakeSet({}), 0.5f).empty());
  // The opacity weighs in: a large but faint Gaussian (4 x 0.1) ranks below a small opaque one.
  auto faint = Gaussian(1, 4);
  faint[13] = 0.1f;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SelectDecimation(MakeSet({faint, Gaussian(2, 1)}), 0.5f), (std::vector<int32_t>{1}));
  ::testing::internal::GetCapturedStdout();
}

TEST(WritePly, DecimatedFileCountsTheKeptGaussians) {
  const GaussianSet set = MakeSet({Gaussian(1, 3), Gaussian(2, 9), Gaussian(3, 1), Gaussian(4, 7),
                                   Gaussian(5, 5)});
  ScratchDir dir;
  ::testing::internal::CaptureStdout();
  WritePly(set, WideFromPath(dir / "k.ply"), 100, 100, 50, 0.5f);
  ::testing::internal::GetCapturedStdout();
  const auto ply = ReadPly(dir / "k.ply");
  ASSERT_EQ(ply.vertices.size(), 2u);
  // The depths number the Gaussians, so 2 and 4 are those of importance 9 and 7, still in model
  // order.
  EXPECT_EQ(ply.vertices[0][2], 2.0f);
  EXPECT_EQ(ply.vertices[1][2], 4.0f);
  EXPECT_EQ(ply.frame[1], 2);
}

// Enough Gaussians for several blocks of the encoder and a partial last one, at depths behind,
// at and in front of the camera over many orders of magnitude, with ties.
GaussianSet LargeSet(size_t n) {
  // The fixed seed gives the same set on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::array<float, 14>> rows(n);
  for (auto& r : rows) {
    const float pick = unit(rng);
    // Depths run from exp(-5), about 0.007, to exp(7), about 1097.
    float z = std::exp(12.0f * unit(rng) - 5.0f);
    // About 5 % lie behind the camera, 2 % exactly at the 1e-6 limit, 1 % at infinity (disparity
    // 0) and 7 % share the depth 2, which makes ties in the percentile search.
    if (pick < 0.05f) z = -z;
    else if (pick < 0.07f) z = 1e-6f;
    else if (pick < 0.08f) z = INFINITY;
    else if (pick < 0.15f) z = 2.0f;
    r = {unit(rng), unit(rng), z, unit(rng), unit(rng), unit(rng), unit(rng), unit(rng),
         unit(rng), unit(rng), 1.2f * unit(rng) - 0.1f, unit(rng), unit(rng), unit(rng)};
  }
  return MakeSet(rows);
}

TEST(WritePly, AnyThreadCountGivesTheSameBytes) {
  const GaussianSet set = LargeSet(2 * 131072 + 1234);
  ScratchDir dir;
  ::testing::internal::CaptureStdout();
  for (float keep : {1.0f, 0.6f}) {
    WritePly(set, WideFromPath(dir / "one.ply"), 100, 100, 50, keep, 1);
    const std::string one = ReadBytes(dir / "one.ply");
    for (unsigned threads : {2u, 3u, 0u}) {
      WritePly(set, WideFromPath(dir / "many.ply"), 100, 100, 50, keep, threads);
      // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch does not print megabytes of binary
      // data.
      EXPECT_TRUE(ReadBytes(dir / "many.ply") == one) << keep << ", " << threads << " threads";
    }
    const auto ply = ReadPly(dir / "one.ply");
    if (keep == 1.0f) {  // every record in its place: its position is the Gaussian's
      ASSERT_EQ(ply.vertices.size(), size_t(set.count));
      size_t misplaced = 0;
      for (size_t i = 0; i < ply.vertices.size(); ++i) {
        // The 12 bytes are the three position floats, compared bit for bit. Misplaced records are
        // counted, so an error gives one message instead of thousands.
        misplaced += std::memcmp(ply.vertices[i].data(), &set.means.data[i * 3], 12) != 0;
      }
      EXPECT_EQ(misplaced, 0u);
    }
    // The disparity pair is that of a full ascending sort of 1 / z over the written Gaussians.
    std::vector<float> d;
    for (const auto& v : ply.vertices) {
      // An infinite depth passes this test and adds a disparity of 0 at the low end.
      if (v[2] > 1e-6f) d.push_back(1.0f / v[2]);
    }
    std::sort(d.begin(), d.end());
    // The count is a float so that the index is rounded in float arithmetic; in double it could
    // come out one lower or higher.
    const float n = static_cast<float>(d.size());
    EXPECT_EQ(ply.disparity[0], d[static_cast<size_t>(n * 0.1f)]) << keep;
    EXPECT_EQ(ply.disparity[1], d[static_cast<size_t>(n * 0.9f)]) << keep;
  }
  ::testing::internal::GetCapturedStdout();
}

// The capture is closed on both paths; left open after an exception, it would make the next
// CaptureStdout abort the test program.
std::string WriteError(const GaussianSet& set, const std::filesystem::path& path) {
  try {
    ::testing::internal::CaptureStdout();
    WritePly(set, WideFromPath(path), 100, 100, 50, 1.0f);
    ::testing::internal::GetCapturedStdout();
  } catch (const std::runtime_error& e) {
    ::testing::internal::GetCapturedStdout();
    return e.what();
  }
  return "(no error)";
}

TEST(WritePly, CannotCreateTheFile) {
  ScratchDir dir;
  const GaussianSet set = MakeSet({Gaussian(1, 1)});
  EXPECT_EQ(WriteError(set, dir / "missing" / "out.ply"), "Cannot open output file");
  // The missing parent folder must not be created on the way to the error.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  std::filesystem::create_directories(dir / "folder.ply");
  EXPECT_EQ(WriteError(set, dir / "folder.ply"), "Cannot open output file");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ply"));
}

// A full disk, simulated by a file size limit: the write fails after the file was opened.
TEST(WritePly, WriteFailureIsReportedAndLeavesNoPartialFile) {
  ScratchDir dir;
  const auto path = dir / "out.ply";
  // An existing file at the target shows whether a failed write damages it.
  test::WriteBytes(path, "previous result");
  // Several blocks, so that encoders wait for a buffer when the first write fails.
  std::vector<std::array<float, 14>> rows(3 * 131072, Gaussian(1, 1));
  const GaussianSet set = MakeSet(rows);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write call fail with an error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. 64 KiB is far
  // below the 3 x 131072 x 56 bytes, about 22 MB, of vertex data.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error = WriteError(set, path);
  // Put back before the checks, since the limit holds for every file this process writes.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(error, "Failed to write output file");
  EXPECT_EQ(ReadBytes(path), "previous result");
  // The folder must hold out.ply alone; an unfinished file left behind under another name would
  // show up here.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "out.ply");
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace quorvel
