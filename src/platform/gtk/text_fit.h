#pragma once
// Fonts and fitted texts of the GTK backend. The layout places controls at fixed pixel sizes
// made for the program's own fonts; the desktop's font and text scaling, and longer
// translations, may need more room than that. Each text is drawn just small enough to be shown
// whole in its place, so that the positions stay.
#include <gtk/gtk.h>

#include <string>

#include "platform/toolkit.h"

namespace quorvel::toolkit {

// Style rules for the four fonts (and the dialogs' font), given the style class of each role:
// the desktop's default family, at the program's pixel heights for the common default size of
// 10 points, growing and shrinking with the desktop's size; in points, so that the desktop's text
// scaling applies too.
std::string FontCss(const char* (*classOf)(FontRole));

// Keeps the text of `label` (the control itself, or the label of a button or radio button)
// fitting the place the program gave `control`.
void FitTextToPlace(GtkWidget* label, GtkWidget* control);

// Keeps a drop-down list's closed box at the one-line height the program gave it.
void FitListToPlace(GtkWidget* combo);

}  // namespace quorvel::toolkit
