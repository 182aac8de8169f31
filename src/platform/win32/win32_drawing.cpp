// The dark theme's fonts and brushes, and pictures loaded with GDI+ and turned upright.
#include "platform/win32/win32_ui_internal.h"

#include "platform/exif.h"
#include "platform/image_limit.h"

namespace quorvel::toolkit::win32 {

namespace {

// GDI+'s clockwise turns by quarter turns. The mirror is applied as a second step so that the
// order is certain: GDI+'s combined rotate-and-flip values (Rotate90FlipX, ...) flip first, the
// reverse of what their names say.
constexpr Gdiplus::RotateFlipType kQuarterTurns[4] = {
    Gdiplus::RotateNoneFlipNone, Gdiplus::Rotate90FlipNone, Gdiplus::Rotate180FlipNone,
    Gdiplus::Rotate270FlipNone};

}  // namespace

Palette::Palette(const Theme& theme) : colours(theme) {
  const FontRole roles[4] = {FontRole::Normal, FontRole::Bold, FontRole::Small, FontRole::Title};
  for (int i = 0; i < 4; ++i) {
    const FontSpec def = FontFor(roles[i]);
    fonts[i] = CreateFontW(-def.pixelHeight, 0, 0, 0, def.weight, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  }
  background = CreateSolidBrush(Colour(colours.background));
  panel = CreateSolidBrush(Colour(colours.panel));
}

Palette::~Palette() {
  for (HFONT f : fonts) {
    if (f) DeleteObject(f);
  }
  if (background) DeleteObject(background);
  if (panel) DeleteObject(panel);
}

// Colours a control's device context; returns the brush of its background.
LRESULT ColourControl(const Palette& theme, HDC dc, bool inPanel, HWND control) {
  SetBkMode(dc, TRANSPARENT);
  const bool disabled = control && !IsWindowEnabled(control);
  SetTextColor(dc, Colour(disabled ? theme.colours.disabledText : theme.colours.text));
  SetBkColor(dc, Colour(inPanel ? theme.colours.panel : theme.colours.background));
  return reinterpret_cast<LRESULT>(inPanel ? theme.panel : theme.background);
}

std::unique_ptr<Image> Win32Ui::LoadImage(const std::filesystem::path& file) {
  std::unique_ptr<Gdiplus::Bitmap> decoded;
  {
    Gdiplus::Bitmap fromFile(file.wstring().c_str(), FALSE);
    if (fromFile.GetLastStatus() != Gdiplus::Ok || fromFile.GetWidth() == 0 || fromFile.GetHeight() == 0) {
      return nullptr;
    }
    // GDI+ has read the stated size only; a few bytes can ask for gigabytes.
    const UINT statedWidth = fromFile.GetWidth();
    const UINT statedHeight = fromFile.GetHeight();
    if (static_cast<long long>(statedWidth) * statedHeight > kMaxImagePixels) return nullptr;
    // A copy in memory, at most kPreviewSide on a side: GDI+ keeps the file open for as long
    // as a bitmap made from it lives, and the pre-multiplied format is the fastest to draw.
    const double shrink = std::min(1.0, static_cast<double>(kPreviewSide) /
                                            static_cast<double>(std::max(statedWidth, statedHeight)));
    const auto width = std::max<INT>(1, static_cast<INT>(statedWidth * shrink));
    const auto height = std::max<INT>(1, static_cast<INT>(statedHeight * shrink));
    decoded = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppPARGB);
    if (decoded->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Graphics copy(decoded.get());
    if (copy.DrawImage(&fromFile, 0, 0, width, height) != Gdiplus::Ok) return nullptr;
  }
  const UprightTurn upright = UprightTurnFor(ReadImageOrientation(file.wstring()));
  if (upright.clockwiseQuarters != 0) decoded->RotateFlip(kQuarterTurns[upright.clockwiseQuarters]);
  if (upright.mirror) decoded->RotateFlip(Gdiplus::RotateNoneFlipX);
  return std::make_unique<GdiplusImage>(std::move(decoded));
}

const Palette& Win32Ui::Look() {
  if (!theme_) theme_ = std::make_unique<Palette>(colours_);
  return *theme_;
}

}  // namespace quorvel::toolkit::win32
