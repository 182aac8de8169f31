/*
 * Runs small ONNX models through RunInference on one shared prepared image and compares the
 * resulting Gaussians with values from JSON fixtures. Tests that expect a failure go through
 * ErrorOf, which turns the exception into its text. The remaining tests cover the choice of
 * provider and the trace lines on standard output, for which the model cache is switched off and
 * on again.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "pipeline/inference.h"
#include "pipeline/model_cache.h"
#include "pipeline/preprocess.h"
#include "platform/text.h"
#include "support/files.h"

namespace quorvel {
namespace {

using test::ImagePath;
using test::ModelPath;
using test::ReadJson;

// Prepared at the first call and reused afterwards, so only the first test to need it pays for
// decoding and resizing.
const PreparedImage& GridImage() {
  static const PreparedImage image =
      PreprocessImage(WideFromPath(ImagePath("grid_1536.png")), 1);
  return image;
}

GaussianSet Infer(const std::string& model, float disparity = 1.0f, int32_t provider = 0) {
  return RunInference(WideFromPath(ModelPath(model)), GridImage(), disparity, provider);
}

// Success gives "(no error)", so a test that expected a failure shows a readable mismatch.
std::string ErrorOf(const std::string& model, int32_t provider = 0) {
  try {
    Infer(model, 1.0f, provider);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The messages of the trace lines, each checked for its timestamp prefix.
std::vector<std::string> TraceMessages(const std::string& out) {
  // The pattern takes one space after the last hyphen; further spaces belong to the message, which
  // is why the expected texts begin with two.
  static const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - INFO - (.*)$)");
  std::vector<std::string> messages;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    // A line without the prefix is kept and marked, so stray output fails the comparison instead
    // of vanishing.
    if (std::regex_match(text, m, line)) messages.push_back(m[1]);
    else messages.push_back("(unstamped) " + text);
  }
  return messages;
}

void ExpectFixtureGaussians(const GaussianSet& set, float zFactor) {
  const auto g = ReadJson(ModelPath("gaussians.json"));
  const auto cells = ReadJson(ImagePath("cells.json"));
  const int32_t n = static_cast<int32_t>(g["pixels"].size());
  // A failed ASSERT returns from this helper only: the values are then not compared, while the
  // calling test goes on to its next model.
  ASSERT_EQ(set.count, n);
  ASSERT_EQ(set.means.rows, n);
  ASSERT_EQ(set.means.cols, 3);
  ASSERT_EQ(set.scales.rows, n);
  ASSERT_EQ(set.rotations.cols, 4);
  ASSERT_EQ(set.colors.data.size(), size_t(n) * 3);
  ASSERT_EQ(set.opacities.size(), size_t(n));
  for (size_t i = 0; i < size_t(n); ++i) {
    const auto& px = g["pixels"][i];
    // The expected colour is that of the grid cell the Gaussian's pixel lies in; cells are 192
    // pixels wide, so pixel 400 falls into cell 2.
    const auto& colour = cells[px[0].get<int>() / 192][px[1].get<int>() / 192];
    for (size_t k = 0; k < 3; ++k) {
      // Only z carries the disparity factor. The product is formed in float, and the comparison is
      // exact, not within a tolerance.
      const float mean = g["means"][i][k].get<float>() * (k == 2 ? zFactor : 1.0f);
      EXPECT_EQ(set.means.data[i * 3 + k], mean) << i;
      EXPECT_EQ(set.scales.data[i * 3 + k], g["scales"][i][k].get<float>()) << i;
      EXPECT_EQ(set.colors.data[i * 3 + k], colour[k].get<float>() / 255.0f) << i;
    }
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(set.rotations.data[i * 4 + k], g["rotations"][i][k].get<float>()) << i;
    }
    EXPECT_EQ(set.opacities[i], g["opacities"][i].get<float>()) << i;
  }
}

TEST(RunInference, ParsesEveryAcceptedLayoutAndInputOrder) {
  for (const char* model :
       {"single_3d.onnx", "single_2d.onnx", "single_swapped.onnx", "five.onnx", "five_swapped.onnx"}) {
    SCOPED_TRACE(model);
    // A factor of 2 must show as doubled depths; with 1 a disparity that never reached the model
    // would go unnoticed.
    ExpectFixtureGaussians(Infer(model, 2.0f), 2.0f);
  }
}

TEST(RunInference, ModelWithoutDisparityInputRuns) {
  // The same 2.0 is passed, but this model has no input to take it, so the depths must stay
  // unscaled.
  ExpectFixtureGaussians(Infer("image_only.onnx", 2.0f), 1.0f);
}

TEST(RunInference, RejectsModelsOutsideTheInterface) {
  struct Case {
    const char* model;
    std::string message;
  } cases[] = {
      {"bad_input.onnx", "Unexpected model input: pixels"},
      {"thirteen.onnx", "Unexpected single-output column count: 13"},
      {"three_outputs.onnx", "Unexpected number of model outputs: 3"},
      {"short_output.onnx", "Model output 4 holds 63 values, fewer than 64 x 1"},
      {"half_output.onnx", "Model output 0 is not a 32-bit float tensor"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.model), c.message) << c.model;
}

TEST(RunInference, PassesOnOnnxRuntimeErrors) {
  // Only the file name is looked for, as the rest of the wording is ONNX Runtime's own.
  const std::string missing = ErrorOf("no_such_model.onnx");
  EXPECT_NE(missing.find("no_such_model.onnx"), std::string::npos) << missing;
  // This file exists but is no model, so loading fails at parsing rather than at opening.
  const std::string invalid = ErrorOf("gaussians.json");
  EXPECT_NE(invalid, "(no error)");
  EXPECT_FALSE(invalid.empty());
}

TEST(RunInference, CudaMissingFailsBeforeLoadingAndListsTheProviders) {
  const std::vector<std::string> providers = GetAvailableProviders();
  ASSERT_FALSE(providers.empty());
  EXPECT_NE(std::find(providers.begin(), providers.end(), "CPUExecutionProvider"), providers.end());
  if (std::find(providers.begin(), providers.end(), "CUDAExecutionProvider") != providers.end()) {
    GTEST_SKIP() << "this ONNX Runtime offers CUDA";
  }
  std::string expected = "CUDAExecutionProvider not found in the loaded DLL. Supported: ";
  // Each name is followed by a space, the last one too, and the message must match to that final
  // space.
  for (const auto& p : providers) expected += p + " ";
  // A missing model file shows that the check comes before loading.
  EXPECT_EQ(ErrorOf("no_such_model.onnx", 1), expected);
  // Any provider value other than 1 runs on the CPU.
  for (int32_t provider : {0, 2, -1}) EXPECT_EQ(Infer("single_3d.onnx", 1.0f, provider).count, 64);
}

TEST(RunInference, TracesProviderNamesAndCount) {
  GridImage();  // its own trace line is not part of this
  // Without the optimised copy, which an earlier test may have written (its line is not asked).
  SetModelCacheEnabled(false);
  ::testing::internal::CaptureStdout();
  // This model names disparity_factor before image, and the trace must keep that order.
  Infer("single_swapped.onnx");
  const auto messages = TraceMessages(::testing::internal::GetCapturedStdout());
  const std::vector<std::string> expected = {
      "  Using CPU Execution Provider.",
      "  Input  names: disparity_factor image ",
      "  Output names: gaussians ",
      "  Running inference...",
      "  Parsed 64 Gaussians.",
  };
  EXPECT_EQ(messages, expected);
  // The switch outlasts this test, so it is set back. EXPECT_EQ does not return on a mismatch, so
  // this line is still reached.
  SetModelCacheEnabled(true);
}

}  // namespace
}  // namespace quorvel
