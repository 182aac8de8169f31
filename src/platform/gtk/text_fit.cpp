// Fonts and fitted texts of the GTK backend.
#include "platform/gtk/text_fit.h"

#include <cstdio>

namespace quorvel::toolkit {

namespace {

// The label's font as the style sheets give it, before any fitting (kept on the label).
const PangoFontDescription* BaseFont(GtkWidget* label) {
  auto* base = static_cast<PangoFontDescription*>(g_object_get_data(G_OBJECT(label), "quorvel-font"));
  if (!base) {
    GtkStyleContext* style = gtk_widget_get_style_context(label);
    PangoFontDescription* font = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), "font", &font, nullptr);
    if (!font) return nullptr;
    base = font;
    g_object_set_data_full(G_OBJECT(label), "quorvel-font", base,
                           +[](gpointer data) { pango_font_description_free(static_cast<PangoFontDescription*>(data)); });
  }
  return base;
}

// The size in percent (100 or less) of its font at which `label`'s text fits `width` x
// `height`, wrapped when the label wraps. The fixed-pixel layout was made for the program's own
// font sizes; a longer translation, a font with taller lines (Japanese) or a larger desktop font
// is made just small enough to be shown whole in its place.
int FitPercent(GtkWidget* label, int width, int height) {
  const char* text = gtk_label_get_text(GTK_LABEL(label));
  const PangoFontDescription* base = BaseFont(label);
  if (!text || !*text || width <= 0 || !base) return 100;
  PangoLayout* layout = gtk_widget_create_pango_layout(label, text);
  if (gtk_label_get_line_wrap(GTK_LABEL(label))) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  PangoFontDescription* font = pango_font_description_copy(base);
  int percent = 100;
  for (; percent > 50; percent -= 5) {
    pango_font_description_set_size(font, pango_font_description_get_size(base) * percent / 100);
    pango_layout_set_font_description(layout, font);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    // A pixel to spare: the label measures its text rounding up.
    if (w + 1 < width && h <= height) break;
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  return percent;
}

// Gives the label its base font at `percent` of its size, through a style sheet of its own (so
// that the label also asks for the smaller room).
void ApplyPercent(GtkWidget* label, int percent) {
  if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(label), "quorvel-percent")) == percent) return;
  g_object_set_data(G_OBJECT(label), "quorvel-percent", GINT_TO_POINTER(percent));
  const PangoFontDescription* base = BaseFont(label);
  if (!base) return;
  auto* sheet = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(label), "quorvel-sheet"));
  if (!sheet) {
    sheet = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(sheet),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    g_object_set_data_full(G_OBJECT(label), "quorvel-sheet", sheet, g_object_unref);
  }
  char rule[64];
  const double points = pango_font_description_get_size(base) / static_cast<double>(PANGO_SCALE);
  std::snprintf(rule, sizeof rule, "* { font-size: %.2fpt; }", points * percent / 100.0);
  gtk_css_provider_load_from_data(sheet, percent < 100 ? rule : "", -1, nullptr);
}

// Rows of the layout are at least this far apart: a text may reach into the gap below its
// control, never into the next control.
constexpr int kRowGap = 3;

// Fits the label's text again to its control's place, less the control's frame and indicator
// and the label's own margin, border and padding (the theme gives radio button labels a
// margin).
void RefitLabel(GtkWidget* w, GdkRectangle* a, gpointer data) {
  auto* owner = static_cast<GtkWidget*>(data);
  GtkAllocation place;
  gtk_widget_get_allocation(owner, &place);
  int wantW = -1;
  int wantH = -1;
  gtk_widget_get_size_request(owner, &wantW, &wantH);
  GtkStyleContext* style = gtk_widget_get_style_context(w);
  const GtkStateFlags state = gtk_style_context_get_state(style);
  GtkBorder margin;
  GtkBorder border;
  GtkBorder padding;
  gtk_style_context_get_margin(style, state, &margin);
  gtk_style_context_get_border(style, state, &border);
  gtk_style_context_get_padding(style, state, &padding);
  const int frameW = place.width - a->width + margin.left + margin.right +
                     border.left + border.right + padding.left + padding.right;
  const int frameH = place.height - a->height + margin.top + margin.bottom +
                     border.top + border.bottom + padding.top + padding.bottom;
  const int width = (wantW > 0 ? wantW : place.width) - frameW;
  const int height = (wantH > 0 ? wantH : place.height) + kRowGap - frameH;
  ApplyPercent(w, FitPercent(w, width, height));
}

}  // namespace

std::string FontCss(const char* (*classOf)(FontRole)) {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  PangoFontDescription* desktop = pango_font_description_from_string(name ? name : "Sans 10");
  g_free(name);
  const char* familyName = pango_font_description_get_family(desktop);
  const std::string family = familyName && *familyName ? familyName : "Sans";
  double points = pango_font_description_get_size(desktop) / static_cast<double>(PANGO_SCALE);
  if (pango_font_description_get_size_is_absolute(desktop)) points *= 0.75;
  pango_font_description_free(desktop);
  if (points <= 0) points = 10;
  const double scale = points / 10.0;
  std::string css;
  auto rule = [&](const std::string& selector, int pixelHeight, int weight) {
    char size[32];
    std::snprintf(size, sizeof size, "%.2fpt", pixelHeight * 0.75 * scale);
    css += selector + ", " + selector + " * { font-family: \"" + family + "\"; font-size: " + size +
           "; font-weight: " + std::to_string(weight) + "; }\n";
  };
  for (FontRole role : {FontRole::Normal, FontRole::Bold, FontRole::Small, FontRole::Title}) {
    rule(std::string(".") + classOf(role), FontFor(role).pixelHeight, FontFor(role).weight);
  }
  // The dialogs' 9-point font.
  rule(".quorvel-dialog .quorvel-normal", 12, 400);
  return css;
}

void FitTextToPlace(GtkWidget* label, GtkWidget* control) {
  g_object_set_data(G_OBJECT(label), "quorvel-percent", GINT_TO_POINTER(100));
  // The label asks for no more than its place, so the control keeps its size.
  if (label != control) gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  g_signal_connect_after(label, "size-allocate", G_CALLBACK(RefitLabel), control);
}

// A drop-down list's closed box keeps the one-line height the program gave it: the text of its
// items is made smaller, step by step, until the box fits (taller fonts, larger desktop text).
void FitListToPlace(GtkWidget* combo) {
  g_signal_connect_after(combo, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle* a, gpointer) {
                           int wantH = -1;
                           gtk_widget_get_size_request(w, nullptr, &wantH);
                           GtkWidget* view = gtk_bin_get_child(GTK_BIN(w));
                           if (wantH <= 0 || a->height <= wantH + kRowGap || !view) return;
                           int percent = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), "quorvel-percent"));
                           if (percent == 0) percent = 100;
                           if (percent > 60) ApplyPercent(view, percent - 10);
                         }),
                         nullptr);
}

}  // namespace quorvel::toolkit
