#pragma once
// ViewerController: the viewer area right of the side panel. It owns both browser views (the
// splat viewer page `mainView` and the Looking Glass page `lkgView`), their start and restart
// after the browser ended, the external display with the remote pad that steers it, the stereo
// mode, sharp mode, focus, depth and swap as the views apply them, the Looking Glass state
// (screen size, calibration answer, Bridge exchanges, quilt saving), the splat file shown with
// the one shown before it, and the start file waiting for the main view. It reads and writes the
// viewer's settings and saves them through Links. It calls the main frame for the viewer's
// controls, its dialogs and the status line, and everything else only through Links. It takes
// the file to show, the stereo and sharp modes, the sliders, the view's keys and buttons (swap,
// reset, save image), the viewer area's changes, the Looking Glass menu, and the views' reports
// (ready, load failures, stereo keys of the page, renderer or browser gone), which arrive posted
// to the user-interface thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/browser.h"
#include "platform/toolkit.h"
#include "ui/external_display.h"
#include "ui/ui_common.h"
#include "web/lkg_bridge.h"
#include "web/web_view_bridge.h"

namespace quorvel {

class ViewerController {
 public:
  // What the viewer may use besides its own state.
  struct Links {
    toolkit::Ui& ui;
    toolkit::MainFrame& frame;
    AppSettings& settings;
    UiPoster post;
    // The extracted viewer pages.
    std::wstring webAssetDir;
    // Modal dialogs opened on top of the main window are counted here; the window's shortcuts
    // and closing wait while it is above zero.
    int& modalDepth;
    std::function<void()> saveSettings;
    // The side panel is hidden: the viewer area starts at the client area's left edge.
    std::function<bool()> panelHidden;
    // The side panel shows the viewer's controls (or hides them) and the Swap check mark anew.
    std::function<void()> refreshViewerControls;
    // The menu's check and enable states follow the viewer's.
    std::function<void()> refreshMenuStates;
    // The start file, once the main view is ready: opened as any file opened later.
    std::function<void(const std::wstring&)> openFile;
    // Files dropped onto a view.
    std::function<void(const std::vector<std::filesystem::path>&)> filesDropped;
  };

  explicit ViewerController(Links links);
  ViewerController(const ViewerController&) = delete;
  ViewerController& operator=(const ViewerController&) = delete;

  // Starts the main view (hidden until a file is shown) and the remote pad. A backend without a
  // browser shows no viewer and reports nothing.
  void Start();
  // Shows the splat file `path` in the view of the stereo mode, from the start framing.
  void ShowFile(const std::wstring& path);
  // A generation wrote `path`: shown like ShowFile, in the SHARP mode.
  void ShowGeneratedFile(const std::wstring& path);
  // An image was chosen instead: no splat file is shown and no view covers the preview.
  void Clear();
  // A splat file the program was started with while the main view is still starting: kept
  // until the view is ready (its name shows in the drop hint), then opened through Links, and
  // true is returned. False for any other file, or once the view is ready.
  bool HoldStartFile(const std::wstring& path);

  // Changes the stereo mode; entering or leaving the Looking Glass mode reloads the file in the
  // other view.
  void SetStereoMode(int mode);
  // The SHARP or general mode; a shown file is reloaded in it.
  void SetSharpMode(bool sharp);
  // The focus and depth sliders.
  void OnSliderMoved(int id, int position);
  void UpdateSliderLabels();
  // "↺ Reset", the menu's Reset and Home: focus and depth, and the camera's start framing.
  void ResetView();
  // X and Swap: the active view's eyes (the Looking Glass view's order of views).
  void ToggleSwap();
  // S and Save Image: the shown view as a PNG file; a failed write is reported in the status line.
  void SaveViewerImage();
  // The display radio buttons: the viewer on an external monitor or in the main window.
  void SetExternalMonitor(bool external);
  // The viewer area or the monitors changed: the active view goes where it belongs (the
  // external monitor while chosen and possible, else the viewer area).
  void UpdateDisplayTarget();
  // A page could not show the current file: says why in the status line and shows the file
  // shown before it again, if any.
  void OnViewerLoadFailed(web::LoadFailure failure);

  // The Looking Glass menu.
  void ShowQuiltSettings();
  void DoSaveLKGQuiltImage();
  void ClearLkgCalibration();

  // lkgView while the stereo mode is kStereoModeLookingGlass, mainView otherwise.
  WebViewBridge& ActiveView();
  WebViewBridge& MainView() { return mainView; }
  WebViewBridge& LkgView() { return lkgView; }
  // The viewer area: right of the side panel (or the whole client area while it is hidden).
  toolkit::Rect ViewerRect() const;
  // Why the viewer could not start, as the status line says it.
  std::wstring StartFailureText() const;

  // A splat file is shown (the views cover the viewer area instead of the preview).
  bool IsActive() const { return viewerActive; }
  // The main view started; StartFailed: it could not start, and a file opened says why.
  bool MainViewReady() const { return mainViewReady; }
  bool StartFailed() const { return mainViewFailed; }
  // The splat file shown (empty: none).
  const std::wstring& CurrentSplatPath() const { return currentSplatPath; }
  // The active view's eyes are swapped (for the Looking Glass view: its order of views).
  bool Swapped() const;
  bool LkgInvView() const { return lkgInvView; }
  // The Looking Glass panel's size in pixels from its calibration (0 x 0 until one came).
  toolkit::Size LkgScreenSize() const { return {lkgScreenWidth, lkgScreenHeight}; }
  // The active view is shown on an external monitor.
  bool ExternalDisplayActive() const { return externalDisplay.active; }

 private:
  // The main view's start in the current environment (or a new one); OnMainViewReady follows.
  void InitializeMainView();
  void OnMainViewReady(bool ok);
  void ShowViewer(bool useLookingGlass, const std::wstring& path);
  // ShowFile's and ShowGeneratedFile's steps once the file is the current one.
  void ShowCurrentFile();
  void ResetFocusDepth();
  // Status texts for a view whose renderer or browser ended, and drops onto a view.
  void WatchViewerProcesses(WebViewBridge& view);
  void OnBrowserGone();
  void StartBrowserAgain();
  // The viewer page changed its stereo mode by its own keys: the controls follow it.
  void OnPageStereoMode(int mode);
  // The save dialog of Save Image and of the quilt image: it proposes the output folder (else
  // the scene's) and a name after the scene with `extension` (without the dot), or
  // `fallbackName` when no scene is shown. nullopt when cancelled.
  std::optional<std::filesystem::path> ChooseImageFile(const std::wstring& title,
                                                       std::vector<toolkit::FileFilter> filters,
                                                       const std::wstring& fallbackName,
                                                       const std::wstring& extension);
  void ReportImageSaveFailure(const std::wstring& path);
  void StatusText(const std::wstring& text);

  // Looking Glass.
  void EnsureLkgWebView();
  void OnLkgViewReady(bool ok);
  void OnLkgScreenSize(double width, double height);
  void PickCalibrationFile();
  void SaveQuiltCapture(const std::wstring& dataUrl, const std::wstring& path);

  Links links_;
  bool viewerActive = false;
  bool mainViewReady = false;
  bool mainViewFailed = false;  // the viewer could not start: a splat opened then says why
  std::wstring currentSplatPath;
  // The splat file that was shown when currentSplatPath was opened (empty: none), for
  // OnViewerLoadFailed.
  std::wstring previousSplatPath;
  bool lkgInvView = false;
  std::wstring startFile_;  // a splat file waiting for the main view
  WebViewBridge mainView;
  WebViewBridge lkgView;
  bool lkgViewCreated = false;
  // The browser behind the views ended; the next file shown starts it again (browserRestarting
  // until the new main view is ready).
  bool browserGone = false;
  bool browserRestarting = false;
  // The Bridge exchanges the Looking Glass page asks for, each on a worker of its own.
  web::BridgeExchanges lkgBridge;
  bool lkgNavigatePending = false;
  // The last answer to the calibration question (the chosen file's text, empty for the default
  // calibration), and whether the Looking Glass page is being reloaded for a Quilt Settings
  // change: that reload gets the same answer without asking again.
  bool lkgCalibrationAnswered = false;
  std::wstring lkgCalibrationAnswer;
  bool lkgQuiltReload = false;
  int lkgScreenWidth = 0;
  int lkgScreenHeight = 0;
  ExternalDisplay externalDisplay;
  RemotePadInput remotePadInput{*this};
  std::unique_ptr<browser::RemotePad> remotePad;
};

}  // namespace quorvel
