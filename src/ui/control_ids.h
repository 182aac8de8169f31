#pragma once
// Ids of the main window's controls and menu commands, its timer and its shortcut keys.
#include "app/stereo_mode.h"
#include "platform/browser.h"
#include "platform/toolkit.h"

namespace quorvel::ui_ids {

// Side panel: the panel window and the remote pad are the toolkit's and the browser host's.
inline constexpr int kSidePanel = toolkit::kSidePanelId;
inline constexpr int kTitleLabel = 1001;
inline constexpr int kHelpButton = 1002;
inline constexpr int kBatchButton = 1003;
inline constexpr int kModelHeader = 1010;
inline constexpr int kModelPathEdit = 1011;
inline constexpr int kModelSelectButton = 1012;
inline constexpr int kDownloadButton = 1013;
inline constexpr int kDownloadProgress = 1014;
inline constexpr int kDownloadProgressText = 1015;
inline constexpr int kInputHeader = 1030;
inline constexpr int kDropHint = 1031;
inline constexpr int kSelectFileButton = 1032;
inline constexpr int kGenerateButton = 1033;
inline constexpr int kStatusLabel = 1034;
inline constexpr int kEpLabel = 1035;
inline constexpr int kEpCombo = 1036;
inline constexpr int kShowInFolderButton = 1037;  // below the status line after a generation
inline constexpr int kViewerHeader = 1040;
inline constexpr int kSharpRadio = 1041;
inline constexpr int kGeneralRadio = 1042;
inline constexpr int kStereoLabel = 1043;
inline constexpr int kStereoCombo = 1044;
inline constexpr int kFocusLabel = 1045;
inline constexpr int kFocusSlider = 1046;
inline constexpr int kDepthLabel = 1047;
inline constexpr int kDepthSlider = 1048;
inline constexpr int kSwapButton = 1049;
inline constexpr int kResetButton = 1050;
inline constexpr int kSaveImageButton = 1051;
inline constexpr int kDisplayLabel = 1052;
inline constexpr int kDisplayMainRadio = 1053;
inline constexpr int kDisplayExternalRadio = 1054;
inline constexpr int kRemotePad = browser::kRemotePadId;

// Menu commands.
inline constexpr int kCmdSelectFile = 4001;
inline constexpr int kCmdSaveImage = 4002;
inline constexpr int kCmdExit = 4003;
inline constexpr int kCmdBatch = 4004;
inline constexpr int kCmdSidePanel = 4010;
inline constexpr int kCmdFullScreen = 4011;
inline constexpr int kCmdSharpMode = 4020;
inline constexpr int kCmdGeneralMode = 4021;
inline constexpr int kCmdStereoFirst = 4030;  // 4030 + stereo mode
inline constexpr int kCmdStereoLast = kCmdStereoFirst + kStereoModeCount - 1;
inline constexpr int kMenuStereo = 4029;       // the Stereo Mode submenu's entry (no command)
inline constexpr int kCmdSwap = 4040;
inline constexpr int kCmdReset = 4041;
inline constexpr int kCmdLkgClearCalibration = 4042;
inline constexpr int kCmdLkgQuiltSettings = 4043;
inline constexpr int kCmdLkgSaveQuilt = 4044;
inline constexpr int kCmdHelp = 4050;
inline constexpr int kCmdAbout = 4051;

// Timer of the elapsed seconds of a generation.
inline constexpr int kGenerateTimer = 1;

// The shortcut keys of every window of the program (MainWindow::OnKey): Enter stands for F11
// (full screen); Esc leaves full screen, else cancels a generation; Home resets the view.
inline const toolkit::ShortcutKeys kShortcutKeys = {
    {toolkit::kKeyEnter, toolkit::kKeyF11}, {toolkit::kKeyF11, toolkit::kKeyF11},
    {toolkit::kKeyEscape, toolkit::kKeyEscape}, {toolkit::kKeyHome, toolkit::kKeyHome},
    {toolkit::kKeyC, toolkit::kKeyC}, {toolkit::kKeyQ, toolkit::kKeyQ},
    {toolkit::kKeyS, toolkit::kKeyS}, {toolkit::kKeyX, toolkit::kKeyX},
};

}  // namespace quorvel::ui_ids
