// quorvel-cli download: the model downloader, with a one-line progress bar on a terminal and
// the downloader's texts (one per whole mebibyte) otherwise. A download cut short keeps its
// partial file and the next one resumes it; --restart starts over.
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "cli/output.h"
#include "download/model_downloader.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace quorvel::cli {

namespace {

constexpr int kBarWidth = 30;

// One line redrawn in place: the bar (when the size is known), bytes, speed and time left.
void DrawBar(const DownloadProgress& p) {
  std::wstring line = L"\r[";
  if (p.total > 0) {
    const int filled = static_cast<int>(p.fraction * kBarWidth);
    line += std::wstring(static_cast<std::size_t>(filled), L'#');
    line += std::wstring(static_cast<std::size_t>(kBarWidth - filled), L'.');
    line += L"] " + std::to_wstring(static_cast<int>(p.fraction * 100.0)) + L"% ";
    line += FormatMebibytes(p.received) + L" / " + FormatMebibytes(p.total);
  } else {
    line += std::wstring(kBarWidth, L'?') + L"] " + FormatMebibytes(p.received);
  }
  if (p.retry > 0) {
    line += L"  " + p.text;
  } else if (p.bytesPerSecond > 0.0) {
    line += L"  " + FormatSpeed(p.bytesPerSecond);
    if (p.secondsLeft >= 0) line += L"  " + FormatDuration(p.secondsLeft) + L" left";
  }
  const std::string text = Utf8FromWide(line) + "\x1b[K";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// SIGINT or SIGTERM cancels the running download, which keeps its partial file for the next
// one; a second signal ends the program at once.
ModelDownloader* gDownloader = nullptr;
volatile std::sig_atomic_t gSignal = 0;

extern "C" void CancelOnSignal(int signal) {
  gSignal = signal;
  if (gDownloader != nullptr) gDownloader->Cancel();
  std::signal(signal, SIG_DFL);
}

class CancelOnSignals {
 public:
  explicit CancelOnSignals(ModelDownloader& downloader) {
    gDownloader = &downloader;
    previousInt_ = std::signal(SIGINT, CancelOnSignal);
    previousTerm_ = std::signal(SIGTERM, CancelOnSignal);
  }
  ~CancelOnSignals() {
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
    gDownloader = nullptr;
  }
  CancelOnSignals(const CancelOnSignals&) = delete;
  CancelOnSignals& operator=(const CancelOnSignals&) = delete;

 private:
  void (*previousInt_)(int) = SIG_DFL;
  void (*previousTerm_)(int) = SIG_DFL;
};

}  // namespace

int RunDownload(const Args& args) {
  // --restart is a flag without a value.
  Args options;
  bool restart = false;
  for (const std::string& arg : args) {
    if (arg == "--restart") {
      restart = true;
    } else {
      options.push_back(arg);
    }
  }
  if (!CheckOptions(options, {"--url", "--output"}, "download")) return 1;
  std::string url = Utf8FromWide(kDefaultModelUrl);
  FindOption(options, "--url", url);
  std::filesystem::path dest;
  std::string output;
  if (FindOption(options, "--output", output)) {
    dest = PathFromWide(WidePathFromUtf8(output));
  } else {
    const std::filesystem::path appData = RoamingAppDataFolder();
    if (appData.empty()) {
      std::fprintf(stderr, "Error: the models folder cannot be resolved; use --output PATH\n");
      return 1;
    }
    dest = appData / "Quorvel" / "Models" / "sharp_fp16.onnx";
  }

  ModelDownloader downloader;
  downloader.modelUrl = WideFromUtf8(url);
  downloader.restart = restart;
  const bool terminal = StderrIsTerminal();
  bool drewBar = false;
  std::wstring lastText;
  DownloadResult result;
  {
    const CancelOnSignals cancelOnSignals(downloader);
    downloader.Download(
        WideFromPath(dest),
        [&](const DownloadProgress& progress) {
          if (!ShowProgress()) return;
          if (terminal) {
            DrawBar(progress);
            drewBar = true;
          } else if (progress.text != lastText) {
            // Without a terminal: each text once (once per mebibyte, and each retry).
            lastText = progress.text;
            std::fprintf(stderr, "%s\n", Utf8FromWide(progress.text).c_str());
          }
        },
        [&](const DownloadResult& done) { result = done; });
  }
  if (drewBar) std::fputs("\n", stderr);
  if (result.end == DownloadEnd::Cancelled && gSignal != 0) {
    std::fprintf(stderr, "Download cancelled; the next download continues where it stopped.\n");
    return 128 + gSignal;
  }
  if (!result.ok()) {
    std::fprintf(stderr, "Error: %s\n", Utf8PathFromWide(EnglishText(result.error)).c_str());
    return 1;
  }
  std::printf("%s\n", Utf8PathFromWide(result.destination).c_str());
  return 0;
}

}  // namespace quorvel::cli
