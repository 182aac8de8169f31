#include "pipeline/unproject.h"

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pipeline/pipeline_log.h"

namespace quorvel {
namespace {

std::string Fixed6(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

// QuaternionFromMatrix, inlined into the unprojection loop (which the compiler would not do on
// its own in a function of this size).
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline Quaterniond QuaternionOf(const Matrix3d& m) {
  double w, x, y, z;
  const double t = m[0][0] + m[1][1] + m[2][2];
  if (t > 0) {
    const double s = std::sqrt(t + 1.0);
    const double k = 0.5 / s;
    w = 0.25 / k;
    x = (m[2][1] - m[1][2]) * k;
    y = (m[0][2] - m[2][0]) * k;
    z = (m[1][0] - m[0][1]) * k;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]);
    w = (m[2][1] - m[1][2]) / s;
    x = 0.25 * s;
    y = (m[0][1] + m[1][0]) / s;
    z = (m[0][2] + m[2][0]) / s;
  } else if (m[1][1] > m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]);
    w = (m[0][2] - m[2][0]) / s;
    x = (m[0][1] + m[1][0]) / s;
    y = 0.25 * s;
    z = (m[1][2] + m[2][1]) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]);
    w = (m[1][0] - m[0][1]) / s;
    x = (m[0][2] + m[2][0]) / s;
    y = (m[1][2] + m[2][1]) / s;
    z = 0.25 * s;
  }
  double n = std::sqrt(w * w + x * x + y * y + z * z);
  if (n < 1e-12) n = 1.0;
  return {w / n, x / n, y / n, z / n};
}

// Gaussians [begin, end): every one is computed on its own, so any split gives the same bits.
void UnprojectRange(GaussianSet& set, double sx, double sy, size_t begin, size_t end) {
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  const double d[3] = {sx, sy, 1.0};
  float* means = set.means.data.data();
  float* scales = set.scales.data.data();
  float* rotations = set.rotations.data.data();
  for (size_t i = begin; i < end; ++i) {
    float* p = means + i * 3;
    p[0] = static_cast<float>(static_cast<double>(p[0]) * sx);
    p[1] = static_cast<float>(static_cast<double>(p[1]) * sy);

    float* q = rotations + i * 4;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    Eigen::Matrix3d r;
    r << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
         2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
         2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);

    // Σ′ = D · R · diag(s²) · Rᵀ · D = A · Aᵀ with A = D · R · diag(s).
    float* s = scales + i * 3;
    const double sd[3] = {s[0], s[1], s[2]};
    double a[3][3];
    for (int row = 0; row < 3; ++row) {
      for (int k = 0; k < 3; ++k) a[row][k] = d[row] * r(row, k) * sd[k];
    }
    Eigen::Matrix3d cov;
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col <= row; ++col) {
        const double v = a[row][0] * a[col][0] + a[row][1] * a[col][1] + a[row][2] * a[col][2];
        cov(row, col) = v;
        cov(col, row) = v;
      }
    }

    solver.compute(cov, Eigen::ComputeEigenvectors);
    Eigen::Vector3d lambda = solver.eigenvalues();
    for (int k = 0; k < 3; ++k) {
      if (!(lambda(k) > 0.0)) lambda(k) = 0.0;
    }
    const Eigen::Matrix3d& e = solver.eigenvectors();
    Matrix3d m;
    for (int row = 0; row < 3; ++row) {
      m[row][0] = e(row, 2);
      m[row][1] = e(row, 1);
      m[row][2] = e(row, 0);
    }
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det < 0) {
      for (int row = 0; row < 3; ++row) m[row][2] = -m[row][2];
    }
    const Quaterniond quat = QuaternionOf(m);
    for (int k = 0; k < 4; ++k) q[k] = static_cast<float>(quat[static_cast<size_t>(k)]);
    s[0] = static_cast<float>(std::sqrt(lambda(2)));
    s[1] = static_cast<float>(std::sqrt(lambda(1)));
    s[2] = static_cast<float>(std::sqrt(lambda(0)));
  }
}

}  // namespace

Quaterniond QuaternionFromMatrix(const Matrix3d& m) { return QuaternionOf(m); }

void UnprojectGaussians(GaussianSet& set, float focalPx, int32_t width, int32_t height,
                        unsigned threads) {
  const double side = kModelInputSize;
  const double fx = static_cast<double>(focalPx) * side / width;
  const double fy = static_cast<double>(focalPx) * side / height;
  const double sx = side / (2.0 * fx);
  const double sy = side / (2.0 * fy);
  LogInfo("  Unprojection scales: sx=" + Fixed6(sx) + "  sy=" + Fixed6(sy) +
          "  sz=" + Fixed6(1.0));

  // Every container must hold the rows of means; a shorter one would be written past its end.
  size_t rows = static_cast<size_t>(std::max(set.means.rows, 0));
  rows = std::min({rows, set.means.data.size() / 3, set.scales.data.size() / 3,
                   set.rotations.data.size() / 4});

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Threads take chunks from a shared counter, so that one that loses its core for a while
  // holds up only the chunk it is on. Below a few thousand Gaussians per thread a thread costs
  // more than it saves.
  constexpr size_t kPerChunk = 1024;
  constexpr size_t kMinPerThread = 4096;
  const size_t chunks = (rows + kPerChunk - 1) / kPerChunk;
  std::atomic<size_t> next{0};
  const auto work = [&set, sx, sy, rows, chunks, &next] {
    for (size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
      UnprojectRange(set, sx, sy, c * kPerChunk, std::min(rows, (c + 1) * kPerChunk));
    }
  };
  const size_t helpers = std::min<size_t>(threads, std::max<size_t>(1, rows / kMinPerThread)) - 1;
  std::vector<std::thread> workers;
  workers.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads: the others and this one do the rest
    }
  }
  work();
  for (auto& t : workers) t.join();

  LogInfo("  Unprojection complete for " + std::to_string(set.means.rows) + " Gaussians.");
}

}  // namespace quorvel
