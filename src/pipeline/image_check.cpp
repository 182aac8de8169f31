#include "pipeline/image_check.h"

#include <stb_image.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pipeline/conversion_error.h"
#include "platform/text.h"

namespace quorvel {
namespace {

[[noreturn]] void Refuse(const char* reason) {
  throw ConversionFailure(ConversionErrorCode::DecodeImage, WideFromUtf8(reason));
}

bool ReadExactly(std::FILE* f, unsigned char* out, std::size_t n) {
  return std::fread(out, 1, n, f) == n;
}

uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Size of the file in bytes, or -1 when it cannot be told.
long long FileSize(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long long size = std::ftell(f);
  std::rewind(f);
  return size;
}

StatedSize CheckBmp(std::FILE* f, long long size) {
  unsigned char h[14 + 40] = {};
  if (!ReadExactly(f, h, 18)) Refuse("truncated BMP header");
  const uint32_t dataOffset = Le32(h + 10);
  const uint32_t infoSize = Le32(h + 14);
  if (size >= 0 && static_cast<unsigned long long>(size) < 14ull + infoSize) {
    Refuse("truncated BMP header");
  }
  if (infoSize < 40) return {};  // the old 12-byte header: 16-bit sizes, nothing to guard
  if (!ReadExactly(f, h + 18, 40 - 4)) Refuse("truncated BMP header");
  const auto width = static_cast<int32_t>(Le32(h + 18));
  const auto height = static_cast<int32_t>(Le32(h + 22));
  const uint16_t bits = Le16(h + 28);
  const uint32_t compression = Le32(h + 30);
  if (width <= 0 || height == 0 || height == INT_MIN) Refuse("bad BMP size");
  const unsigned long long rows = height < 0 ? 0ull - static_cast<long long>(height)
                                             : static_cast<unsigned long long>(height);
  const StatedSize stated{width, static_cast<long long>(rows)};
  // Uncompressed rows: the pixel data must all be there.
  const bool plain = compression == 0 || compression == 3;
  if (!plain || size < 0 || dataOffset < 14 + infoSize) return stated;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return stated;
  const unsigned long long rowBytes =
      (static_cast<unsigned long long>(width) * bits + 31) / 32 * 4;
  const auto bytes = static_cast<unsigned long long>(size);
  if (rows > bytes / rowBytes || dataOffset + rowBytes * rows > bytes) {
    Refuse("truncated BMP pixel data");
  }
  return stated;
}

// Walks the chunks to IEND; a chunk that runs past the end means the file was cut short.
StatedSize CheckPng(std::FILE* f, long long size) {
  StatedSize stated;
  unsigned char header[8];
  if (std::fseek(f, 16, SEEK_SET) == 0 && ReadExactly(f, header, 8)) {
    stated = {Be32(header), Be32(header + 4)};  // IHDR, the first chunk
  }
  unsigned long long at = 8;
  std::fseek(f, 8, SEEK_SET);
  for (;;) {
    unsigned char chunk[8];
    if (!ReadExactly(f, chunk, 8)) Refuse("truncated PNG file");
    const uint32_t length = Be32(chunk);
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) return stated;
    at += 12ull + length;
    if (size >= 0 && at > static_cast<unsigned long long>(size)) Refuse("truncated PNG file");
    if (length > 0x7FFFFFFFu || std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) {
      Refuse("truncated PNG file");
    }
  }
}

// Follows the marker segments to the first scan, then looks for the end-of-image marker
// (inside entropy-coded data a 0xFF byte is always followed by 0x00 or a restart marker).
StatedSize CheckJpeg(std::FILE* f) {
  StatedSize stated;
  std::fseek(f, 2, SEEK_SET);
  for (;;) {
    int c = std::fgetc(f);
    if (c != 0xFF) {
      if (c == EOF) Refuse("truncated JPEG file");
      return stated;  // not a marker: the decoder will tell what is wrong
    }
    while (c == 0xFF) c = std::fgetc(f);
    if (c == EOF) Refuse("truncated JPEG file");
    if (c == 0xD9) return stated;  // an image without a scan; the decoder refuses it
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // markers without a segment
    unsigned char len[2];
    if (!ReadExactly(f, len, 2)) Refuse("truncated JPEG file");
    long segment = (len[0] << 8 | len[1]) - 2;
    // A start-of-frame segment (C0..CF but C4, C8, CC): precision, height, width.
    if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC && segment >= 5) {
      unsigned char frame[5];
      if (!ReadExactly(f, frame, 5)) Refuse("truncated JPEG file");
      stated = {frame[3] << 8 | frame[4], frame[1] << 8 | frame[2]};
      segment -= 5;
    }
    if (segment < 0 || std::fseek(f, segment, SEEK_CUR) != 0) Refuse("truncated JPEG file");
    if (c == 0xDA) break;
  }
  unsigned char buffer[65536];
  bool lastWasFF = false;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    if (n == 0) Refuse("truncated JPEG file");
    for (std::size_t i = 0; i < n; ++i) {
      if (lastWasFF && buffer[i] == 0xD9) return stated;
      lastWasFF = buffer[i] == 0xFF;
    }
  }
}

}  // namespace

StatedSize CheckImageFile(std::FILE* file) {
  const long long size = FileSize(file);
  unsigned char magic[8] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file);
  std::rewind(file);
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  StatedSize stated;
  if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') {
    stated = CheckBmp(file, size);
  } else if (got == 8 && std::memcmp(magic, kPng, 8) == 0) {
    stated = CheckPng(file, size);
  } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    stated = CheckJpeg(file);
  }
  std::rewind(file);
  return stated;
}

bool HasKnownImageFormat(std::FILE* file) {
  int width = 0, height = 0, channels = 0;
  const bool known = stbi_info_from_file(file, &width, &height, &channels) != 0;
  std::rewind(file);
  if (known) return true;
  // A BMP, PNG or JPEG cut short or with a bad size fails the header read too.
  try {
    CheckImageFile(file);
  } catch (const std::runtime_error&) {
    std::rewind(file);
    return true;
  }
  return false;
}

}  // namespace quorvel
