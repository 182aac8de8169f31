// libFuzzer target: any bytes as an image file through the EXIF reader and the preprocessing
// (header checks, decoding, orientation, stretching, tensor). Failures must be exceptions;
// the sanitizers report everything else.
#include <stb_image.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "pipeline/preprocess.h"
#include "platform/text.h"

namespace {

// One scratch file per fuzzing process, rewritten for every input.
const std::string& ScratchFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/quorvel-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return pattern;
  }();
  return path;
}

// Pictures above this many pixels only exercise the decoder's allocation of them.
constexpr long long kLargestPicture = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width = 0, height = 0, channels = 0;
  if (size <= INT32_MAX && stbi_info_from_memory(data, static_cast<int>(size), &width, &height,
                                                 &channels) &&
      static_cast<long long>(width) * height > kLargestPicture) {
    return 0;
  }
  std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  const std::wstring path = quorvel::WidePathFromUtf8(ScratchFile());
  const int32_t orientation = quorvel::ReadExifOrientation(path);
  try {
    const quorvel::PreparedImage image = quorvel::PreprocessImage(path, orientation);
    if (image.width <= 0 || image.height <= 0 || image.focalPx != static_cast<float>(image.width)) {
      std::abort();
    }
  } catch (const std::exception&) {
    // A refused file: the expected outcome for most inputs.
  }
  return 0;
}
