#pragma once
// The Quilt Settings dialog (5003): the Looking Glass quilt's columns and rows, 3 to 10 each.
#include <functional>

#include "app/settings.h"
#include "platform/toolkit.h"

namespace quorvel {

toolkit::DialogTemplate QuiltSettingsTemplate();

// Runs the dialog over `owner`. OK with two valid counts stores them in `settings`, calls
// `save` and returns toolkit::kDialogOk; Cancel (or the close box) returns toolkit::kDialogCancel
// and changes nothing.
int RunQuiltSettingsDialog(toolkit::Ui& ui, toolkit::Window& owner, AppSettings& settings,
                           const std::function<void()>& save);

}  // namespace quorvel
