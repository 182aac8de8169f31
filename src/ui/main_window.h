#pragma once
// MainWindow: the application object. It owns the main frame with its menu bar and full screen
// state, the settings, the input image with its preview, the count of modal dialogs open, and
// the parts of the window (GenerateFlow, ModelFlow, SidePanel, ViewerController), each given at
// its construction the narrow links it may use; it routes the frame's events (commands, keys,
// drops, sliders, timers, size) to them. Workers report by posting work to the user-interface
// thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/toolkit.h"
#include "ui/generate_flow.h"
#include "ui/model_flow.h"
#include "ui/side_panel.h"
#include "ui/ui_common.h"
#include "ui/viewer_controller.h"

namespace quorvel {

class MainWindow : public toolkit::WindowHandler {
 public:
  // webAssetDir: the extracted viewer pages; helpDir: where help_en.html / help_jp.html are.
  MainWindow(toolkit::Ui& ui, std::wstring webAssetDir, std::wstring helpDir);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the main frame (title "Quorvel", 1200 x 700) and runs the creation steps: settings,
  // side panel, menu bar, the main view. False when the frame could not be created.
  bool Create();
  toolkit::MainFrame* Frame() { return frame.get(); }
  // The settings, loaded by Create and saved when the window is destroyed.
  AppSettings& Settings() { return settings; }
  // The parts; they exist from a successful Create on.
  GenerateFlow& Generate() { return *generate_; }
  ModelFlow& Model() { return *model_; }
  SidePanel& Panel() { return *panel_; }
  ViewerController& Viewer() { return *viewer_; }

  // Opening files: a splat file goes to the viewer, anything else becomes the input image with
  // its preview.
  void OpenFile(const std::wstring& path);
  // The file the program was started with: opened at once, or for a splat file once the main
  // view is ready, so that it is loaded like any file opened later.
  void OpenStartFile(const std::wstring& path);
  // The program was started with a path that names no file: the status line says so.
  void ReportMissingStartFile(const std::wstring& path);
  // The input image chosen (empty: none), and the picture the viewer area previews while no
  // splat file is shown; PreviewLoading: its decoding still runs.
  const std::wstring& InputImagePath() const { return inputImagePath; }
  const std::wstring& PreviewImagePath() const { return previewImagePath; }
  bool PreviewLoading() const { return previewLoading; }

  // Enter, F11 and the menu: full screen without the menu bar, and back.
  void ToggleFullScreen();
  bool IsFullScreen() const { return isFullScreen; }
  // Batch conversion dialog (modal).
  void RunBatchDialog();

  // Window events.
  void OnCommand(int id, toolkit::Notify code) override;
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

 private:
  UiPoster MakePoster() const { return {&ui, alive_}; }
  void SaveSettings();
  // Side panel: the frame's size goes to the panel and the viewer; C and the menu hide it.
  void OnSize(int width, int height);
  void ToggleSidePanel();
  // Menu and commands.
  void BuildMenuBar();
  void RefreshMenuStates();
  void ShowAbout();
  void ShowOpenFileDialog();
  void PaintPreview(toolkit::Painter& painter);
  void ShowHelp();

  toolkit::Ui& ui;
  std::unique_ptr<toolkit::MainFrame> frame;
  AppSettings settings;
  std::wstring webAssetDir;
  std::wstring helpPagesFolder;  // where help_en.html and help_jp.html are
  std::wstring inputImagePath;
  bool isFullScreen = false;
  std::wstring previewImagePath;
  bool previewLoading = false;  // the preview of previewImagePath is being decoded
  bool destroyed = false;
  // Modal dialogs open on top of the main window; shortcuts and closing wait meanwhile.
  int modalDepth = 0;

  std::shared_ptr<bool> alive_;
  std::unique_ptr<GenerateFlow> generate_;
  std::unique_ptr<ModelFlow> model_;
  std::unique_ptr<SidePanel> panel_;
  std::unique_ptr<ViewerController> viewer_;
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
