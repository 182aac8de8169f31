#pragma once
// Rescales the model's Gaussians from the square model input to the picture's own camera.
#include <array>
#include <cstdint>

#include "pipeline/records.h"

namespace quorvel {

using Matrix3d = std::array<std::array<double, 3>, 3>;  // [row][column]
using Quaterniond = std::array<double, 4>;              // w, x, y, z

// Stretches every Gaussian by the picture's x/y factors and recomputes its axes (means x/y,
// rotations and scales change in place; scales leave sorted largest first). threads = 0 uses
// every hardware thread; the result is bitwise the same for any thread count.
void UnprojectGaussians(GaussianSet& set, float focalPx, int32_t width, int32_t height,
                        unsigned threads = 0);

// Unit quaternion (w, x, y, z) of a rotation matrix.
Quaterniond QuaternionFromMatrix(const Matrix3d& m);

}  // namespace quorvel
