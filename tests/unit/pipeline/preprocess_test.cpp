/*
 * Checks how a picture file becomes the three-plane float tensor of 1536 by 1536 values per
 * channel, and what is reported when it cannot. Most tests prepare a picture by name and
 * orientation code, then look up pixels through one shared index formula and compare them with
 * colours that are known or listed in a JSON grid. The failure tests turn the thrown message into
 * a string, so that a result and an error can be compared in the same way. Files with misleading
 * headers are built byte by byte in a scratch folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "pipeline/preprocess.h"
#include "platform/text.h"
#include "support/files.h"

namespace quorvel {
namespace {

using test::ImagePath;
using test::ReadJson;

constexpr size_t kSide = 1536;
constexpr size_t kPlane = kSide * kSide;

struct Rgb {
  float r, g, b;
};

// The tensor is planar: all red values, then all green, then all blue. Row 1, column 2 has i =
// 1538, so its green value is at 2359296 + 1538 = 2360834 and its blue one at 4720130.
Rgb TensorAt(const PreparedImage& image, size_t row, size_t col) {
  const size_t i = row * kSide + col;
  return {image.tensor[i], image.tensor[kPlane + i], image.tensor[2 * kPlane + i]};
}

PreparedImage Prepare(const std::string& name, int32_t orientation) {
  return PreprocessImage(WideFromPath(ImagePath(name)), orientation);
}

// Only std::runtime_error is turned into text; another exception type escapes and fails the test.
// A call that succeeds gives a fixed text, so an unexpected success shows up as an ordinary string
// mismatch.
std::string ErrorOf(const std::wstring& path) {
  try {
    PreprocessImage(path, 1);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(PreprocessImage, SquareInputIsTakenPixelForPixelWithoutAlpha) {
  const auto cells = ReadJson(ImagePath("cells.json"));
  const PreparedImage image = Prepare("grid_1536.png", 1);
  // This must stop the test on failure, because TensorAt indexes the tensor without a bounds
  // check.
  ASSERT_EQ(image.tensor.size(), 3 * kPlane);
  EXPECT_EQ(image.width, 1536);
  EXPECT_EQ(image.height, 1536);
  EXPECT_EQ(image.focalPx, 1536.0f);
  size_t mismatches = 0;
  for (size_t row = 0; row < kSide; ++row) {
    for (size_t col = 0; col < kSide; ++col) {
      // The grid has 8 by 8 cells of 1536 / 8 = 192 pixels, so row 200 falls in cell row 1.
      const auto& c = cells[row / 192][col / 192];
      const Rgb v = TensorAt(image, row, col);
      // The comparison is exact: a picture that already has the input size must not be resampled,
      // only divided by 255. Counting gives one failure instead of one for each of 2359296 pixels.
      mismatches += v.r != c[0].get<float>() / 255.0f || v.g != c[1].get<float>() / 255.0f ||
                    v.b != c[2].get<float>() / 255.0f;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // White and black cells hit the ends of the range exactly.
  EXPECT_EQ(TensorAt(image, 0, 0).g, 1.0f);
  EXPECT_EQ(TensorAt(image, 1535, 1535).b, 0.0f);
}

TEST(PreprocessImage, EveryExifOrientationTurnsThePictureUpright) {
  const auto cells = ReadJson(ImagePath("cells.json"));
  for (int code = 1; code <= 8; ++code) {
    SCOPED_TRACE("orientation " + std::to_string(code));
    const auto path = WideFromPath(ImagePath("orient_" + std::to_string(code) + ".jpg"));
    // The code comes from the file itself, so this covers reading the tag as well as applying it.
    const PreparedImage image = PreprocessImage(path, ReadExifOrientation(path));
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    EXPECT_EQ(image.focalPx, 640.0f);
    for (size_t r = 0; r < 8; ++r) {
      for (size_t c = 0; c < 8; ++c) {
        // Samples the centre of each cell, from 96 to 1440, away from edges where scaling and JPEG
        // compression mix neighbours. A cell of 80 by 60 picture pixels lands on 192 by 192, so
        // width and height are scaled independently and the picture fills the square.
        const Rgb v = TensorAt(image, 96 + 192 * r, 96 + 192 * c);
        const auto& want = cells[r][c];
        // Four levels out of 255 allow for JPEG loss, which the PNG comparison above does not
        // need.
        EXPECT_NEAR(v.r * 255, want[0].get<float>(), 4) << r << "," << c;
        EXPECT_NEAR(v.g * 255, want[1].get<float>(), 4) << r << "," << c;
        EXPECT_NEAR(v.b * 255, want[2].get<float>(), 4) << r << "," << c;
      }
    }
  }
}

TEST(PreprocessImage, CodesOutsideTwoToEightLeaveThePixelsAsStored) {
  // Code 1 gives the reference: the stored pixels are 480 by 640, and a turn would swap the two
  // numbers.
  const PreparedImage stored = Prepare("orient_6.jpg", 1);
  EXPECT_EQ(stored.width, 480);
  EXPECT_EQ(stored.height, 640);
  for (int code : {0, 9, -1}) {
    const PreparedImage image = Prepare("orient_6.jpg", code);
    EXPECT_EQ(image.width, 480) << code;
    EXPECT_TRUE(image.tensor == stored.tensor) << code;
  }
}

TEST(PreprocessImage, TinyAndGreyPicturesFillTheWholeInput) {
  struct Case {
    const char* name;
    Rgb colour;
  } cases[] = {{"one_pixel.png", {10, 200, 30}}, {"grey.png", {100, 100, 100}}};
  for (const auto& c : cases) {
    const PreparedImage image = Prepare(c.name, 1);
    // Checks the first pixel, one near the middle and the last. The middle index is 1179648 + 7,
    // which is row 768, column 7.
    for (size_t i : {size_t{0}, kPlane / 2 + 7, kPlane - 1}) {
      // Scaling up a single flat colour must reproduce it exactly, so no tolerance is given.
      EXPECT_EQ(image.tensor[i], c.colour.r / 255.0f) << c.name;
      EXPECT_EQ(image.tensor[kPlane + i], c.colour.g / 255.0f) << c.name;
      EXPECT_EQ(image.tensor[2 * kPlane + i], c.colour.b / 255.0f) << c.name;
    }
  }
}

TEST(PreprocessImage, ReportsFilesItCannotOpenOrDecode) {
  EXPECT_EQ(ErrorOf(WideFromPath(ImagePath("missing.png"))), "Failed to open file for stb_image");
  EXPECT_EQ(ErrorOf(WideFromPath(ImagePath(""))), "Failed to open file for stb_image");
  // These files can be opened, so the failure comes from the decoder and has a different message
  // from the two above.
  EXPECT_EQ(ErrorOf(WideFromPath(ImagePath("orient_6.tif"))),
            "stb_image failed to load (unknown image type)");
  EXPECT_EQ(ErrorOf(WideFromPath(ImagePath("cells.json"))),
            "stb_image failed to load (unknown image type)");
  const std::string truncated = ErrorOf(WideFromPath(ImagePath("truncated.jpg")));
  // The decoder's reason depends on where the data breaks off, so only the fixed start and the
  // closing bracket are compared.
  EXPECT_EQ(truncated.rfind("stb_image failed to load (", 0), 0u) << truncated;
  EXPECT_EQ(truncated.back(), ')');
}

// A few bytes can state any size: the size is read first, and formats the program does not
// offer are not decoded whatever the name says.
TEST(PreprocessImage, RefusesHugeStatedSizesAndFormatsNotOffered) {
  const std::string pngSignature("\x89PNG\r\n\x1a\n", 8);
  // IHDR (colour type 0, 8 bits), an empty IDAT, IEND; stb_image does not check CRCs.
  auto png = [&](const std::string& side) {
    // The explicit lengths are needed because the literals contain zero bytes, where a string
    // built from a plain literal would end. The four big-endian bytes of side serve as both width
    // and height: 0x7530 is 30000.
    return pngSignature + std::string("\0\0\0\x0dIHDR", 8) + side + side +
           std::string("\x08\0\0\0\0\0\0\0\0", 9) + std::string("\0\0\0\0IDAT\0\0\0\0", 12) +
           std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  };
  // SOF0 of one 8-bit component, a scan header, one data byte, EOI.
  const std::string jpeg23000 =
      std::string("\xff\xd8\xff\xc0\x00\x0b\x08\x59\xd8\x59\xd8\x01\x01\x11\x00", 15) +
      std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x00\xff\xd9", 13);
  // An uncompressed 24-bit TGA header stating 23000 × 23000, no pixels.
  const std::string tga23000("\0\0\x02\0\0\0\0\0\0\0\0\0\xd8\x59\xd8\x59\x18\0", 18);
  // GIF: a format stb_image knows, but not one the program offers.
  const std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
  // The file name is chosen separately from the bytes, so a case can carry one format under the
  // extension of another. The TGA also states a huge size, yet must fail as an unknown type and
  // not as too large.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"30000.png", png(std::string("\0\0\x75\x30", 4)),
       "image too large (30000 \xC3\x97 30000)"},
      {"14143.png", png(std::string("\0\0\x37\x3f", 4)),  // 14143² just above the limit
       "image too large (14143 \xC3\x97 14143)"},
      {"23000.jpg", jpeg23000, "image too large (23000 \xC3\x97 23000)"},
      {"tga.jpg", tga23000, "stb_image failed to load (unknown image type)"},
      {"gif.png", gif, "stb_image failed to load (unknown image type)"},
  };
  test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteBytes(dir / c.name, c.bytes);
    EXPECT_EQ(ErrorOf(WideFromPath(dir / c.name)), c.error);
  }
}

TEST(PreprocessImage, LogsTheUprightSize) {
  const std::wstring path = WideFromPath(ImagePath("orient_6.jpg"));
  ::testing::internal::CaptureStdout();
  PreprocessImage(path, 6);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The size logged is the one after turning: the file stores 480 by 640, and code 6 makes it 640
  // by 480.
  EXPECT_EQ(out, "INFO -   Loaded image: " + Utf8FromWide(path) +
                     "  orig=640x480  input=1536x1536\n");
}

}  // namespace
}  // namespace quorvel
