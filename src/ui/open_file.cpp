// Opening files: splat files go to the viewer, anything else becomes the input image and its
// preview; the start file; the help pages.
#include <algorithm>

#include "app/strings.h"
#include "pipeline/preprocess.h"
#include "platform/browser.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"

namespace quorvel {

using namespace ui_ids;

namespace {

// The file name without its last extension: "cat.tar.png" gives "cat.tar". A name without a dot,
// or with its sole dot in front such as ".png", is returned whole, so the stem does not become
// empty.
std::wstring StemOf(const std::wstring& path) {
  const std::wstring name = FileNameOf(path);
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

void MainWindow::OpenFile(const std::wstring& path) {
  if (IsSplatFile(path)) {
    viewer_->ShowFile(path);
    // A splat is not an input for Generate, so the earlier image is dropped before the button and
    // the ready text are worked out from it.
    inputImagePath.clear();
    frame->SetText(kDropHint, FileNameOf(path));
    generate_->RefreshButton();
    generate_->ShowReadyStatus();
    // A splat the viewer cannot show: the status line keeps saying why.
    if (viewer_->StartFailed()) frame->SetText(kStatusLabel, viewer_->StartFailureText());
    return;
  }
  inputImagePath = path;
  // The output name follows the input: cat.jpg gives cat.ply. It is replaced with each image
  // opened.
  settings.outputFilename = StemOf(path) + L".ply";
  viewer_->Clear();
  // Must be set before StartPreviewLoad, which reads the path from here and hands the worker its
  // own copy.
  previewImagePath = path;
  StartPreviewLoad();
  frame->Invalidate();
  frame->SetText(kDropHint, FileNameOf(path));
  generate_->RefreshButton();
  generate_->ShowReadyStatus();
}

void MainWindow::OpenStartFile(const std::wstring& path) {
  // When the viewer takes the file to show later, nothing is opened now; otherwise it goes the
  // ordinary way.
  if (!viewer_->HoldStartFile(path)) OpenFile(path);
}

void MainWindow::ReportMissingStartFile(const std::wstring& path) {
  if (frame) frame->SetText(kStatusLabel, FillText(GetString(IDS_START_FILE_MISSING_FMT), {path}));
}

void MainWindow::ShowOpenFileDialog() {
  // Only the images the conversion decodes.
  std::wstring images;
  for (const wchar_t* ext : kImageExtensions) {
    // Each pattern after the first gets a semicolon in front: .png and then .jpg would give
    // "*.png;*.jpg".
    images += (images.empty() ? L"*" : L";*") + std::wstring(ext);
  }
  const std::wstring splats = L"*.ply;*.splat;*.spz;*.ksplat;*.sog";
  toolkit::FileDialogOptions options;
  options.title = GetString(IDS_TITLE_OPEN_FILE);
  options.filters = {
      {GetString(IDS_OPEN_FILTER_SUPPORTED), images + L";" + splats},
      {GetString(IDS_OPEN_FILTER_IMAGES), images},
      {GetString(IDS_OPEN_FILTER_SPLATS), splats},
      {GetString(IDS_OPEN_FILTER_ALL), L"*.*"},
  };
  auto chosen = frame->ChooseOpenFile(options);
  if (chosen) OpenFile(WideFromPath(*chosen));
}

// Starts decoding previewImagePath on a new worker. Earlier workers are not stopped; they run to
// their end and their pictures are dropped by request number.
void MainWindow::StartPreviewLoad() {
  JoinFinishedPreviewLoads(false);
  previewImage_.reset();
  // If picture A was request 1 and B is request 2, A finishing late finds 1 != 2 and changes
  // nothing. The counter is read and written on the user-interface thread alone, inside the posted
  // work.
  const std::uint64_t request = ++previewRequest_;
  previewLoading = true;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([&backend = ui, post = MakePoster(), file = PathFromWide(previewImagePath),
                      request, done, this] {
    std::shared_ptr<toolkit::Image> image(backend.LoadImage(file));
    post([this, request, image] {
      if (request != previewRequest_) return;  // another picture was chosen meanwhile
      previewImage_ = image;
      previewLoading = false;
      if (frame) frame->Invalidate();
    });
    // Set as the worker's last step, after the post, so joining a thread marked done waits for
    // little more than its exit.
    done->store(true);
  });
  // The thread is kept until it is joined, because destroying a std::thread that is still joinable
  // terminates the program.
  previewLoads_.push_back({std::move(worker), std::move(done)});
}

// With `all` it also waits for workers still decoding; without it, it collects finished ones and
// does not hold up the user-interface thread.
void MainWindow::JoinFinishedPreviewLoads(bool all) {
  for (auto it = previewLoads_.begin(); it != previewLoads_.end();) {
    if (all || it->done->load()) {
      it->thread.join();
      it = previewLoads_.erase(it);
    } else {
      ++it;
    }
  }
}

void MainWindow::PaintPreview(toolkit::Painter& painter) {
  // Nothing is drawn while decoding runs or without a usable picture; a size of zero would also
  // divide by zero below.
  if (!previewImage_ || previewImage_->Width() < 1 || previewImage_->Height() < 1) return;
  const toolkit::Size client = frame->ClientSize();
  const int left = panel_->Hidden() ? 0 : SidePanel::kWidth;
  const int availableWidth = client.width - left;
  const int availableHeight = client.height;
  if (availableWidth < 1 || availableHeight < 1) return;
  const float width = static_cast<float>(previewImage_->Width());
  const float height = static_cast<float>(previewImage_->Height());
  // The smaller ratio makes the whole picture fit, and 1.0 keeps small pictures from being
  // enlarged. An 1800 x 1000 picture in a 900 x 700 area has ratios 0.5 and 0.7, so it is drawn
  // 900 x 500 with 100 free above and below.
  const float scale = std::min({static_cast<float>(availableWidth) / width,
                                static_cast<float>(availableHeight) / height, 1.0f});
  const int drawnWidth = static_cast<int>(scale * width);
  const int drawnHeight = static_cast<int>(scale * height);
  painter.DrawImage(*previewImage_, {left + (availableWidth - drawnWidth) / 2,
                                     (availableHeight - drawnHeight) / 2, drawnWidth, drawnHeight});
}

void MainWindow::ShowHelp() {
  const wchar_t* name = CurrentLanguageIsJapanese() ? L"help_jp.html" : L"help_en.html";
  const std::filesystem::path page = PathFromWide(helpPagesFolder) / name;
  if (ui.OpenDocument(page)) return;
  // Used both as the document window's failure callback and directly below. The page is captured
  // by value because the callback may run after ShowHelp has returned.
  const auto tellFailure = [this, page] {
    const std::wstring text = FillText(GetString(IDS_HELP_OPEN_FAILED_FMT), {WideFromPath(page)});
    // Counted around the message so that shortcuts and closing wait while it is open.
    modalDepth++;
    frame->ShowMessage(text, L"Quorvel", toolkit::MessageIcon::Error, toolkit::MessageButtons::Ok);
    modalDepth--;
  };
  // No program for web pages (or it failed): the same page in a window of the program's own.
  browser::Host* host = ui.Browser();
  if (host && host->ShowDocumentWindow(*frame, page, GetString(IDS_HELP_TITLE), tellFailure)) {
    return;
  }
  tellFailure();
}

}  // namespace quorvel
