#pragma once
// The program's dark theme, given to the toolkit backend before the main window is made.
#include "platform/toolkit.h"

namespace quorvel {

inline constexpr toolkit::Theme kDarkTheme{
    .background = {30, 30, 46},  // the help pages use the same
    .panel = {24, 24, 37},
    .text = {205, 214, 244},
    .disabledText = {108, 112, 134},
    .progressBar = {166, 227, 161},
    .progressTrough = {36, 36, 56},
};

}  // namespace quorvel
