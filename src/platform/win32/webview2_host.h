#pragma once
// The browser host over WebView2 (the SDK's WebView2.h; the loader library is loaded at run time).
#include <windows.h>

#include <WebView2.h>

#include <memory>

#include "platform/win32/win32_browser.h"  // after the Win32 headers: undoes two of their macros

namespace quorvel::browser {

// The loader's entry point "CreateCoreWebView2EnvironmentWithOptions".
using CreateEnvironmentEntry = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Pages are served under "https://quorvel.example/" (a name that never resolves) through
// WebResourceRequested; web security stays on. `entry` null: the loader's own, from
// "WebView2Loader.dll" in the program folder, looked up on first use and kept for the process.
// Needs COM initialised as a single-threaded apartment on the calling (user-interface) thread.
std::unique_ptr<Host> CreateWebView2Host(CreateEnvironmentEntry entry);

}  // namespace quorvel::browser
