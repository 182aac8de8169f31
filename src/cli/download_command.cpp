// quorvel-cli download: the model downloader, with a progress bar on a terminal and the
// downloader's texts (one per whole mebibyte) otherwise.
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "download/model_downloader.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace quorvel::cli {

namespace {

constexpr int kBarWidth = 30;

void DrawBar(double fraction, const std::wstring& text) {
  std::string line = "\r[";
  if (fraction > 0.0) {
    const int filled = static_cast<int>(fraction * kBarWidth);
    line += std::string(static_cast<std::size_t>(filled), '#');
    line += std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
    line += "] " + std::to_string(static_cast<int>(fraction * 100.0)) + "% ";
  } else {
    line += std::string(kBarWidth, '?') + "] ";
  }
  line += Utf8FromWide(text) + "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The temporary file of the running download, removed when SIGINT or SIGTERM ends the program
// (the handler may only touch this fixed buffer; removing a file by name is safe there).
char gTempPath[4096];

extern "C" void RemoveTempAndExit(int signal) {
  std::remove(gTempPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Arms the handlers for the download's temporary file while it lives.
class TempRemovalOnSignal {
 public:
  explicit TempRemovalOnSignal(const std::filesystem::path& tmp) {
    std::string native;
    try {
      native = tmp.string();  // on Windows in the ANSI code page, which may not hold the name
    } catch (const std::exception&) {
      return;  // the next download removes the file instead
    }
    if (native.size() >= sizeof gTempPath) return;
    native.copy(gTempPath, native.size());
    gTempPath[native.size()] = '\0';
    previousInt_ = std::signal(SIGINT, RemoveTempAndExit);
    previousTerm_ = std::signal(SIGTERM, RemoveTempAndExit);
    armed_ = true;
  }
  ~TempRemovalOnSignal() {
    if (!armed_) return;
    std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
    std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
  }
  TempRemovalOnSignal(const TempRemovalOnSignal&) = delete;
  TempRemovalOnSignal& operator=(const TempRemovalOnSignal&) = delete;

 private:
  bool armed_ = false;
  void (*previousInt_)(int) = SIG_DFL;
  void (*previousTerm_)(int) = SIG_DFL;
};

}  // namespace

int RunDownload(const Args& args) {
  if (!CheckOptions(args, {"--url", "--output"}, "download")) return 1;
  std::string url = Utf8FromWide(kDefaultModelUrl);
  FindOption(args, "--url", url);
  std::filesystem::path dest;
  std::string output;
  if (FindOption(args, "--output", output)) {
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
  const bool terminal = StderrIsTerminal();
  bool drewBar = false;
  std::wstring lastText;
  int lastPercent = -1;
  bool ok = false;
  std::wstring result;
  const TempRemovalOnSignal removal(PathFromWide(DownloadTempPath(WideFromPath(dest))));
  downloader.Download(
      WideFromPath(dest),
      [&](double fraction, const std::wstring& text) {
        // Redraw when the bar or the text changes; print a text once (once per mebibyte).
        const int percent = static_cast<int>(fraction * 100.0);
        if (text == lastText && (!terminal || percent == lastPercent)) return;
        lastText = text;
        lastPercent = percent;
        if (terminal) {
          DrawBar(fraction, text);
          drewBar = true;
        } else {
          std::fprintf(stderr, "%s\n", Utf8FromWide(text).c_str());
        }
      },
      [&](bool success, const std::wstring& text) {
        ok = success;
        result = text;
      });
  if (drewBar) std::fputs("\n", stderr);
  if (!ok) {
    std::fprintf(stderr, "Error: %s\n", Utf8PathFromWide(result).c_str());
    return 1;
  }
  std::printf("%s\n", Utf8PathFromWide(result).c_str());
  return 0;
}

}  // namespace quorvel::cli
