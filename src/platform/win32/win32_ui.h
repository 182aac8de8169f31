#pragma once
// The user-interface layer on Win32 (classic controls, GDI+ pictures, common dialogs) and the
// browser host that goes with it.
#include <memory>
#include <string>

#include "platform/browser.h"
#include "platform/toolkit.h"

namespace quorvel::toolkit {

// Initialises COM (single-threaded apartment), GDI+ and the common controls and registers the
// window classes; nullptr (and the reason in *error) when that fails.
std::unique_ptr<Ui> CreateWin32Ui(StartError* error);

}  // namespace quorvel::toolkit

namespace quorvel::browser {

// The browser host over WebView2. Built without the WebView2 SDK, environments cannot be created
// and every view reports failure; monitors, the external window and the remote pad still work.
// `frame.NativeViewerArea()` of the Win32 backend is the main window's handle.
std::unique_ptr<Host> CreateWin32BrowserHost();

}  // namespace quorvel::browser
