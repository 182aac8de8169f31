// SidePanel: its controls, their layout and scrolling, and which of them show.
#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/strings.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/side_panel.h"
#include "ui/ui_common.h"

namespace quorvel {

using namespace ui_ids;
using toolkit::ControlKind;
using toolkit::FontRole;

namespace {

// The fifteen controls shown only while a splat file is shown.
constexpr std::array<int, 15> kViewerGroup = {
    kViewerHeader, kSharpRadio,  kGeneralRadio, kDisplayLabel, kDisplayMainRadio,
    kDisplayExternalRadio, kStereoLabel, kStereoCombo, kFocusLabel, kFocusSlider,
    kDepthLabel, kDepthSlider, kSwapButton, kResetButton, kSaveImageButton};

// Shown whenever the panel is.
constexpr std::array<int, 13> kAlwaysShown = {
    kTitleLabel, kBatchButton, kHelpButton, kModelHeader, kModelPathEdit, kModelSelectButton,
    kInputHeader, kDropHint, kSelectFileButton, kEpLabel, kEpCombo, kGenerateButton,
    kStatusLabel};

}  // namespace

SidePanel::SidePanel(Links links) : links_(std::move(links)) {}

void SidePanel::CreateControls() {
  CreateModelControls();
  CreateViewerControls();
}

void SidePanel::CreateModelControls() {
  toolkit::MainFrame& frame = links_.frame;
  const AppSettings& settings = links_.settings;
  // Controls start visible unless told otherwise; the trailing false means that none of them
  // starts a radio group.
  auto add = [&frame](int id, ControlKind kind, std::wstring text, FontRole font,
                      bool visible = true) {
    frame.AddControl({id, kind, std::move(text), font, visible, false});
  };
  add(kTitleLabel, ControlKind::Label, L"Quorvel", FontRole::Title);
  add(kBatchButton, ControlKind::Button, GetString(IDS_BATCH_BUTTON), FontRole::Small);
  add(kHelpButton, ControlKind::Button, L"?", FontRole::Bold);
  add(kModelHeader, ControlKind::Label, GetString(IDS_HEADER_MODEL), FontRole::Bold);
  add(kModelPathEdit, ControlKind::ReadOnlyEdit, L"", FontRole::Small);
  add(kModelSelectButton, ControlKind::Button, GetString(IDS_MODEL_SELECT), FontRole::Normal);
  add(kDownloadButton, ControlKind::Button, GetString(IDS_DOWNLOAD_BUTTON), FontRole::Normal);
  add(kDownloadProgress, ControlKind::ProgressBar, L"", FontRole::Small, false);
  // Progress is reported in thousandths, so a full bar is 1000.
  frame.SetRange(kDownloadProgress, 0, 1000);
  add(kDownloadProgressText, ControlKind::Label, L"", FontRole::Small);
  add(kInputHeader, ControlKind::Label, GetString(IDS_HEADER_INPUT), FontRole::Bold);
  add(kDropHint, ControlKind::Label, GetString(IDS_DROP_HINT), FontRole::Small);
  add(kSelectFileButton, ControlKind::Button, GetString(IDS_SELECT_FILE), FontRole::Normal);
  add(kEpLabel, ControlKind::Label, GetString(IDS_EP_LABEL), FontRole::Small);
  add(kEpCombo, ControlKind::DropDownList, L"", FontRole::Normal);
  // The list's order must match the values of kProviderCpu and kProviderCuda, because the next
  // call uses these constants as item indexes.
  frame.SetItems(kEpCombo, {GetString(IDS_EP_CPU), GetString(IDS_EP_CUDA)});
  // A stored provider other than CUDA shows as CPU, the same reading as in
  // ModelFlow::PrepareModel.
  frame.SetSelection(kEpCombo,
                    settings.executionProvider == kProviderCuda ? kProviderCuda : kProviderCpu);
  add(kGenerateButton, ControlKind::DefaultButton, GetString(IDS_GENERATE), FontRole::Bold);
  add(kStatusLabel, ControlKind::Label, L"", FontRole::Small);
  add(kShowInFolderButton, ControlKind::Button, GetString(IDS_SHOW_IN_FOLDER), FontRole::Small,
      false);
}

// Adds the viewer's controls with their stored values. The visibility passed here is provisional:
// the closing RefreshViewerControls sets it for the whole group.
void SidePanel::CreateViewerControls() {
  toolkit::MainFrame& frame = links_.frame;
  const AppSettings& settings = links_.settings;
  auto add = [&frame](int id, ControlKind kind, std::wstring text, FontRole font, bool visible,
                      bool groupStart = false) {
    frame.AddControl({id, kind, std::move(text), font, visible, groupStart});
  };
  add(kViewerHeader, ControlKind::Label, GetString(IDS_HEADER_VIEWER), FontRole::Bold, true);
  // Starts a radio group of its own, so that choosing a mode does not clear the display choice,
  // whose group starts at kDisplayMainRadio.
  add(kSharpRadio, ControlKind::Radio, GetString(IDS_MODE_SHARP), FontRole::Normal, false, true);
  add(kGeneralRadio, ControlKind::Radio, GetString(IDS_MODE_GENERAL), FontRole::Normal, false);
  frame.SetChecked(kSharpRadio, settings.isSharpMode);
  frame.SetChecked(kGeneralRadio, !settings.isSharpMode);
  add(kDisplayLabel, ControlKind::Label, GetString(IDS_DISPLAY_LABEL), FontRole::Small, true);
  add(kDisplayMainRadio, ControlKind::Radio, GetString(IDS_DISPLAY_MAIN), FontRole::Normal, false,
      true);
  add(kDisplayExternalRadio, ControlKind::Radio, GetString(IDS_DISPLAY_EXTERNAL), FontRole::Normal,
      false);
  frame.SetChecked(kDisplayMainRadio, !settings.useExternalMonitor);
  frame.SetChecked(kDisplayExternalRadio, settings.useExternalMonitor);
  add(kStereoLabel, ControlKind::Label, GetString(IDS_STEREO_LABEL), FontRole::Small, true);
  add(kStereoCombo, ControlKind::DropDownList, L"", FontRole::Normal, false);
  std::vector<std::wstring> modes;
  // Relies on the string ids from IDS_STEREO_SBS to IDS_STEREO_LKG being consecutive and in the
  // order of the stereoMode values, since the setting is used as the item index.
  for (int i = IDS_STEREO_SBS; i <= IDS_STEREO_LKG; ++i) modes.emplace_back(GetString(i));
  frame.SetItems(kStereoCombo, modes);
  frame.SetSelection(kStereoCombo, settings.stereoMode);
  add(kFocusLabel, ControlKind::Label, L"Focus: 0", FontRole::Small, true);
  add(kFocusSlider, ControlKind::Slider, L"", FontRole::Small, false);
  frame.SetRange(kFocusSlider, -100, 100);
  // The cast drops the fraction: a focus of 12.7 puts the slider at 12.
  frame.SetPosition(kFocusSlider, static_cast<int>(settings.focus));
  add(kDepthLabel, ControlKind::Label, L"Depth: 30", FontRole::Small, true);
  add(kDepthSlider, ControlKind::Slider, L"", FontRole::Small, false);
  frame.SetRange(kDepthSlider, 0, 200);
  frame.SetPosition(kDepthSlider, static_cast<int>(settings.depth));
  add(kSwapButton, ControlKind::Button, GetString(IDS_SWAP), FontRole::Normal, true);
  add(kResetButton, ControlKind::Button, GetString(IDS_RESET), FontRole::Normal, true);
  add(kSaveImageButton, ControlKind::Button, GetString(IDS_SAVE_IMAGE), FontRole::Normal, true);
  // Replaces the starting texts "Focus: 0" and "Depth: 30"; it comes after both sliders and labels
  // exist.
  links_.updateSliderLabels();
  RefreshViewerControls();
}

// Places the rows from top to bottom, with y as the running position, then sets the scroll range
// from the height reached. Download rows count just when visible, so callers set visibility first
// and call this last.
void SidePanel::Layout() {
  toolkit::MainFrame& frame = links_.frame;
  // Three passes at most: the first places everything; the scroll bar appearing or disappearing
  // changes the width and a shorter content clamps the scroll position, each settled by one more.
  constexpr int kMaxPasses = 3;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (hidden_) {
      frame.SetPanelVisible(false);
      // Each control is hidden as well as the panel. On showing the panel again, this method
      // brings back the kAlwaysShown ones; the viewer group and the download controls are left to
      // their refresh methods.
      for (int id : kAlwaysShown) frame.SetVisible(id, false);
      for (int id : kViewerGroup) frame.SetVisible(id, false);
      frame.SetVisible(kDownloadButton, false);
      frame.SetVisible(kDownloadProgress, false);
      frame.SetVisible(kDownloadProgressText, false);
      frame.SetVisible(kShowInFolderButton, false);
      return;
    }
    frame.SetPanelVisible(true);
    for (int id : kAlwaysShown) frame.SetVisible(id, true);

    // Read anew in each pass, because the scroll bar set at the end of the previous one may have
    // changed the width.
    const toolkit::Size client = frame.PanelClientSize();
    const int W = client.width;
    // Half the width inside the 12 margins, for rows of two. With W = 300, H is 138: the left
    // control spans 12 to 146 and the right one 154 to 288, with a gap of 8 between them.
    const int H = (W - 24) / 2;
    // Scrolling moves the controls themselves: at a scroll position of 40 the first row starts at
    // -28.
    const int y0 = 12 - scrollY_;
    auto place = [&frame](int id, int x, int y, int w, int h) { frame.SetBounds(id, {x, y, w, h}); };

    // With W = 300 the title spans 12 to 138, the batch button 158 to 258 and the help button 262
    // to 288, so W - 174 keeps the title clear of the batch button.
    place(kTitleLabel, 12, y0, W - 174, 24);
    place(kBatchButton, W - 142, y0, 100, 24);
    place(kHelpButton, W - 38, y0, 26, 24);
    int y = y0 + 28;
    place(kInputHeader, 12, y, W - 24, 16);       y += 19;
    place(kDropHint, 12, y, W - 24, 16);          y += 19;
    place(kSelectFileButton, 12, y, W - 24, 28);  y += 39;
    place(kModelHeader, 12, y, W - 24, 16);       y += 19;
    place(kModelPathEdit, 12, y, W - 96, 24);
    place(kModelSelectButton, W - 80, y, 68, 28); y += 31;
    // A hidden row takes no space, so the rows below move up.
    if (frame.IsVisible(kDownloadButton)) {
      place(kDownloadButton, 12, y, W - 24, 28);  y += 31;
    }
    if (frame.IsVisible(kDownloadProgress)) {
      place(kDownloadProgress, 12, y, W - 24, 10); y += 13;
    }
    if (frame.IsVisible(kDownloadProgressText)) {
      // The progress of a running download takes a second line for its speed.
      const bool twoLines = frame.Text(kDownloadProgressText).find(L'\n') != std::wstring::npos;
      // Two lines take 32, one takes 16, and 3 more separate it from the next row. ModelFlow asks
      // for a new layout when the number of lines changes.
      const int h = twoLines ? 32 : 16;
      place(kDownloadProgressText, 12, y, W - 24, h); y += h + 3;
    }
    y += 8;
    place(kEpLabel, 12, y, W - 24, 14);           y += 17;
    // The height of 200 is far more than the 31 the row advances, leaving room for the opened
    // list; the rows below follow the closed field. The stereo list does the same.
    place(kEpCombo, 12, y, W - 24, 200);          y += 31;
    place(kGenerateButton, 12, y, W - 24, 34);    y += 37;
    place(kStatusLabel, 12, y, W - 24, 42);       y += 53;
    const bool showInFolder = links_.showInFolder();
    frame.SetVisible(kShowInFolderButton, showInFolder);
    if (showInFolder) {
      // Moves up into the gap left under the status line. If that starts at 400, it ends at 442
      // and y is 453; the button spans 445 to 469 and the next row starts at 472, 3 below it.
      place(kShowInFolderButton, 12, y - 8, W - 24, 24); y += 19;
    }
    // The viewer rows are placed whether or not they are visible, so the content height does not
    // depend on a splat being shown and RefreshViewerControls needs no new layout.
    place(kViewerHeader, 12, y, W - 24, 16);      y += 19;
    place(kSharpRadio, 12, y, H - 4, 22);
    place(kGeneralRadio, H + 16, y, H - 4, 22);   y += 26;
    place(kDisplayLabel, 12, y, W - 24, 14);      y += 17;
    place(kDisplayMainRadio, 12, y, H - 4, 22);
    place(kDisplayExternalRadio, H + 16, y, H - 4, 22); y += 26;
    place(kStereoLabel, 12, y, W - 24, 14);       y += 17;
    place(kStereoCombo, 12, y, W - 24, 200);      y += 31;
    place(kFocusLabel, 12, y, W - 24, 14);        y += 17;
    place(kFocusSlider, 12, y, W - 24, 22);       y += 25;
    place(kDepthLabel, 12, y, W - 24, 14);        y += 17;
    place(kDepthSlider, 12, y, W - 24, 22);       y += 27;
    place(kSwapButton, 12, y, H - 4, 28);
    place(kResetButton, H + 16, y, H - 4, 28);    y += 32;
    place(kSaveImageButton, 12, y, W - 24, 28);   y += 31;

    // y started at 12 - scrollY_, so adding scrollY_ back gives the full height whatever the
    // scroll position.
    const int content = y + scrollY_;
    const int page = client.height;
    const int overflow = content > page ? content - page : 0;
    // Limits the position to what the content allows: content of 900 in a page of 700 overflows by
    // 200, so a position of 250 becomes 200 and another pass places the controls there.
    const int position = std::max(0, std::min(scrollY_, overflow));
    frame.SetPanelScroll(content < 1 ? 0 : content - 1, page, position);
    // Settled when the position needed no clamping and the width used agrees with the scroll bar:
    // a client narrower than kWidth means the bar was there during this pass, which must match
    // whether the content overflows.
    if (position == scrollY_ && (content > page) == (W < kWidth)) {
      frame.RedrawPanel();
      return;
    }
    scrollY_ = position;
  }
  // Reached when the last pass still asked for a change; the panel is drawn as that pass placed
  // it.
  frame.RedrawPanel();
}

void SidePanel::Resize(int height) {
  if (!hidden_) {
    links_.frame.SetPanelVisible(true);
    // The bounds are set before Layout, which takes the width and page height from the panel's
    // client area.
    links_.frame.SetPanelBounds({0, 0, kWidth, height});
  } else {
    links_.frame.SetPanelVisible(false);
  }
  // Also needed when the panel is hidden, since Layout is what hides the individual controls.
  Layout();
}

// Works out the download button in rising priority: offered when no model file exists, forced on
// by a running download, forced off by a hidden panel. The order of these steps must stay.
void SidePanel::RefreshModelState() {
  toolkit::MainFrame& frame = links_.frame;
  const AppSettings& settings = links_.settings;
  if (settings.modelPath.empty()) {
    frame.SetText(kModelPathEdit, GetString(IDS_NOT_SELECTED));
    frame.SetVisible(kDownloadButton, true);
  } else {
    frame.SetText(kModelPathEdit, FileNameOf(settings.modelPath));
    std::error_code ec;
    // A chosen file that has since been deleted or moved brings the download button back. With the
    // error code a path that cannot be checked does not throw; it counts as missing.
    const bool exists = std::filesystem::exists(PathFromWide(settings.modelPath), ec);
    frame.SetVisible(kDownloadButton, !exists);
  }
  // A running download keeps its button ("Cancel") and its progress in view.
  const bool downloadRunning = links_.downloadRunning();
  if (downloadRunning) frame.SetVisible(kDownloadButton, true);
  if (hidden_) frame.SetVisible(kDownloadButton, false);
  frame.SetVisible(kDownloadProgress, downloadRunning && !hidden_);
  frame.SetVisible(kDownloadProgressText, downloadRunning && !hidden_);
  links_.refreshGenerateButton();
  // Last, because the rows depend on the visibility set above.
  Layout();
}

// Shows or hides the viewer group as a whole. It has to run after the panel is shown again too,
// because Layout hides this group with the panel but does not bring it back.
void SidePanel::RefreshViewerControls() {
  toolkit::MainFrame& frame = links_.frame;
  const bool show = links_.viewerActive() && !hidden_;
  for (int id : kViewerGroup) frame.SetVisible(id, show);
  // With a single monitor there is no external display to choose; the radio button's place in the
  // row stays empty.
  if (show && frame.MonitorCount() < 2) frame.SetVisible(kDisplayExternalRadio, false);
  std::wstring swap = GetString(IDS_SWAP);
  // The text is built afresh from the string table each time, so check marks do not pile up.
  if (links_.swapChecked()) swap += L" ✓";
  frame.SetText(kSwapButton, swap);
  frame.RedrawPanel();
}

// Turns a scroll bar event into a new position. Just the lower bound is applied here; Layout
// clamps the upper one, since it alone knows the content height.
void SidePanel::Scroll(toolkit::ScrollCode code, int thumbPosition) {
  const int page = links_.frame.PanelScrollPage();
  int y = scrollY_;
  switch (code) {
    case toolkit::ScrollCode::LineUp: y -= 40; break;
    case toolkit::ScrollCode::LineDown: y += 40; break;
    case toolkit::ScrollCode::PageUp: y -= page; break;
    case toolkit::ScrollCode::PageDown: y += page; break;
    case toolkit::ScrollCode::ThumbPosition:
    // The thumb gives an absolute position, unlike the line and page steps, which are relative to
    // the current one.
    case toolkit::ScrollCode::ThumbTrack: y = thumbPosition; break;
    // Other codes change nothing, so the layout is skipped.
    case toolkit::ScrollCode::Other: return;
  }
  scrollY_ = std::max(0, y);
  Layout();
}

void SidePanel::OnWheel(int delta) {
  // One notch is 120, and a smaller turn moves nothing: 300 gives 2 notches and -60 gives 0. The
  // remainder is not carried over to the next event.
  const int notches = delta / 120;  // truncates toward zero
  // A positive delta scrolls up. From position 100, a delta of 240 gives 100 - 80 = 20, and 360
  // would give -20, which becomes 0.
  scrollY_ = std::max(0, scrollY_ - notches * 40);
  Layout();
}

}  // namespace quorvel
