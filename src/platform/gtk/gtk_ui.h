#pragma once
// The user-interface layer on GTK 3.
#include <memory>
#include <string>

#include "platform/toolkit.h"

namespace quorvel::toolkit {

// Opens the display; nullptr (and the reason in *error) when there is none.
std::unique_ptr<Ui> CreateGtkUi(StartError* error);

// Writes a PNG of the whole screen (all windows as shown); false on failure. For smoke tests
// and documentation screenshots.
bool CaptureScreen(const std::string& pngPath);

}  // namespace quorvel::toolkit
