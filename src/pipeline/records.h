#pragma once
// Records that the conversion stages hand to each other.
#include <cstdint>
#include <vector>

namespace quorvel {

// Side of the square model input, in pixels.
inline constexpr int32_t kModelInputSize = 1536;

// The model input and the upright picture geometry it came from.
struct PreparedImage {
  std::vector<float> tensor;  // planes R, G, B of kModelInputSize² values each, in [0, 1]
  int32_t width = 0;          // upright width before stretching
  int32_t height = 0;         // upright height before stretching
  float focalPx = 0.0f;       // focal length in pixels; always equal to width
};

// Dense row-major matrix: element (r, c) at r * cols + c.
struct FloatMatrix {
  std::vector<float> data;
  int32_t rows = 0;
  int32_t cols = 0;
};

// N Gaussians; row i of every container belongs to Gaussian i.
struct GaussianSet {
  FloatMatrix means;               // N x 3: x, y, z
  FloatMatrix scales;              // N x 3: standard deviations along the own axes
  FloatMatrix rotations;           // N x 4: unit quaternion w, x, y, z
  FloatMatrix colors;              // N x 3: linear RGB
  std::vector<float> opacities;    // N, in [0, 1]
  int32_t count = 0;
};

}  // namespace quorvel
