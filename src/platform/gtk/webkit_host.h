#pragma once
// The browser host on WebKitGTK 4.1.
#include <memory>

#include "platform/browser.h"

namespace quorvel::browser {

// Pages are served under "quorvel://app/" through a custom URI scheme registered as secure and
// CORS-enabled; web security stays on. Needs an initialised GTK.
std::unique_ptr<Host> CreateWebKitHost();

}  // namespace quorvel::browser
