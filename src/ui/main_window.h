#pragma once
// MainWindow: the application object. It owns the main frame, the settings and the input image
// with its preview, and the parts of the window (GenerateFlow, ModelFlow, SidePanel), each given
// at its construction the narrow links it may use; it routes the frame's events (commands, keys,
// drops, timers) to them. The viewer (both views, the external display, the remote pad, stereo
// and Looking Glass state) is still the window's own. Workers report by posting work to the
// user-interface thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/browser.h"
#include "platform/toolkit.h"
#include "ui/external_display.h"
#include "ui/generate_flow.h"
#include "ui/model_flow.h"
#include "ui/side_panel.h"
#include "ui/ui_common.h"
#include "web/lkg_bridge.h"
#include "web/web_view_bridge.h"

namespace quorvel {

class MainWindow : public toolkit::WindowHandler {
 public:
  // webAssetDir: the extracted viewer pages; helpDir: where help_en.html / help_jp.html are.
  MainWindow(toolkit::Ui& ui, std::wstring webAssetDir, std::wstring helpDir);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the main frame (title "Quorvel", 1200 x 700) and runs the creation steps: settings,
  // side panel, menu bar. False when the frame could not be created.
  bool Create();
  toolkit::MainFrame* Frame() { return frame.get(); }
  // The parts; they exist from a successful Create on.
  GenerateFlow& Generate() { return *generate_; }
  ModelFlow& Model() { return *model_; }
  SidePanel& Panel() { return *panel_; }

  // Side panel: the frame's size goes to the panel and the views; C and the menu hide it.
  void OnSize(int width, int height);
  void ToggleSidePanel();

  // Menu and commands.
  void BuildMenuBar();
  void RefreshMenuStates();
  void OnCommand(int id, toolkit::Notify code) override;
  void ToggleFullScreen();
  void SetSharpMode(bool sharp);
  void ShowAbout();

  // Opening files.
  void OpenFile(const std::wstring& path);
  // The file the program was started with: opened at once, or for a splat file once the main
  // view is ready, so that it is loaded like any file opened later.
  void OpenStartFile(const std::wstring& path);
  // The program was started with a path that names no file: the status line says so.
  void ReportMissingStartFile(const std::wstring& path);
  // Save Image could not write `path`: the status line says so.
  void ReportImageSaveFailure(const std::wstring& path);
  void ShowOpenFileDialog();
  void PaintPreview(toolkit::Painter& painter);
  void ShowHelp();

  // Batch conversion dialog (modal).
  void RunBatchDialog();

  // Viewer: the embedded browser views, their controls and the external display.
  void StartMainView();
  void OnMainViewReady(bool ok);
  void ShowViewer(bool useLookingGlass, const std::wstring& path);
  // A page could not show currentSplatPath: says why in the status line and shows the file
  // shown before it again, if any.
  void OnViewerLoadFailed(web::LoadFailure failure);
  void ResetFocusDepth();
  // "↺ Reset", the menu's Reset and Home: focus and depth, and the camera's start framing.
  void ResetView();
  void UpdateDisplayTarget();
  // Changes the stereo mode; entering or leaving the Looking Glass mode reloads the file in the
  // other view.
  void SetStereoMode(int mode);
  // Why the viewer could not start, as the status line says it.
  std::wstring StartFailureText();
  // Status texts for a view whose renderer or browser ended, and drops onto a view.
  void WatchViewerProcesses(WebViewBridge& view);
  void OnBrowserGone();
  void StartBrowserAgain();
  // The viewer page changed its stereo mode by its own keys: the controls follow it.
  void OnPageStereoMode(int mode);
  void ToggleSwap();
  void SaveViewerImage();
  // Where Save Image and the quilt image propose to go: the output folder (else the scene's),
  // named after the scene (fallback when none is shown), with the extension given.
  std::filesystem::path ImageFolderProposal() const;
  std::wstring ImageNameProposal(const std::wstring& fallback, const std::wstring& extension) const;
  void UpdateSliderLabels();
  // lkgView while the stereo mode is kStereoModeLookingGlass, mainView otherwise.
  WebViewBridge& ActiveView();
  // The viewer area: right of the side panel (or the whole client area while it is hidden).
  toolkit::Rect ViewerRect() const;

  // Looking Glass.
  void EnsureLkgWebView();
  void OnLkgViewReady(bool ok);
  void OnLkgScreenSize(double width, double height);
  void PickCalibrationFile();
  void ShowQuiltSettings();
  void DoSaveLKGQuiltImage();
  void SaveQuiltCapture(const std::wstring& dataUrl, const std::wstring& path);
  void ClearLkgCalibration();

  // Window events.
  void OnResize(toolkit::Size client) override;
  void OnPaint(toolkit::Painter& painter) override;
  void OnTimer(int id) override;
  void OnKey(int virtualKey) override;
  void OnDropFiles(const std::vector<std::filesystem::path>& files) override;
  void OnPanelWheel(int delta) override;
  void OnPanelScroll(toolkit::ScrollCode code, int thumbPosition) override;
  void OnSliderMoved(int id, int position) override;
  void OnMenuOpening() override;
  bool OnCloseRequest() override;
  void OnDestroy() override;

  // Members named as the rest of the program uses them.
  toolkit::Ui& ui;
  std::unique_ptr<toolkit::MainFrame> frame;
  AppSettings settings;
  std::wstring webAssetDir;
  std::wstring helpPagesFolder;  // where help_en.html and help_jp.html are
  bool viewerActive = false;
  bool mainViewReady = false;
  bool mainViewFailed = false;  // the viewer could not start: a splat opened then says why
  std::wstring inputImagePath;
  std::wstring currentSplatPath;
  // The splat file that was shown when currentSplatPath was opened (empty: none), for
  // OnViewerLoadFailed.
  std::wstring previousSplatPath;
  bool isFullScreen = false;
  bool lkgInvView = false;
  std::wstring previewImagePath;
  bool previewLoading = false;  // the preview of previewImagePath is being decoded
  bool destroyed = false;
  // Modal dialogs open on top of the main window; shortcuts and closing wait meanwhile.
  int modalDepth = 0;
  // The embedded viewer.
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

 private:
  UiPoster MakePoster() const { return {&ui, alive_}; }
  // A generation wrote `path`: the viewer shows it in the SHARP mode.
  void ShowGeneratedFile(const std::wstring& path);
  void SaveSettings();

  std::shared_ptr<bool> alive_;
  std::unique_ptr<GenerateFlow> generate_;
  std::unique_ptr<ModelFlow> model_;
  std::unique_ptr<SidePanel> panel_;
  std::wstring startFile_;  // a splat file waiting for the main view
  // The preview is decoded on a worker of its own, so that a large picture never stops the
  // user-interface thread; only the newest request's picture is kept.
  void StartPreviewLoad();
  void JoinFinishedPreviewLoads(bool all);
  struct PreviewLoad {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<toolkit::Image> previewImage_;
  std::uint64_t previewRequest_ = 0;
  std::vector<PreviewLoad> previewLoads_;
};

}  // namespace quorvel
