#include "pipeline/preprocess.h"

#include <stb_image.h>
#include <stb_image_resize2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/conversion_error.h"
#include "pipeline/image_check.h"
#include "pipeline/pipeline_log.h"
#include "platform/exif.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {
namespace {

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};
using Pixels = std::unique_ptr<unsigned char, StbFree>;

// The decoded RGBA picture as stored in the file.
struct Rgba {
  Pixels decoded;
  int width = 0;
  int height = 0;
  const unsigned char* data() const { return decoded.get(); }
};

// The decoded picture seen turned upright by an orientation code: upright pixel (x', y') is
// stored pixel RowStart(y') + x' * step. Turning this way is fused into the reads of the
// resizer (or of the float conversion), so no upright copy is ever made.
class UprightView {
 public:
  UprightView(const unsigned char* stored, int width, int height, int32_t orientation)
      : pixels_(stored),
        w_(width),
        h_(height),
        code_(orientation >= 2 && orientation <= 8 ? orientation : 1) {
    switch (code_) {
      case 2: case 3: step_ = -1; break;
      case 5: case 8: step_ = w_; break;
      case 6: case 7: step_ = -w_; break;
      default: step_ = 1; break;
    }
  }
  bool turned() const { return code_ != 1; }
  int width() const { return code_ >= 5 ? static_cast<int>(h_) : static_cast<int>(w_); }
  int height() const { return code_ >= 5 ? static_cast<int>(w_) : static_cast<int>(h_); }

  // Copies count RGBA pixels of upright row y from column x on into out.
  void CopyRow(int y, int x, int count, unsigned char* out) const {
    const std::ptrdiff_t yy = y;
    std::ptrdiff_t index = 0;
    switch (code_) {
      case 2: index = yy * w_ + (w_ - 1); break;
      case 3: index = (h_ - 1 - yy) * w_ + (w_ - 1); break;
      case 4: index = (h_ - 1 - yy) * w_; break;
      case 5: index = yy; break;
      case 6: index = (h_ - 1) * w_ + yy; break;
      case 7: index = (h_ - 1) * w_ + (w_ - 1 - yy); break;
      case 8: index = (w_ - 1 - yy); break;
      default: index = yy * w_; break;
    }
    index += static_cast<std::ptrdiff_t>(x) * step_;
    if (step_ == 1) {
      std::memcpy(out, pixels_ + index * 4, static_cast<size_t>(count) * 4);
      return;
    }
    for (int i = 0; i < count; ++i, index += step_) {
      std::memcpy(out + static_cast<size_t>(i) * 4, pixels_ + index * 4, 4);
    }
  }

 private:
  const unsigned char* pixels_;
  std::ptrdiff_t w_, h_;  // stored size
  int32_t code_;
  std::ptrdiff_t step_ = 1;
};

constexpr size_t kSide = static_cast<size_t>(kModelInputSize);
constexpr size_t kPixels = kSide * kSide;

// Writes one 1536-pixel RGBA row into the three float planes of the tensor.
class PlaneWriter {
 public:
  explicit PlaneWriter(std::vector<float>& tensor) : r_(tensor.data()) {
    for (int v = 0; v < 256; ++v) unit_[static_cast<size_t>(v)] = static_cast<float>(v) / 255.0f;
  }
  void Row(size_t row, const unsigned char* rgba) const {
    float* r = r_ + row * kSide;
    float* g = r + kPixels;
    float* b = g + kPixels;
    for (size_t i = 0; i < kSide; ++i) {
      const unsigned char* px = rgba + i * 4;
      r[i] = unit_[px[0]];
      g[i] = unit_[px[1]];
      b[i] = unit_[px[2]];
    }
  }

 private:
  float* r_;
  std::array<float, 256> unit_{};
};

// Runs body(part) for part = 0 .. parts-1, one part per thread, the calling thread taking part
// 0. A thread that cannot be started leaves its part to the calling thread.
template <typename Body>
void RunParts(int parts, const Body& body) {
  std::vector<std::thread> threads;
  std::vector<int> leftover;
  for (int part = 1; part < parts; ++part) {
    try {
      threads.emplace_back([&body, part] { body(part); });
    } catch (const std::system_error&) {
      leftover.push_back(part);
    }
  }
  body(0);
  for (int part : leftover) body(part);
  for (std::thread& t : threads) t.join();
}

int WorkerCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

struct ResizeContext {
  const UprightView* view;
  const PlaneWriter* planes;
};

const void* UprightInput(void* buffer, const void*, int count, int x, int y, void* context) {
  static_cast<const ResizeContext*>(context)->view->CopyRow(y, x, count,
                                                            static_cast<unsigned char*>(buffer));
  return buffer;
}

void PlanesOutput(const void* rgba, int, int y, void* context) {
  static_cast<const ResizeContext*>(context)->planes->Row(static_cast<size_t>(y),
                                                           static_cast<const unsigned char*>(rgba));
}

// Stretches the upright picture to kSide² with stb_image_resize2 (the library's default
// filters and edges, as stbir_resize_uint8_linear uses them), split over the cores; each output
// row goes straight into the float planes.
void StretchIntoPlanes(const UprightView& view, const unsigned char* stored,
                       const PlaneWriter& planes, void* unusedOutput) {
  ResizeContext context{&view, &planes};
  STBIR_RESIZE resize;
  // The output pointer only anchors the library's address arithmetic: every row is handed to
  // PlanesOutput instead of being stored.
  stbir_resize_init(&resize, stored, view.width(), view.height(), 0, unusedOutput,
                    kModelInputSize, kModelInputSize, kModelInputSize * 4, STBIR_RGBA,
                    STBIR_TYPE_UINT8);
  stbir_set_pixel_callbacks(&resize, view.turned() ? UprightInput : nullptr, PlanesOutput);
  stbir_set_user_data(&resize, &context);
  const int splits = stbir_build_samplers_with_splits(&resize, WorkerCount());
  if (splits <= 0) throw ConversionFailure(ConversionErrorCode::ResizeImage);
  std::vector<char> ok(static_cast<size_t>(splits), 0);
  RunParts(splits, [&](int part) {
    ok[static_cast<size_t>(part)] = stbir_resize_extended_split(&resize, part, 1) != 0;
  });
  stbir_free_samplers(&resize);
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
    throw ConversionFailure(ConversionErrorCode::ResizeImage);
  }
}

// An upright picture of exactly kSide²: only the turn and the float conversion, over the cores.
void CopyIntoPlanes(const UprightView& view, const PlaneWriter& planes) {
  const int parts = std::min(WorkerCount(), kModelInputSize);
  RunParts(parts, [&](int part) {
    std::vector<unsigned char> row(kSide * 4);
    const size_t begin = kSide * static_cast<size_t>(part) / static_cast<size_t>(parts);
    const size_t end = kSide * static_cast<size_t>(part + 1) / static_cast<size_t>(parts);
    for (size_t y = begin; y < end; ++y) {
      view.CopyRow(static_cast<int>(y), 0, kModelInputSize, row.data());
      planes.Row(y, row.data());
    }
  });
}

// The tensor's 27 MiB, allocated and zero-filled by a helper thread while stb decodes, so that
// the page faults and the zeroing are off the critical path (on the calling thread when no
// thread can be started).
class TensorInAdvance {
 public:
  TensorInAdvance() {
    try {
      thread_ = std::thread([this] { Fill(); });
    } catch (const std::system_error&) {
      Fill();
    }
  }
  ~TensorInAdvance() {
    if (thread_.joinable()) thread_.join();
  }
  TensorInAdvance(const TensorInAdvance&) = delete;
  TensorInAdvance& operator=(const TensorInAdvance&) = delete;
  std::vector<float> Take() {
    if (thread_.joinable()) thread_.join();
    if (failed_) throw std::bad_alloc();
    return std::move(tensor_);
  }

 private:
  void Fill() {
    try {
      tensor_.resize(3 * kPixels);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  std::vector<float> tensor_;
  bool failed_ = false;
  std::thread thread_;
};

// Frees decoded pictures on a helper thread: giving 46 MiB of pages back to the system takes
// milliseconds the conversion need not wait for. One helper at a time, owned here: the next
// picture's hand-over joins the previous helper (long done by then, a conversion takes seconds),
// and the process's end joins the last one.
class BackgroundFree {
 public:
  BackgroundFree() = default;
  BackgroundFree(const BackgroundFree&) = delete;
  BackgroundFree& operator=(const BackgroundFree&) = delete;
  ~BackgroundFree() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (helper_.joinable()) helper_.join();
  }

  // Freed on the calling thread if no thread starts.
  void Hand(Pixels pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (helper_.joinable()) helper_.join();
    try {
      helper_ = std::thread([p = std::move(pixels)]() mutable { p.reset(); });
    } catch (const std::system_error&) {
    }
  }

 private:
  std::mutex mutex_;
  std::thread helper_;
};

void FreeInBackground(Pixels pixels) {
  static BackgroundFree freer;
  freer.Hand(std::move(pixels));
}

}  // namespace

int32_t ReadExifOrientation(const std::wstring& imagePath) {
  return ReadImageOrientation(imagePath);
}

PreparedImage PreprocessImage(const std::wstring& imagePath, int32_t orientation) {
  TensorInAdvance tensor;
  Rgba image;
  {
    UniqueFile file(OpenFile(imagePath, "rb"));
    if (!file) {
      throw ConversionFailure(ConversionErrorCode::OpenImage, {}, {},
                              FileFailureDetail(imagePath, errno));
    }
    const StatedSize stated = CheckImageFile(file.get());
    int channels = 0;
    if (stated.width * stated.height > kMaxImagePixels) {
      throw ConversionFailure(ConversionErrorCode::ImageTooLarge, {},
                              {stated.width, stated.height},
                              imagePath + L": more than " +
                                  std::to_wstring(kMaxImagePixels / 1'000'000) + L" megapixels");
    }
    image.decoded.reset(stbi_load_from_file(file.get(), &image.width, &image.height, &channels, 4));
    if (!image.decoded) {
      const char* reason = stbi_failure_reason();
      throw ConversionFailure(ConversionErrorCode::DecodeImage,
                              WideFromUtf8(reason ? reason : "unknown"));
    }
    if (image.width <= 0 || image.height <= 0) {
      throw ConversionFailure(ConversionErrorCode::DecodeImage, L"image has no pixels");
    }
  }
  const UprightView view(image.data(), image.width, image.height, orientation);

  PreparedImage prepared;
  prepared.tensor = tensor.Take();
  const PlaneWriter planes(prepared.tensor);
  if (view.width() != kModelInputSize || view.height() != kModelInputSize) {
    StretchIntoPlanes(view, image.data(), planes, prepared.tensor.data());
  } else {
    CopyIntoPlanes(view, planes);
  }
  FreeInBackground(std::move(image.decoded));
  image.width = view.width();
  image.height = view.height();
  prepared.width = image.width;
  prepared.height = image.height;
  prepared.focalPx = static_cast<float>(image.width);

  LogInfoWide(L"  Loaded image: " + imagePath + L"  orig=" + std::to_wstring(image.width) + L"x" +
              std::to_wstring(image.height) + L"  input=" + std::to_wstring(kModelInputSize) +
              L"x" + std::to_wstring(kModelInputSize));
  return prepared;
}

}  // namespace quorvel
