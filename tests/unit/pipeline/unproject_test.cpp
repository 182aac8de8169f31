/*
 * Checks the step that stretches a set of 3D Gaussians by one factor per axis and splits the
 * result into sorted scales and a rotation again. Small sets are written by hand and larger ones
 * drawn from a fixed seed; both are changed in place, so tests that need the input keep a copy.
 * Because one ellipsoid can be described by several axis orders and signs, the random test
 * compares covariance matrices, not quaternions. The matrix-to-quaternion conversion is tested
 * separately, and the log text is compared after its timestamps are cut off.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "pipeline/unproject.h"
#include "support/files.h"

namespace quorvel {
namespace {

// Each row holds the mean in 0 to 2, the scales in 3 to 5 and the quaternion, w first, in 6 to 9.
// Colours and opacities are a constant 0.5. No rows give a valid set with a count of 0.
GaussianSet MakeSet(const std::vector<std::array<float, 10>>& rows) {
  GaussianSet set;
  const int32_t n = static_cast<int32_t>(rows.size());
  set.means = {{}, n, 3};
  set.scales = {{}, n, 3};
  set.rotations = {{}, n, 4};
  set.colors = {std::vector<float>(rows.size() * 3, 0.5f), n, 3};
  set.opacities.assign(rows.size(), 0.5f);
  set.count = n;
  for (const auto& r : rows) {
    set.means.data.insert(set.means.data.end(), r.begin(), r.begin() + 3);
    set.scales.data.insert(set.scales.data.end(), r.begin() + 3, r.begin() + 6);
    set.rotations.data.insert(set.rotations.data.end(), r.begin() + 6, r.begin() + 10);
  }
  return set;
}

GaussianSet RandomSet(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-2, 2), scale(0.001f, 0.2f);
  std::normal_distribution<float> q(0, 1);
  std::vector<std::array<float, 10>> rows(n);
  // The draws happen in a fixed order, as both the declarations and the braced list are evaluated
  // from left to right. Dividing four normal draws by their length gives a unit quaternion with no
  // preferred direction, and adding 3 keeps depth between 1 and 5.
  for (auto& r : rows) {
    const float w = q(rng), x = q(rng), y = q(rng), z = q(rng);
    const float len = std::sqrt(w * w + x * x + y * y + z * z);
    r = {pos(rng), pos(rng), pos(rng) + 3, scale(rng), scale(rng), scale(rng),
         w / len, x / len, y / len, z / len};
  }
  return MakeSet(rows);
}

// Eigen's constructor takes w first, as the set stores it. Normalizing in double removes the float
// rounding, so the matrix is a proper rotation.
Eigen::Matrix3d Rotation(const float* q) {
  return Eigen::Quaterniond(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
}

// Σ = R diag(s²) Rᵀ of Gaussian i.
Eigen::Matrix3d Covariance(const GaussianSet& set, size_t i) {
  const float* s = &set.scales.data[i * 3];
  const Eigen::Matrix3d r = Rotation(&set.rotations.data[i * 4]);
  const Eigen::Vector3d v(static_cast<double>(s[0]) * s[0], static_cast<double>(s[1]) * s[1],
                          static_cast<double>(s[2]) * s[2]);
  return r * v.asDiagonal() * r.transpose();
}

// Changes the set in place and returns the log lines without their prefix, so expected texts do
// not depend on the clock.
std::string UnprojectLog(GaussianSet& set, float f, int32_t w, int32_t h) {
  ::testing::internal::CaptureStdout();
  UnprojectGaussians(set, f, w, h);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Drop the timestamps: "YYYY-MM-DD HH:MM:SS - INFO - " is 29 characters.
  std::istringstream in(out);
  std::string messages;
  // substr throws for a line shorter than 29 characters, so a changed prefix does not go
  // unnoticed.
  for (std::string line; std::getline(in, line);) messages += line.substr(29) + "\n";
  return messages;
}

TEST(QuaternionFromMatrix, CoversEveryBranch) {
  // Both cos 45° and sin 45°, the parts of the quaternion for a quarter turn.
  const double h = std::sqrt(0.5);
  // Expected quaternions are w, x, y, z. The first two matrices have a positive trace. The half
  // turns have trace -1 and w = 0, so the result cannot be found by dividing by w and must start
  // from the largest diagonal entry, a different one in each case.
  struct Case {
    const char* what;
    Matrix3d m;
    Quaterniond q;
  } cases[] = {
      {"identity", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 0, 0, 0}},
      {"90 degrees about z", {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, {h, 0, 0, h}},
      {"180 degrees about x", {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, {0, 1, 0, 0}},
      {"180 degrees about y", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0, 1, 0}},
      {"180 degrees about z", {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0, 0, 1}},
      {"zero matrix (last branch)", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    const Quaterniond q = QuaternionFromMatrix(c.m);
    // Signs are compared too, so the choice between q and -q is fixed for these inputs.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(q[k], c.q[k], 1e-12) << c.what << " " << k;
  }
}

TEST(QuaternionFromMatrix, InvertsTheRotationOfRandomQuaternions) {
  std::mt19937 rng(3);
  std::normal_distribution<double> d(0, 1);
  for (int i = 0; i < 200; ++i) {
    const Eigen::Quaterniond in = Eigen::Quaterniond(d(rng), d(rng), d(rng), d(rng)).normalized();
    const Eigen::Matrix3d r = in.toRotationMatrix();
    Matrix3d m;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) m[size_t(a)][size_t(b)] = r(a, b);
    const Quaterniond q = QuaternionFromMatrix(m);
    // For unit quaternions the dot product is 1 or -1 exactly when both describe the same
    // rotation.
    const double dot = q[0] * in.w() + q[1] * in.x() + q[2] * in.y() + q[3] * in.z();
    EXPECT_NEAR(std::abs(dot), 1.0, 1e-9);  // the same rotation, up to sign
  }
}

TEST(UnprojectGaussians, AxisAlignedGaussianIsStretchedAndSorted) {
  // 640 x 480: sx = 0.5, sy = 0.375. Scales (0.2, 0.4, 0.05) become 0.1 along x, 0.15 along y.
  GaussianSet set = MakeSet({{1.0f, 2.0f, 3.25f, 0.2f, 0.4f, 0.05f, 1, 0, 0, 0}});
  const std::string log = UnprojectLog(set, 640, 640, 480);
  EXPECT_EQ(log,
            "  Unprojection scales: sx=0.500000  sy=0.375000  sz=1.000000\n"
            "  Unprojection complete for 1 Gaussians.\n");
  // The factors are picture size over twice the focal length: 640 / 1280 = 0.5 and 480 / 1280 =
  // 0.375. So x = 1 × 0.5, y = 2 × 0.375 = 0.75, and depth stays. These values are exact in float,
  // hence no tolerance.
  EXPECT_EQ(set.means.data, (std::vector<float>{0.5f, 0.75f, 3.25f}));
  // The scales come back largest first, so 0.15 from y now precedes 0.1 from x.
  EXPECT_NEAR(set.scales.data[0], 0.15f, 1e-7);
  EXPECT_NEAR(set.scales.data[1], 0.1f, 1e-7);
  EXPECT_NEAR(set.scales.data[2], 0.05f, 1e-7);
  // Column k of this matrix is the direction of scale k. Swapping two columns alone would make a
  // reflection, which a quaternion cannot express, so one axis must also change sign; the checks
  // below therefore take absolute values.
  const Eigen::Matrix3d r = Rotation(set.rotations.data.data());
  EXPECT_NEAR(r.determinant(), 1.0, 1e-6);
  // The largest axis runs along y, the next along x.
  EXPECT_NEAR(std::abs(r(1, 0)), 1.0, 1e-6);
  EXPECT_NEAR(std::abs(r(0, 1)), 1.0, 1e-6);
  EXPECT_NEAR(std::abs(r(2, 2)), 1.0, 1e-6);
}

TEST(UnprojectGaussians, ResultHasTheStretchedCovariance) {
  GaussianSet set = RandomSet(500, 1);
  const GaussianSet before = set;
  UnprojectLog(set, 1000, 1000, 1500);  // sx = 0.5, sy = 0.75
  const Eigen::Matrix3d d = Eigen::Vector3d(0.5, 0.75, 1.0).asDiagonal();
  for (size_t i = 0; i < 500; ++i) {
    // Stretching points by D turns a covariance Σ into D Σ Dᵀ, and D is diagonal, so its transpose
    // is D itself.
    const Eigen::Matrix3d want = d * Covariance(before, i) * d;
    const Eigen::Matrix3d got = Covariance(set, i);
    // The bound is relative, as the covariances of scales from 0.001 to 0.2 differ by several
    // orders of magnitude.
    EXPECT_LT((want - got).norm(), 1e-6 * want.norm()) << i;
    const float* s = &set.scales.data[i * 3];
    EXPECT_TRUE(s[0] >= s[1] && s[1] >= s[2]) << i;
    const float* q = &set.rotations.data[i * 4];
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5) << i;
    EXPECT_EQ(set.means.data[i * 3 + 2], before.means.data[i * 3 + 2]) << i;
    // Halving is exact in binary floating point, so x can be compared without tolerance, like the
    // unchanged depth above.
    EXPECT_EQ(set.means.data[i * 3], float(double(before.means.data[i * 3]) * 0.5)) << i;
  }
}

TEST(UnprojectGaussians, SquarePictureZeroScalesAndEmptySets) {
  GaussianSet set = MakeSet({{0, 0, 1, 0.0f, 0.3f, 0.0f, 1, 0, 0, 0},
                             {0, 0, 1, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f}});
  EXPECT_EQ(UnprojectLog(set, 800, 800, 800),
            "  Unprojection scales: sx=0.500000  sy=0.500000  sz=1.000000\n"
            "  Unprojection complete for 2 Gaussians.\n");
  // Flat and point-like Gaussians have covariances with zero eigenvalues. Rounding could make one
  // slightly negative, and its square root would be NaN.
  for (float v : set.scales.data) EXPECT_FALSE(std::isnan(v));
  // The one non-zero scale, 0.3 × 0.5 = 0.15, moves from second place to first.
  EXPECT_NEAR(set.scales.data[0], 0.15f, 1e-7);
  EXPECT_EQ(set.scales.data[1], 0.0f);
  EXPECT_EQ(set.scales.data[2], 0.0f);
  for (size_t k = 3; k < 6; ++k) EXPECT_EQ(set.scales.data[k], 0.0f);
  for (float v : set.rotations.data) EXPECT_FALSE(std::isnan(v));

  // The factors depend on the picture alone, so they are logged even when there is nothing to
  // stretch.
  GaussianSet empty = MakeSet({});
  EXPECT_EQ(UnprojectLog(empty, 640, 640, 480),
            "  Unprojection scales: sx=0.500000  sy=0.375000  sz=1.000000\n"
            "  Unprojection complete for 0 Gaussians.\n");
}

TEST(UnprojectGaussians, AnyThreadCountGivesTheSameBits) {
  const GaussianSet input = RandomSet(60000, 2);
  GaussianSet one = input;
  ::testing::internal::CaptureStdout();
  // The last argument is the number of threads; one thread gives the reference result.
  UnprojectGaussians(one, 4032, 4032, 3024, 1);
  for (unsigned threads : {2u, 3u, 16u}) {
    GaussianSet many = input;
    UnprojectGaussians(many, 4032, 4032, 3024, threads);
    // Plain equality without a tolerance: each Gaussian's result must not depend on how the work
    // is divided.
    EXPECT_TRUE(many.means.data == one.means.data) << threads;
    EXPECT_TRUE(many.scales.data == one.scales.data) << threads;
    EXPECT_TRUE(many.rotations.data == one.rotations.data) << threads;
  }
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace quorvel
