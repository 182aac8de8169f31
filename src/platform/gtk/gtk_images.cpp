// Pictures: loading upright, painting scaled, and the screen capture of the smoke tests.
#include "platform/gtk/gtk_ui.h"

#include "platform/exif.h"
#include "platform/files.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/image_limit.h"
#include "platform/text.h"

namespace quorvel::toolkit::gtk {

namespace {

// Takes over the caller's reference to the pixbuf, which must not be null, and releases it at the
// end. Beside the original it keeps one scaled copy, so repeated painting at one size scales only
// once.
class GtkImage : public Image {
 public:
  explicit GtkImage(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  ~GtkImage() override {
    g_object_unref(pixbuf_);
    if (scaled_) g_object_unref(scaled_);
  }
  int Width() const override { return gdk_pixbuf_get_width(pixbuf_); }
  int Height() const override { return gdk_pixbuf_get_height(pixbuf_); }
  // The result stays owned by the image and may be freed by the next call with another size. It is
  // null if scaling ran out of memory; the next call then tries again.
  GdkPixbuf* ScaledTo(int width, int height) const {
    if (width == Width() && height == Height()) return pixbuf_;
    if (!scaled_ || gdk_pixbuf_get_width(scaled_) != width ||
        gdk_pixbuf_get_height(scaled_) != height) {
      if (scaled_) g_object_unref(scaled_);
      scaled_ = gdk_pixbuf_scale_simple(pixbuf_, width, height, GDK_INTERP_BILINEAR);
    }
    return scaled_;
  }

 private:
  GdkPixbuf* pixbuf_;
  mutable GdkPixbuf* scaled_ = nullptr;
};

}  // namespace

// The image must come from LoadImage, as the cast isn't checked. It is stretched to the target, so
// keeping its proportions is up to the caller.
void CairoPainter::DrawImage(const Image& image, Rect target) {
  if (target.width < 1 || target.height < 1) return;
  const auto& img = static_cast<const GtkImage&>(image);
  GdkPixbuf* scaled = img.ScaledTo(target.width, target.height);
  if (!scaled) return;
  gdk_cairo_set_source_pixbuf(cr_, scaled, target.x, target.y);
  cairo_paint(cr_);
}

std::unique_ptr<Image> GtkUiImpl::LoadImage(const std::filesystem::path& file) {
  if (!IsRegularFile(WideFromPath(file))) return nullptr;  // a FIFO would block the loop
  // The stated size first: a few bytes can ask for gigabytes.
  int width = 0;
  int height = 0;
  // Widened before multiplying: 50000 by 50000 is 2.5 billion, more than a 32-bit int holds.
  if (!gdk_pixbuf_get_file_info(file.c_str(), &width, &height) || width < 1 || height < 1 ||
      static_cast<long long>(width) * height > kMaxImagePixels) {
    return nullptr;
  }
  // Larger pictures are fitted into the preview square with their proportions kept; smaller ones
  // are not enlarged.
  GdkPixbuf* pixbuf =
      width <= kPreviewSide && height <= kPreviewSide
          ? gdk_pixbuf_new_from_file(file.c_str(), nullptr)
          : gdk_pixbuf_new_from_file_at_scale(file.c_str(), kPreviewSide, kPreviewSide, TRUE,
                                              nullptr);
  if (!pixbuf) return nullptr;
  // GdkPixbuf's turns by clockwise quarter turns.
  constexpr GdkPixbufRotation kQuarterTurns[4] = {
      GDK_PIXBUF_ROTATE_NONE, GDK_PIXBUF_ROTATE_CLOCKWISE, GDK_PIXBUF_ROTATE_UPSIDEDOWN,
      GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE};
  const UprightTurn upright = UprightTurnFor(ReadImageOrientation(WideFromPath(file)));
  // The turned copy is made before the old pixbuf is released. It can be null on failure, hence
  // the checks that follow.
  auto replace = [&](GdkPixbuf* next) {
    g_object_unref(pixbuf);
    pixbuf = next;
  };
  if (upright.clockwiseQuarters != 0) {
    replace(gdk_pixbuf_rotate_simple(pixbuf, kQuarterTurns[upright.clockwiseQuarters]));
  }
  // Mirrors left to right after the turn; swapping the two steps would give another result for
  // quarter turns.
  if (pixbuf && upright.mirror) replace(gdk_pixbuf_flip(pixbuf, TRUE));
  if (!pixbuf) return nullptr;
  return std::make_unique<GtkImage>(pixbuf);
}

}  // namespace quorvel::toolkit::gtk

namespace quorvel::toolkit {

// Pending events are handled first, so that outstanding redraws are in the picture. Returns false
// if there is no root window, the grab fails or the file can't be written.
bool CaptureScreen(const std::string& pngPath) {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return false;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot) return false;
  const gboolean ok = gdk_pixbuf_save(shot, pngPath.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}

}  // namespace quorvel::toolkit
