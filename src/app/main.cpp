// The desktop program's entry point: language, the display, embedded assets, the main window and
// its loop. On Linux one optional argument, a file to open as "Select File..." would (so that a
// file manager's "Open with" works): an image to convert or a splat file to view.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/assets.h"
#include "app/strings.h"
#include "platform/text.h"
#include "platform/toolkit.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  SelectUserLanguage();
#ifdef _WIN32
  // The Windows program takes no arguments.
  (void)argv;
  argc = 1;
#endif
  if (argc > 2) {
    std::fprintf(stderr, "usage: quorvel [FILE]\n");
    return 2;
  }
  std::filesystem::path startFile;
  if (argc == 2) {
    std::error_code ec;
    startFile = std::filesystem::absolute(argv[1], ec);
    if (ec || !std::filesystem::is_regular_file(startFile, ec)) {
      // Started anyway, as with no file: the user sees the program and can pick another one.
      std::fprintf(stderr, "quorvel: no such file: %s\n", argv[1]);
      startFile.clear();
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
  if (!startFile.empty()) window->OpenStartFile(WideFromPath(startFile));
  const int code = ui->Run();

  // The window is closed and the settings are saved. A generation or download still running
  // ends before the process does: the window's job and downloader wait for their workers, whose
  // last reports the backend, released after them, drops.
  window.reset();
  ui.reset();
  return code;
}
