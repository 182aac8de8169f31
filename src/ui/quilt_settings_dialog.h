#pragma once
// The Quilt Settings dialog (5003): the Looking Glass quilt's columns and rows, 3 to 10 each.
#include <functional>

#include "app/settings.h"
#include "platform/ui.h"

namespace quorvel {

ui::DialogTemplate QuiltSettingsTemplate();

// Runs the dialog over `owner`. OK with two valid counts stores them in `settings`, calls
// `save` and returns ui::kDialogOk; Cancel (or the close box) returns ui::kDialogCancel and
// changes nothing.
int RunQuiltSettingsDialog(ui::Ui& ui, ui::Window& owner, AppSettings& settings,
                           const std::function<void()>& save);

}  // namespace quorvel
