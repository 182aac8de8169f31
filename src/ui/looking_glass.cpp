// ViewerController's side of stereo mode 7, Looking Glass: the second view, its messages (panel size,
// calibration file, quilt image, Bridge exchanges) and the commands of the Looking Glass menu.
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "app/strings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/quilt_settings_dialog.h"
#include "ui/viewer_controller.h"

namespace quorvel {

using namespace ui_ids;

namespace {

// Standard Base64 with optional "=" padding; line breaks and spaces are skipped. nullopt on any
// other character or a truncated group.
std::optional<std::vector<unsigned char>> DecodeBase64(const std::wstring& text) {
  std::vector<unsigned char> out;
  unsigned buffer = 0;
  int bits = 0;
  bool padding = false;
  for (wchar_t c : text) {
    int value;
    if (c >= L'A' && c <= L'Z') value = c - L'A';
    else if (c >= L'a' && c <= L'z') value = c - L'a' + 26;
    else if (c >= L'0' && c <= L'9') value = c - L'0' + 52;
    else if (c == L'+') value = 62;
    else if (c == L'/') value = 63;
    else if (c == L'=') { padding = true; continue; }
    else if (c == L'\r' || c == L'\n' || c == L' ' || c == L'\t') continue;
    else return std::nullopt;
    if (padding) return std::nullopt;  // data after the padding
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone character cannot encode a byte
  return out;
}

}  // namespace

void ViewerController::EnsureLkgWebView() {
  if (lkgViewCreated) return;
  lkgViewCreated = true;
  lkgView.InitializeWithEnvironment(links_.ui.Browser(), links_.frame, ViewerRect(),
                                    links_.webAssetDir, mainView.Environment(),
                                    [poster = links_.post, this](bool ok) {
                                      poster([this, ok] { OnLkgViewReady(ok); });
                                    });
  lkgView.onCalibration = [this](double width, double height) { OnLkgScreenSize(width, height); };
  // On the Looking Glass monitor each quilt pixel must land on one panel pixel.
  lkgView.SetDevicePixelsWhenExternal(true);
  WatchViewerProcesses(lkgView);
  lkgView.onLoadFailed = [poster = links_.post, this](web::LoadFailure failure) {
    poster([this, failure] { OnViewerLoadFailed(failure); });
  };
  // The question and the file dialog run from the loop, not inside the browser's callback.
  lkgView.onPickCalibrationFile = [poster = links_.post, this] {
    poster([this] { PickCalibrationFile(); });
  };
  lkgView.onBridgeRequest = [poster = links_.post, this](web::BridgeRequest request) {
    // The reply goes to the page from the loop; a page loaded again meanwhile ignores it.
    lkgBridge.Start(std::move(request),
                    [poster, this](const std::wstring& id, const web::BridgeReply& reply) {
                      poster([this, id, reply] { lkgView.SendBridgeReply(id, reply); });
                    });
  };
  lkgView.SetVisible(false);
}

void ViewerController::OnLkgViewReady(bool ok) {
  if (!ok) {
    StatusText(GetString(IDS_WEBVIEW2_FAILED));
    lkgNavigatePending = false;
    return;
  }
  if (!lkgNavigatePending) return;
  lkgNavigatePending = false;
  // Only while Looking Glass is still the presentation (ShowViewer clears the request when the
  // mode is left first; this guards against anything else that changed the mode meanwhile).
  const AppSettings& settings = links_.settings;
  if (settings.stereoMode != kStereoModeLookingGlass || !viewerActive) return;
  lkgView.SetVisible(true);
  UpdateDisplayTarget();
  lkgView.NavigateLkg(currentSplatPath, settings.isSharpMode, settings.lkgTilesX,
                      settings.lkgTilesY, lkgInvView);
}

void ViewerController::OnLkgScreenSize(double width, double height) {
  lkgScreenWidth = static_cast<int>(width);
  lkgScreenHeight = static_cast<int>(height);
  UpdateDisplayTarget();
}

void ViewerController::PickCalibrationFile() {
  const bool quiltReload = std::exchange(lkgQuiltReload, false);
  if (quiltReload && lkgCalibrationAnswered) {
    lkgView.SendCalibrationFile(lkgCalibrationAnswer);
    return;
  }
  std::wstring text;
  links_.modalDepth++;
  const toolkit::MessageAnswer answer =
      links_.frame.ShowMessage(GetString(IDS_LKG_CALIB_PROMPT), GetString(IDS_LKG_CALIB_CAPTION),
                               toolkit::MessageIcon::Question, toolkit::MessageButtons::YesNo);
  if (answer == toolkit::MessageAnswer::Yes) {
    toolkit::FileDialogOptions options;
    options.title = GetString(IDS_TITLE_CALIBRATION);
    options.filters = {{L"JSON Files", L"*.json"}, {L"All Files", L"*.*"}};
    if (const auto chosen = links_.frame.ChooseOpenFile(options)) {
      std::ifstream in(*chosen, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.good() || in.eof()) text = WideFromUtf8(bytes);
    }
  }
  links_.modalDepth--;
  lkgCalibrationAnswered = true;
  lkgCalibrationAnswer = text;
  lkgView.SendCalibrationFile(text);
}

void ViewerController::ShowQuiltSettings() {
  links_.modalDepth++;
  const int result =
      RunQuiltSettingsDialog(links_.ui, links_.frame, links_.settings, links_.saveSettings);
  links_.modalDepth--;
  if (result == toolkit::kDialogOk && viewerActive &&
      links_.settings.stereoMode == kStereoModeLookingGlass) {
    ShowViewer(true, currentSplatPath);
    lkgQuiltReload = true;
  }
}

void ViewerController::DoSaveLKGQuiltImage() {
  const auto chosen = ChooseImageFile(GetString(IDS_QUILT_SAVE_TITLE),
                                      {{L"JPEG Image", L"*.jpg;*.jpeg"}}, L"quilt.jpg", L"jpg");
  if (!chosen) return;
  lkgView.onQuiltCapture = [poster = links_.post, this,
                            path = WideFromPath(*chosen)](const std::wstring& dataUrl) {
    poster([this, dataUrl, path] { SaveQuiltCapture(dataUrl, path); });
  };
  lkgView.RequestQuiltImage();
}

void ViewerController::SaveQuiltCapture(const std::wstring& dataUrl, const std::wstring& path) {
  bool saved = false;
  const std::size_t marker = dataUrl.find(L"base64,");
  if (marker != std::wstring::npos) {
    const auto bytes = DecodeBase64(dataUrl.substr(marker + 7));
    if (bytes && !bytes->empty()) saved = !WriteFileReplacing(PathFromWide(path), *bytes);
  }
  links_.modalDepth++;
  links_.frame.ShowMessage(GetString(saved ? IDS_QUILT_SAVED : IDS_QUILT_SAVE_FAILED),
                           GetString(IDS_QUILT_SAVE_TITLE),
                           saved ? toolkit::MessageIcon::Information : toolkit::MessageIcon::Error,
                           toolkit::MessageButtons::Ok);
  links_.modalDepth--;
}

void ViewerController::ClearLkgCalibration() {
  if (lkgView.ready) lkgView.ClearSavedCalibration();
  lkgCalibrationAnswered = false;
  lkgCalibrationAnswer.clear();
  links_.modalDepth++;
  links_.frame.ShowMessage(GetString(IDS_LKG_CALIB_CLEARED), GetString(IDS_LKG_CALIB_CAPTION),
                           toolkit::MessageIcon::Information, toolkit::MessageButtons::Ok);
  links_.modalDepth--;
}

}  // namespace quorvel
