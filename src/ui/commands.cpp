// The menu bar, its check and enable states, and the command dispatcher.
#include "app/strings.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"

namespace quorvel {

using namespace ui_ids;
using toolkit::MenuEntry;

// Builds the whole bar anew and hands it to the frame. The entries carry texts, ids and check
// kinds but no current state, so RefreshMenuStates has to run afterwards, as ToggleFullScreen
// does.
void MainWindow::BuildMenuBar() {
  std::vector<MenuEntry> stereo;
  // The position in this array is the stereo mode and also the offset from kCmdStereoFirst. The
  // Dubois text at index 2 gets id 4032, which OnCommand turns back into mode 2, so reordering the
  // texts would label the wrong modes. A larger kStereoModeCount needs a text added here, because
  // missing elements are filled with 0.
  const int stereoTexts[kStereoModeCount] = {IDS_MENU_STEREO_SBS,          IDS_MENU_STEREO_LRRL,
                              IDS_MENU_STEREO_DUBOIS,       IDS_MENU_STEREO_COLOR_ANAGLYPH,
                              IDS_MENU_STEREO_GRAY_ANAGLYPH, IDS_MENU_STEREO_INTERLACED,
                              IDS_MENU_STEREO_HALF_SBS,     IDS_MENU_STEREO_LKG};
  for (int i = 0; i < kStereoModeCount; ++i) {
    stereo.push_back(
        MenuEntry::Item(kCmdStereoFirst + i, GetString(stereoTexts[i]), toolkit::MenuCheck::Radio));
  }

  std::vector<MenuEntry> menus;
  menus.push_back(MenuEntry::Popup(GetString(IDS_MENU_FILE),
                                   {MenuEntry::Item(kCmdSelectFile, GetString(IDS_MENU_SELECT_FILE)),
                                    MenuEntry::Item(kCmdBatch, GetString(IDS_MENU_BATCH)),
                                    MenuEntry::Item(kCmdSaveImage, GetString(IDS_MENU_SAVE_IMAGE)),
                                    MenuEntry::Separator(),
                                    MenuEntry::Item(kCmdExit, GetString(IDS_MENU_EXIT))}));
  menus.push_back(MenuEntry::Popup(
      GetString(IDS_MENU_VIEW),
      {MenuEntry::Item(kCmdSidePanel, GetString(IDS_MENU_SIDE_PANEL), toolkit::MenuCheck::Check),
       MenuEntry::Item(kCmdFullScreen, GetString(IDS_MENU_FULL_SCREEN),
                       toolkit::MenuCheck::Check)}));
  // The stereo popup is given kMenuStereo so that RefreshMenuStates can enable or disable the
  // submenu as a whole. That id, 4029, lies just below kCmdStereoFirst and so stays outside the
  // range OnCommand treats as a mode.
  menus.push_back(MenuEntry::Popup(
      GetString(IDS_MENU_CONTROLS),
      {MenuEntry::Item(kCmdSharpMode, GetString(IDS_MENU_SHARP_MODE), toolkit::MenuCheck::Radio),
       MenuEntry::Item(kCmdGeneralMode, GetString(IDS_MENU_GENERAL_MODE),
                       toolkit::MenuCheck::Radio),
       MenuEntry::Separator(),
       MenuEntry::Popup(GetString(IDS_MENU_STEREO), stereo, kMenuStereo),
       MenuEntry::Separator(),
       MenuEntry::Item(kCmdSwap, GetString(IDS_MENU_SWAP)),
       MenuEntry::Item(kCmdReset, GetString(IDS_MENU_RESET))}));
  menus.push_back(MenuEntry::Popup(
      GetString(IDS_MENU_LKG),
      {MenuEntry::Item(kCmdLkgClearCalibration, GetString(IDS_MENU_LKG_CLEAR_CALIBRATION)),
       MenuEntry::Item(kCmdLkgQuiltSettings, GetString(IDS_MENU_LKG_QUILT_SETTINGS)),
       MenuEntry::Item(kCmdLkgSaveQuilt, GetString(IDS_MENU_LKG_SAVE_QUILT))}));
  menus.push_back(MenuEntry::Popup(GetString(IDS_MENU_HELP),
                                   {MenuEntry::Item(kCmdHelp, GetString(IDS_MENU_HELP_ITEM)),
                                    MenuEntry::Item(kCmdAbout, GetString(IDS_MENU_ABOUT))}));
  frame->SetMenuBar(menus);
}

// Copies the state held by the viewer, the panel and the settings into the menu. Without a menu
// bar, as in full screen, it does nothing, so changes made meanwhile show only once the bar is
// rebuilt and this runs again.
void MainWindow::RefreshMenuStates() {
  if (!frame || !frame->HasMenuBar()) return;
  const bool viewerActive = viewer_->IsActive();
  frame->SetMenuEnabled(kCmdSaveImage, viewerActive);
  frame->SetMenuChecked(kCmdSidePanel, !panel_->Hidden());
  frame->SetMenuChecked(kCmdFullScreen, isFullScreen);
  for (int id : {kCmdSharpMode, kCmdGeneralMode, kMenuStereo, kCmdSwap, kCmdReset}) {
    frame->SetMenuEnabled(id, viewerActive);
  }
  for (int id = kCmdStereoFirst; id <= kCmdStereoLast; ++id) frame->SetMenuEnabled(id, viewerActive);
  // With an inactive viewer the mode items are only disabled; their check marks stay as they were
  // until a refresh finds the viewer active.
  if (viewerActive) {
    frame->SetMenuChecked(kCmdSharpMode, settings.isSharpMode);
    frame->SetMenuChecked(kCmdGeneralMode, !settings.isSharpMode);
    for (int id = kCmdStereoFirst; id <= kCmdStereoLast; ++id) {
      // Each id is compared, so the old mark is cleared as the new one is set: with stereoMode 3,
      // 4033 is checked and the others are unchecked.
      frame->SetMenuChecked(id, id - kCmdStereoFirst == settings.stereoMode);
    }
  }
  const bool lkg = viewerActive && settings.stereoMode == kStereoModeLookingGlass;
  for (int id : {kCmdLkgClearCalibration, kCmdLkgQuiltSettings, kCmdLkgSaveQuilt}) {
    frame->SetMenuEnabled(id, lkg);
  }
}

// Takes both control notifications and menu commands; a button and its menu item share a case
// where the action is the same. The notification code matters only for the two combo boxes.
void MainWindow::OnCommand(int id, toolkit::Notify code) {
  if (destroyed) return;
  switch (id) {
    case kHelpButton:
    case kCmdHelp: ShowHelp(); break;
    case kBatchButton:
    case kCmdBatch: RunBatchDialog(); break;
    case kModelSelectButton: model_->SelectModel(); break;
    case kDownloadButton: model_->OnDownloadButton(); break;
    case kSelectFileButton:
    case kCmdSelectFile: ShowOpenFileDialog(); break;
    case kGenerateButton: generate_->OnButton(); break;
    case kShowInFolderButton: generate_->ShowOutputInFolder(); break;
    case kEpCombo:
      // Other notifications of the combo box are ignored, so the settings are saved and the model
      // prepared only when the selection changes.
      if (code == toolkit::Notify::SelectionChanged) {
        settings.executionProvider = frame->Selection(kEpCombo);
        SaveSettings();
        model_->PrepareModel();
      }
      break;
    case kSharpRadio: viewer_->SetSharpMode(true); break;
    case kGeneralRadio: viewer_->SetSharpMode(false); break;
    case kStereoCombo:
      if (code == toolkit::Notify::SelectionChanged) {
        viewer_->SetStereoMode(frame->Selection(kStereoCombo));
      }
      break;
    case kSwapButton:
    case kCmdSwap: viewer_->ToggleSwap(); break;
    case kResetButton:
    case kCmdReset: viewer_->ResetView(); break;
    case kSaveImageButton:
    case kCmdSaveImage: viewer_->SaveViewerImage(); break;
    case kDisplayMainRadio:
    case kDisplayExternalRadio: viewer_->SetExternalMonitor(id == kDisplayExternalRadio); break;
    case kCmdExit:
      // Exit is ignored while a modal dialog is open. RunBatchDialog, for one, keeps modalDepth
      // raised while its dialog uses the frame as owner.
      if (modalDepth != 0 || !frame) break;
      if (generate_->Busy() || model_->Downloader().Busy()) {
        // Quitting ends the running work: asked, not done at a stray key press.
        modalDepth++;
        // With modalDepth raised, a second Exit or a batch command arriving during the question is
        // refused.
        const toolkit::MessageAnswer answer =
            frame->ShowMessage(GetString(IDS_QUIT_WHILE_BUSY), L"Quorvel",
                               toolkit::MessageIcon::Question, toolkit::MessageButtons::YesNo);
        modalDepth--;
        // The window may have been destroyed while the question was open, so the flag is tested
        // again before the frame is used.
        if (answer != toolkit::MessageAnswer::Yes || destroyed) break;
      }
      frame->Destroy();
      break;
    case kCmdSidePanel: ToggleSidePanel(); break;
    case kCmdFullScreen: ToggleFullScreen(); break;
    case kCmdSharpMode:
      // A menu command does not touch the panel's radio buttons by itself, so both are set here to
      // keep the panel in step with the mode.
      frame->SetChecked(kSharpRadio, true);
      frame->SetChecked(kGeneralRadio, false);
      viewer_->SetSharpMode(true);
      break;
    case kCmdGeneralMode:
      frame->SetChecked(kSharpRadio, false);
      frame->SetChecked(kGeneralRadio, true);
      viewer_->SetSharpMode(false);
      break;
    case kCmdAbout: ShowAbout(); break;
    case kCmdLkgClearCalibration: viewer_->ClearLkgCalibration(); break;
    case kCmdLkgQuiltSettings: viewer_->ShowQuiltSettings(); break;
    case kCmdLkgSaveQuilt: viewer_->DoSaveLKGQuiltImage(); break;
    default:
      // The stereo items have no cases of their own: id 4035 gives mode 5. An id outside the range
      // is ignored.
      if (id >= kCmdStereoFirst && id <= kCmdStereoLast) {
        viewer_->SetStereoMode(id - kCmdStereoFirst);
      }
      break;
  }
}

// The order matters on the way back: isFullScreen is cleared first because RefreshMenuStates
// copies it into the check mark, and the bar is built before that call because it returns early
// without one.
void MainWindow::ToggleFullScreen() {
  if (!isFullScreen) {
    frame->RemoveMenuBar();
    frame->SetFullScreen(true);
    isFullScreen = true;
  } else {
    frame->SetFullScreen(false);
    isFullScreen = false;
    BuildMenuBar();
    RefreshMenuStates();
  }
}

void MainWindow::ShowAbout() {
  // While the box is open, the raised count makes Exit and RunBatchDialog return without acting.
  modalDepth++;
  frame->ShowMessage(GetString(IDS_ABOUT_TEXT), GetString(IDS_ABOUT_CAPTION),
                     toolkit::MessageIcon::Information, toolkit::MessageButtons::Ok);
  modalDepth--;
}

}  // namespace quorvel
