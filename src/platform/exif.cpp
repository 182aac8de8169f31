// EXIF orientation from the file's own bytes: JPEG APP1 "Exif" segments and bare TIFF files.
#include "platform/exif.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace quorvel {
namespace {

constexpr int32_t kUpright = 1;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

uint16_t Read16(const unsigned char* p, bool little) {
  return little ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t Read32(const unsigned char* p, bool little) {
  return little ? (uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                   (uint32_t{p[3]} << 24))
                : ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                   uint32_t{p[3]});
}

// Orientation from a TIFF structure (header + IFD0) of `size` bytes.
int32_t OrientationFromTiff(const unsigned char* tiff, size_t size) {
  if (size < 8) return kUpright;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return kUpright;
  }
  if (Read16(tiff + 2, little) != 42) return kUpright;
  const uint32_t ifd = Read32(tiff + 4, little);
  if (ifd > size || size - ifd < 2) return kUpright;
  const uint16_t entries = Read16(tiff + ifd, little);
  const size_t first = size_t{ifd} + 2;
  for (uint16_t i = 0; i < entries; ++i) {
    const size_t at = first + size_t{i} * 12;
    if (at > size || size - at < 12) return kUpright;
    const unsigned char* e = tiff + at;
    if (Read16(e, little) != kOrientationTag) continue;
    // One or more SHORT values fit in the entry itself; the first one is the orientation.
    if (Read16(e + 2, little) != kTypeShort || Read32(e + 4, little) < 1) return kUpright;
    return Read16(e + 8, little);
  }
  return kUpright;
}

// Orientation from the first APP1 "Exif" segment of a JPEG stream, read segment by segment.
int32_t OrientationFromJpeg(std::FILE* f) {
  for (;;) {
    unsigned char marker[4];
    if (std::fread(marker, 1, 2, f) != 2) return kUpright;
    if (marker[0] != 0xFF) return kUpright;
    // Fill bytes (0xFF 0xFF ...) may precede a marker.
    while (marker[1] == 0xFF) {
      if (std::fread(marker + 1, 1, 1, f) != 1) return kUpright;
    }
    const unsigned char type = marker[1];
    if (type == 0xD9 || type == 0xDA) return kUpright;  // end of image / start of scan
    if (type == 0x01 || (type >= 0xD0 && type <= 0xD7)) continue;  // markers without length
    if (std::fread(marker + 2, 1, 2, f) != 2) return kUpright;
    const uint16_t length = Read16(marker + 2, false);
    if (length < 2) return kUpright;
    const size_t payload = length - 2u;
    if (type == 0xE1 && payload >= 6) {
      std::vector<unsigned char> data(payload);
      if (std::fread(data.data(), 1, payload, f) != payload) return kUpright;
      if (std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
        return OrientationFromTiff(data.data() + 6, payload - 6);
      }
      continue;  // an APP1 of another kind (XMP): keep looking
    }
    if (std::fseek(f, static_cast<long>(payload), SEEK_CUR) != 0) return kUpright;
  }
}

}  // namespace

int32_t ReadImageOrientation(const std::wstring& path) {
  UniqueFile f(OpenFile(path, "rb"));
  if (!f) return kUpright;
  unsigned char head[8];
  const size_t got = std::fread(head, 1, sizeof head, f.get());
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
    if (std::fseek(f.get(), 2, SEEK_SET) != 0) return kUpright;
    return OrientationFromJpeg(f.get());
  }
  if (got == sizeof head && ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
    // A TIFF file: IFD0 may sit anywhere, so read the whole file (capped to keep it cheap).
    constexpr size_t kMaxTiff = size_t{64} << 20;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return kUpright;
    const long end = std::ftell(f.get());
    if (end <= 0 || static_cast<unsigned long>(end) > kMaxTiff) return kUpright;
    std::vector<unsigned char> data(static_cast<size_t>(end));
    if (std::fseek(f.get(), 0, SEEK_SET) != 0) return kUpright;
    if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) return kUpright;
    return OrientationFromTiff(data.data(), data.size());
  }
  return kUpright;
}

}  // namespace quorvel
