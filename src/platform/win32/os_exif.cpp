// EXIF orientation through GDI+: property 0x0112 (PropertyTagOrientation) of the decoded image.
#include <windows.h>

#include <objidl.h>
#include <gdiplus.h>

#include <vector>

#include "platform/exif.h"

namespace quorvel {
namespace {

namespace gp = Gdiplus::DllExports;

constexpr int32_t kUpright = 1;
constexpr PROPID kOrientationTag = 0x0112;
constexpr WORD kTypeShort = 3;  // PropertyTagTypeShort

// Keeps GDI+ started for one reading. GDI+ counts start-ups, so this nests inside the
// application's own start-up and also serves callers that never started it (the command line).
class GdiplusScope {
 public:
  GdiplusScope() {
    Gdiplus::GdiplusStartupInput input;
    ok_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiplusScope() {
    if (ok_) Gdiplus::GdiplusShutdown(token_);
  }
  GdiplusScope(const GdiplusScope&) = delete;
  GdiplusScope& operator=(const GdiplusScope&) = delete;
  bool ok() const { return ok_; }

 private:
  ULONG_PTR token_ = 0;
  bool ok_ = false;
};

class ImageHandle {
 public:
  explicit ImageHandle(const std::wstring& path) {
    if (gp::GdipCreateBitmapFromFile(path.c_str(), &bitmap_) != Gdiplus::Ok) bitmap_ = nullptr;
  }
  ~ImageHandle() {
    if (bitmap_ != nullptr) gp::GdipDisposeImage(bitmap_);
  }
  ImageHandle(const ImageHandle&) = delete;
  ImageHandle& operator=(const ImageHandle&) = delete;
  Gdiplus::GpImage* get() const { return bitmap_; }

 private:
  Gdiplus::GpBitmap* bitmap_ = nullptr;
};

}  // namespace

int32_t ReadImageOrientation(const std::wstring& path) {
  GdiplusScope gdiplus;
  if (!gdiplus.ok()) return kUpright;
  ImageHandle image(path);
  if (image.get() == nullptr) return kUpright;

  UINT size = 0;
  if (gp::GdipGetPropertyItemSize(image.get(), kOrientationTag, &size) != Gdiplus::Ok ||
      size < sizeof(Gdiplus::PropertyItem)) {
    return kUpright;
  }
  // The item header is followed by its value bytes; keep the buffer aligned for the header.
  std::vector<unsigned long long> buffer((size + sizeof(unsigned long long) - 1) /
                                         sizeof(unsigned long long));
  auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
  if (gp::GdipGetPropertyItem(image.get(), kOrientationTag, size, item) != Gdiplus::Ok) {
    return kUpright;
  }
  if (item->type != kTypeShort || item->length < 2 || item->value == nullptr) return kUpright;
  return *static_cast<const unsigned short*>(item->value);
}

}  // namespace quorvel
