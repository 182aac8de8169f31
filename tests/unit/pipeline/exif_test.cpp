/*
 * Builds small JPEG and TIFF files byte by byte and checks the orientation code
 * ReadExifOrientation returns for them. The builders nest: integers in either byte order make a
 * TIFF, which goes into an Exif segment and then into a JPEG, so a case can spoil one layer and
 * leave the others well formed. Input that is malformed, absent or without a usable tag must give
 * 1. A second test reads real image files for the codes 1 to 8.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipeline/preprocess.h"
#include "platform/text.h"
#include "support/files.h"

namespace quorvel {
namespace {

using test::ImagePath;
using test::ScratchDir;
using test::WriteBytes;

std::string U16(uint16_t v, bool big) {
  return big ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
}
std::string U32(uint32_t v, bool big) {
  return big ? U16(uint16_t(v >> 16), true) + U16(uint16_t(v & 0xFFFF), true)
             : U16(uint16_t(v & 0xFFFF), false) + U16(uint16_t(v >> 16), false);
}

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// TIFF header + IFD0 at offset 8 with the given entries; `claimed` overrides the entry count.
std::string Tiff(bool big, const std::vector<Entry>& entries, int claimed = -1,
                 uint32_t ifdOffset = 8) {
  std::string t = big ? "MM" : "II";
  t += U16(42, big) + U32(ifdOffset, big);
  // A negative `claimed` writes the true count; a larger one, such as 40 for a single entry, sends
  // a reader past the end of the data.
  t += U16(uint16_t(claimed < 0 ? entries.size() : size_t(claimed)), big);
  for (const auto& e : entries) {
    t += U16(e.tag, big) + U16(e.type, big) + U32(e.count, big);
    // A SHORT sits in the first two bytes of the value field.
    t += e.type == 3 ? U16(uint16_t(e.value), big) + U16(0, big) : U32(e.value, big);
  }
  // The closing zero is the offset of the next IFD: there is none.
  return t + U32(0, big);
}

// The length counts its own two bytes but not the marker, hence + 2. It is big-endian whatever
// byte order the TIFF inside uses.
std::string Segment(unsigned char marker, const std::string& payload) {
  return std::string{char(0xFF), char(marker)} + U16(uint16_t(payload.size() + 2), true) + payload;
}

std::string Jpeg(const std::string& segments) {
  const std::string soi{char(0xFF), char(0xD8)};
  // The explicit length 14 keeps the NUL bytes, at the first of which a plain literal would end.
  const std::string jfif = Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  return soi + jfif + segments + Segment(0xDA, std::string(10, '\0')) +
         std::string{char(0xFF), char(0xD9)};
}

std::string Exif(const std::string& tiff) { return Segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

TEST(ExifOrientation, ReadsTheTagAndFallsBackToUprightOnAnythingOdd) {
  const Entry width{0x0100, 4, 1, 640};
  const Entry six{0x0112, 3, 1, 6};
  // SOI and JFIF take 2 + 18 = 20 bytes, so substr(0, 20) ends exactly before the next segment.
  // The cut at 40 adds 4 bytes of segment head, 6 of Exif header, 8 of TIFF header and the 2-byte
  // entry count: entries are promised, but none follow.
  struct Case {
    const char* what;
    std::string bytes;
    int expected;
  } cases[] = {
      {"little-endian JPEG", Jpeg(Exif(Tiff(false, {width, six}))), 6},
      {"big-endian JPEG", Jpeg(Exif(Tiff(true, {width, {0x0112, 3, 1, 8}}))), 8},
      {"XMP segment before Exif", Jpeg(Segment(0xE1, "http://ns.adobe.com/xap/1.0/") +
                                       Exif(Tiff(true, {six}))), 6},
      {"bare TIFF file", Tiff(true, {width, {0x0112, 3, 1, 3}}), 3},
      {"no orientation tag", Jpeg(Exif(Tiff(false, {width}))), 1},
      {"tag of type LONG", Jpeg(Exif(Tiff(false, {{0x0112, 4, 1, 6}}))), 1},
      {"tag with no values", Jpeg(Exif(Tiff(false, {{0x0112, 3, 0, 6}}))), 1},
      {"IFD offset past the end", Jpeg(Exif(Tiff(false, {six}, -1, 4000))), 1},
      {"entry count past the end", Jpeg(Exif(Tiff(false, {width}, 40))), 1},
      {"bad byte-order mark", Jpeg(Exif("XX" + Tiff(false, {six}).substr(2))), 1},
      {"APP1 without Exif header", Jpeg(Segment(0xE1, Tiff(false, {six}))), 1},
      {"segment longer than the file",
       Jpeg("").substr(0, 20) + std::string{char(0xFF), char(0xE1), char(0x7F), char(0xFF)} +
           "Exif", 1},
      {"file cut inside the TIFF", Jpeg(Exif(Tiff(false, {width, six}))).substr(0, 40), 1},
      {"PNG signature", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'), 1},
      {"empty file", "", 1},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "image.bin";
    WriteBytes(path, c.bytes);
    EXPECT_EQ(ReadExifOrientation(WideFromPath(path)), c.expected) << c.what;
  }
  EXPECT_EQ(ReadExifOrientation(WideFromPath(dir / "missing.jpg")), 1);
}

TEST(ExifOrientation, ReadsGeneratedPhotos) {
  for (int code = 1; code <= 8; ++code) {
    const auto path = ImagePath("orient_" + std::to_string(code) + ".jpg");
    EXPECT_EQ(ReadExifOrientation(WideFromPath(path)), code) << path;
  }
  EXPECT_EQ(ReadExifOrientation(WideFromPath(ImagePath("untagged.jpg"))), 1);
  EXPECT_EQ(ReadExifOrientation(WideFromPath(ImagePath("orient_6.tif"))), 6);
}

}  // namespace
}  // namespace quorvel
