/*
 * Checks how the side panel lays out, scrolls, hides and enables its controls, by driving a window
 * through the fixture and reading the results back from Frame(). Each test calls Open() before it
 * touches the frame, then resizes, scrolls, presses keys or edits settings and compares the
 * recorded control state. Tests that write Settings() directly call RefreshModelState() before
 * checking the controls.
 */
#include "ui_test_support.h"

namespace quorvel::test {
namespace {

using SidePanelTest = UiTest;

struct LayoutCase {
  int clientHeight;
  bool scrollBar;
};

TEST_F(SidePanelTest, PlacesControlsByPanelWidthWithAndWithoutScrollBar) {
  Open();
  // The content is 629 high, so it fits in 661 but overflows 400, which brings in the scroll bar.
  for (const LayoutCase& c : {LayoutCase{661, false}, LayoutCase{400, true}}) {
    SCOPED_TRACE(c.clientHeight);
    Frame().ResizeClient({1184, c.clientHeight});
    // The bar takes its width from the client area only; the panel's outer bounds stay 290 wide in
    // both cases.
    const int W = c.scrollBar ? 290 - Frame().scrollBarWidth : 290;
    // Half of the width between the two 12-pixel margins. Without a bar, W = 290 gives H = 133, so
    // the radio below starts at 149, is 129 wide and ends at 278, which is W - 12.
    const int H = (W - 24) / 2;
    EXPECT_EQ(Frame().panelBounds, (toolkit::Rect{0, 0, 290, c.clientHeight}));
    EXPECT_EQ(Frame().PanelClientSize().width, W);
    EXPECT_EQ(Frame().Bounds(kTitleLabel), (toolkit::Rect{12, 12, W - 174, 24}));
    EXPECT_EQ(Frame().Bounds(kHelpButton), (toolkit::Rect{W - 38, 12, 26, 24}));
    EXPECT_EQ(Frame().Bounds(kInputHeader), (toolkit::Rect{12, 40, W - 24, 16}));
    EXPECT_EQ(Frame().Bounds(kModelSelectButton), (toolkit::Rect{W - 80, 136, 68, 28}));
    // No model yet: the download button takes its row.
    EXPECT_EQ(Frame().Bounds(kDownloadButton), (toolkit::Rect{12, 167, W - 24, 28}));
    EXPECT_EQ(Frame().Bounds(kGenerateButton), (toolkit::Rect{12, 254, W - 24, 34}));
    EXPECT_EQ(Frame().Bounds(kGeneralRadio), (toolkit::Rect{H + 16, 363, H - 4, 22}));
    EXPECT_EQ(Frame().Bounds(kSaveImageButton), (toolkit::Rect{12, 598, W - 24, 28}));
    // The maximum is the last inclusive position, hence one less than the height.
    EXPECT_EQ(Frame().scrollMaximum, 628);  // content height 629
    EXPECT_EQ(Frame().scrollPage, c.clientHeight);
  }
}

TEST_F(SidePanelTest, ScrollsByWheelAndBarWithinTheContent) {
  MainWindow& w = Open();
  Frame().ResizeClient({1184, 400});
  Frame().Wheel(120);  // up at the top
  EXPECT_EQ(w.Panel().ScrollY(), 0);
  Frame().Wheel(-60);  // less than a notch
  EXPECT_EQ(w.Panel().ScrollY(), 0);
  Frame().Wheel(-120);
  EXPECT_EQ(w.Panel().ScrollY(), 40);
  EXPECT_EQ(Frame().Bounds(kTitleLabel).y, 12 - 40);
  // A thumb position past the end is clamped to content minus page, 229 here.
  w.Panel().Scroll(toolkit::ScrollCode::ThumbTrack, 5000);
  EXPECT_EQ(w.Panel().ScrollY(), 629 - 400);
  EXPECT_EQ(Frame().scrollPosition, 629 - 400);
  // A page up from 229 would pass the top, so it stops at 0.
  w.Panel().Scroll(toolkit::ScrollCode::PageUp, 0);
  EXPECT_EQ(w.Panel().ScrollY(), 0);
  w.Panel().Scroll(toolkit::ScrollCode::LineDown, 0);
  EXPECT_EQ(w.Panel().ScrollY(), 40);
  // Everything fits again: back to the top, full width.
  Frame().ResizeClient({1184, 700});
  EXPECT_EQ(w.Panel().ScrollY(), 0);
  EXPECT_EQ(Frame().Bounds(kTitleLabel), (toolkit::Rect{12, 12, 290 - 174, 24}));
}

TEST_F(SidePanelTest, HidingThePanelHidesEveryControlAndShowingRestoresTheViewerGroup) {
  MainWindow& w = Open();
  w.OpenFile((root / "scene.ply").wstring());
  // Without this precondition, the check after the second key press could not show that the viewer
  // group was restored.
  ASSERT_TRUE(Frame().IsVisible(kStereoCombo));
  Frame().PressKey(toolkit::kKeyC);
  EXPECT_TRUE(w.Panel().Hidden());
  EXPECT_FALSE(Frame().panelVisible);
  for (int id : Frame().ControlOrder()) EXPECT_FALSE(Frame().IsVisible(id)) << id;
  EXPECT_FALSE(Frame().MenuChecked(kCmdSidePanel));
  Frame().PressKey(toolkit::kKeyC);
  EXPECT_TRUE(Frame().panelVisible);
  EXPECT_TRUE(Frame().IsVisible(kStereoCombo));
  EXPECT_TRUE(Frame().IsVisible(kGenerateButton));
  EXPECT_TRUE(Frame().MenuChecked(kCmdSidePanel));
}

TEST_F(SidePanelTest, ModelLineShowsFileNameAndDownloadButtonByFileState) {
  // Only this file is created. The deleted.onnx row still shows its name, but gets the download
  // button back.
  Touch(root / "models" / "present.onnx");
  struct Case {
    std::wstring modelPath;
    std::wstring shown;
    bool downloadButton;
  } cases[] = {
      {L"", L"(Not selected)", true},
      {(root / "models" / "present.onnx").wstring(), L"present.onnx", false},
      {(root / "models" / "deleted.onnx").wstring(), L"deleted.onnx", true},
  };
  MainWindow& w = Open();
  for (const Case& c : cases) {
    w.Settings().modelPath = c.modelPath;
    w.Panel().RefreshModelState();
    EXPECT_EQ(Frame().Text(kModelPathEdit), c.shown);
    EXPECT_EQ(Frame().IsVisible(kDownloadButton), c.downloadButton) << c.shown;
  }
}

TEST_F(SidePanelTest, GenerateIsEnabledOnlyWithModelAndImageAndNoRunningJob) {
  struct Case {
    bool model;
    bool image;
    bool busy;
    bool enabled;
  } cases[] = {{false, false, false, false}, {true, false, false, false},
               {false, true, false, false},  {true, true, true, false},
               {true, true, false, true}};
  for (const Case& c : cases) {
    MainWindow& w = Open();
    w.Settings().modelPath = c.model ? L"/models/m.onnx" : L"";
    if (c.image) w.OpenFile(L"/photos/p.jpg");
    // The reservation stands in for a running job and has to be held until the button has been
    // checked.
    auto generating = c.busy ? w.Generate().Job().Reserve() : std::nullopt;
    w.Panel().RefreshModelState();
    EXPECT_EQ(Frame().IsEnabled(kGenerateButton), c.enabled)
        << c.model << c.image << c.busy;
    generating.reset();
  }
}

}  // namespace
}  // namespace quorvel::test
