// The desktop program's entry point: language, the display, embedded assets, the main window and
// its loop. One optional argument, a file to open as "Select File..." would (so that a file
// manager's "Open with" works): an image to convert or a splat file to view.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/strings.h"
#include "platform/arguments.h"
#include "platform/text.h"
#include "platform/toolkit.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  SelectUserLanguage();
  const std::vector<std::filesystem::path> arguments = ProgramArguments(argc, argv);
  if (arguments.size() > 1) {
    std::fprintf(stderr, "usage: quorvel [FILE]\n");
    return 2;
  }
  std::filesystem::path startFile;
  bool startFileMissing = false;
  if (arguments.size() == 1) {
    std::error_code ec;
    startFile = std::filesystem::absolute(arguments[0], ec);
    if (ec) startFile = arguments[0];
    if (!std::filesystem::is_regular_file(startFile, ec)) {
      // Started anyway: the window says so and the user can pick another file.
      std::fprintf(stderr, "quorvel: no such file: %s\n", arguments[0].string().c_str());
      startFileMissing = true;
    }
  }

  toolkit::StartError startError;
  std::unique_ptr<toolkit::Ui> ui = toolkit::CreatePlatformUi(&startError);
  if (!ui) {
    std::fprintf(stderr, "quorvel: %s\n", startError.detail.c_str());
    if (startError.failure == toolkit::StartFailure::ComInitialization) {
      toolkit::ShowStartupError(GetString(IDS_COM_FAILED), L"Quorvel");
    } else if (startError.failure == toolkit::StartFailure::WindowClassRegistration) {
      toolkit::ShowStartupError(GetString(IDS_CLASS_FAILED), L"Quorvel");
    }
    return 1;
  }
  if (!ExtractEmbeddedAssets()) {
    toolkit::ShowStartupError(GetString(IDS_EXTRACT_FAILED), L"Quorvel");
    return 1;
  }
  const AssetPaths& paths = ProcessAssetPaths();
  auto window = std::make_unique<MainWindow>(*ui, paths.webAssetDir,
                                             paths.helpDir.empty() ? paths.appDir : paths.helpDir);
  if (!window->Create() || !window->Frame()) {
    window.reset();
    toolkit::ShowStartupError(GetString(IDS_WINDOW_FAILED), L"Quorvel");
    return 1;
  }
  window->Frame()->Show();
  // WideFromPath keeps a name that is no UTF-8 (path::wstring() would throw on it).
  if (startFileMissing) {
    window->ReportMissingStartFile(WideFromPath(startFile));
  } else if (!startFile.empty()) {
    window->OpenStartFile(WideFromPath(startFile));
  }
  const int code = ui->Run();

  // The window is closed and the settings are saved. A generation or download still running
  // ends before the process does: the window's job and downloader wait for their workers, whose
  // last reports the backend, released after them, drops.
  window.reset();
  ui.reset();
  return code;
}
