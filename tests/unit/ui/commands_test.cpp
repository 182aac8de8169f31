/*
 * Drives a main window through menu commands, keys, dropped files and dialogs on a fake toolkit,
 * and checks menus, settings, messages and painting. Answers to questions and file dialogs are
 * queued on the fake before the action that asks for them. Image previews are decoded away from
 * the window's thread, so those tests pump the fake's queue until loading ends before they look at
 * what is painted. The language is set outside the window, so a test that changes it puts 0x0409
 * back for the tests after it.
 */
#include "platform/fake/fake_browser.h"
#include "ui_test_support.h"
#include "platform/text.h"

namespace quorvel::test {
namespace {

using CommandsTest = UiTest;

TEST_F(CommandsTest, MenuStatesFollowTheViewerAndTheStereoMode) {
  MainWindow& w = Open();
  const int controls[] = {kCmdSharpMode, kCmdGeneralMode, kMenuStereo, kCmdStereoFirst,
                          kCmdStereoLast, kCmdSwap, kCmdReset};
  const int lookingGlass[] = {kCmdLkgClearCalibration, kCmdLkgQuiltSettings, kCmdLkgSaveQuilt};
  EXPECT_FALSE(Frame().MenuEnabled(kCmdSaveImage));
  for (int id : controls) EXPECT_FALSE(Frame().MenuEnabled(id)) << id;
  for (int id : lookingGlass) EXPECT_FALSE(Frame().MenuEnabled(id)) << id;

  // Set before the file is opened, so the check mark below has to come from the stored mode:
  // command kCmdStereoFirst + 3 is marked and the first one is not.
  w.Settings().stereoMode = 3;
  w.OpenFile((root / "Scene.PLY").wstring());
  EXPECT_TRUE(Frame().MenuEnabled(kCmdSaveImage));
  for (int id : controls) EXPECT_TRUE(Frame().MenuEnabled(id)) << id;
  EXPECT_TRUE(Frame().MenuChecked(kCmdStereoFirst + 3));
  EXPECT_FALSE(Frame().MenuChecked(kCmdStereoFirst));
  for (int id : lookingGlass) EXPECT_FALSE(Frame().MenuEnabled(id)) << id;

  // A stereo command carries its mode as the distance from kCmdStereoFirst. Choosing it from the
  // menu must also move the combo box, since both show the same setting, and it is this mode alone
  // that enables the Looking Glass commands here.
  w.OnCommand(kCmdStereoFirst + kStereoModeLookingGlass, toolkit::Notify::Clicked);
  EXPECT_EQ(w.Settings().stereoMode, 7);
  EXPECT_EQ(Frame().Selection(kStereoCombo), kStereoModeLookingGlass);
  for (int id : lookingGlass) EXPECT_TRUE(Frame().MenuEnabled(id)) << id;
}

TEST_F(CommandsTest, ShortcutKeysActUnlessATextBoxOrListHasTheFocus) {
  MainWindow& w = Open();
  // With the text box focused, C and Q are text: C must not hide the panel and Q must not quit.
  // The combo box likewise keeps Enter, which would otherwise switch to full screen.
  Frame().SetFocusTo(kModelPathEdit);
  Frame().PressKey(toolkit::kKeyC);
  Frame().PressKey(toolkit::kKeyQ);
  EXPECT_FALSE(w.Panel().Hidden());
  EXPECT_FALSE(Frame().destroyed);
  Frame().SetFocusTo(kStereoCombo);
  Frame().PressKey(toolkit::kKeyEnter);
  EXPECT_FALSE(w.IsFullScreen());

  Frame().SetFocusTo(kGenerateButton);  // a button does not keep the keys
  Frame().PressKey(toolkit::kKeyEnter);
  EXPECT_TRUE(w.IsFullScreen());
  EXPECT_FALSE(Frame().HasMenuBar());
  Frame().PressKey(toolkit::kKeyF11);
  EXPECT_FALSE(w.IsFullScreen());
  EXPECT_TRUE(Frame().HasMenuBar());
  EXPECT_FALSE(Frame().fullScreen);

  // Focus goes back to the window itself, where Q does act. It ends the program without a question
  // here, as no work is running.
  Frame().FocusWindow();
  Frame().PressKey('A');
  Frame().PressKey(toolkit::kKeyQ);
  EXPECT_TRUE(Frame().destroyed);
  EXPECT_TRUE(fake.quitCalled);
  EXPECT_TRUE(fs::exists(SettingsFile()));  // saved on the way out
}

TEST_F(CommandsTest, EscLeavesFullScreenOnly) {
  MainWindow& w = Open();
  // Outside full screen Esc has nothing to leave, and it must not fall through to closing the
  // window.
  Frame().PressKey(toolkit::kKeyEscape);
  EXPECT_FALSE(w.IsFullScreen());
  EXPECT_FALSE(Frame().destroyed);
  Frame().PressKey(toolkit::kKeyF11);
  ASSERT_TRUE(w.IsFullScreen());
  Frame().PressKey(toolkit::kKeyEscape);
  EXPECT_FALSE(w.IsFullScreen());
  EXPECT_FALSE(Frame().fullScreen);
  EXPECT_TRUE(Frame().HasMenuBar());
}

// Q and Exit end the program at once when nothing runs; while a generation or a download runs
// they ask first, and only Yes quits.
TEST_F(CommandsTest, QuittingWhileWorkRunsAsksFirst) {
  struct Case {
    bool generating, downloading;
    std::optional<toolkit::MessageAnswer> answer;  // none: no question expected
    bool quits;
  } cases[] = {
      {true, false, toolkit::MessageAnswer::No, false},
      {false, true, toolkit::MessageAnswer::No, false},
      {true, true, toolkit::MessageAnswer::Yes, true},
      {false, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.generating) + std::to_string(c.downloading));
    MainWindow& w = Open();
    // The fake outlives the window of each round, so messages of the round before would spoil the
    // count below.
    fake.messages.clear();
    // Claims stand for a running generation or download.
    auto generating = c.generating ? w.Generate().Job().Reserve() : std::nullopt;
    auto downloading = c.downloading ? w.Model().Downloader().Reserve() : std::nullopt;
    // Queued only when a question is expected. In the idle case a question would show up as a
    // message where none is allowed.
    if (c.answer) fake.messageAnswers.push_back(*c.answer);
    Frame().PressKey(toolkit::kKeyQ);
    EXPECT_EQ(fake.messages.size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(fake.messages[0].buttons, toolkit::MessageButtons::YesNo);
      EXPECT_EQ(fake.messages[0].text,
                L"A conversion, download or batch conversion is running.\nQuit anyway?");
    }
    EXPECT_EQ(Frame().destroyed, c.quits);
    // The claims are given up before the window goes, because they were taken from jobs reached
    // through that window.
    generating.reset();
    downloading.reset();
    window.reset();
  }
}

TEST_F(CommandsTest, ExecutionProviderChoiceIsSavedAtOnce) {
  MainWindow& w = Open();
  Frame().Choose(kEpCombo, 1);
  EXPECT_EQ(w.Settings().executionProvider, kProviderCuda);
  // A second settings object reads what was stored, so the choice is shown to be saved without
  // closing the window or calling Save.
  AppSettings stored;
  stored.Load();
  EXPECT_EQ(stored.executionProvider, 1);
}

TEST_F(CommandsTest, AboutBox) {
  MainWindow& w = Open();
  w.OnCommand(kCmdAbout, toolkit::Notify::Clicked);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].caption, L"About Quorvel");
  EXPECT_EQ(fake.messages[0].icon, toolkit::MessageIcon::Information);
}

// The help page opens in the desktop's browser; without one, in a window of the program's
// own; when neither works, the user's language says so with the page's path.
TEST_F(CommandsTest, HelpPageOpensWhereverItCan) {
  // The host hands its work to the fake's queue, so it runs when the test pumps and not on a
  // thread of its own.
  browser::fake::FakeHost host{[this](std::function<void()> work) { fake.Post(std::move(work)); }};
  fake.browserHost = &host;
  const struct {
    std::uint16_t language;
    bool systemOpens, windowOpens;
    const char* page;
    std::wstring message;  // empty: none
    bool windowFailsLater = false;  // the window's view could not be made after all
  } cases[] = {
      {0x0409, true, true, "help_en.html", L""},
      {0x0409, false, true, "help_en.html", L""},
      {0x0409, false, false, "help_en.html",
       L"Could not open the help file " + (root / "help" / "help_en.html").wstring() + L"."},
      {0x0411, false, false, "help_jp.html",
       L"ヘルプファイル " + (root / "help" / "help_jp.html").wstring() + L" を開けませんでした。"},
      {0x0409, false, true, "help_en.html",
       L"Could not open the help file " + (root / "help" / "help_en.html").wstring() + L".", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + std::to_string(c.systemOpens) +
                 std::to_string(c.windowOpens));
    SelectLanguage(c.language);
    MainWindow& w = Open();
    fake.messages.clear();
    fake.openedDocuments.clear();
    host.documentWindows.clear();
    fake.openDocumentResult = c.systemOpens;
    host.documentWindowResult = c.windowOpens;
    w.OnCommand(kHelpButton, toolkit::Notify::Clicked);
    const fs::path page = root / "help" / c.page;
    // The system is asked first in each case, also where it refuses. The program's own window is
    // tried only after that, so a working browser leaves documentWindows empty.
    EXPECT_EQ(fake.openedDocuments, std::vector<fs::path>{page});
    if (c.systemOpens) {
      EXPECT_TRUE(host.documentWindows.empty());
    } else {
      ASSERT_EQ(host.documentWindows.size(), 1u);
      EXPECT_EQ(host.documentWindows[0].page, page);
      EXPECT_EQ(host.documentWindows[0].title, GetString(IDS_HELP_TITLE));
      // Making the window succeeded at first, so no message may be shown yet. Calling failedLater
      // then has to give the same message as a window that could not be made at once.
      if (c.windowFailsLater) {
        EXPECT_TRUE(fake.messages.empty());
        host.documentWindows[0].failedLater();
      }
    }
    ASSERT_EQ(fake.messages.size(), c.message.empty() ? 0u : 1u);
    if (!c.message.empty()) {
      EXPECT_EQ(fake.messages[0].text, c.message);
    }
    window.reset();
  }
  SelectLanguage(0x0409);
}

using OpenFileTest = UiTest;

TEST_F(OpenFileTest, SplatExtensionsGoToTheViewerEverythingElseIsAnImage) {
  // Case is ignored and the last extension decides, so scene.ply.bak is an image. A name that is
  // just ".ply" has no extension by the rules of std::filesystem and counts as an image too.
  struct Case {
    const wchar_t* name;
    bool splat;
  } cases[] = {{L"Scene.PLY", true},       {L"scene.KSplat", true}, {L"a.splat", true},
               {L"b.spz", true},           {L"scene.ply.bak", false}, {L".ply", false}, {L"c.SOG", true},
               {L"IMG_0042.jpg", false},   {L"noext", false}};
  for (const Case& c : cases) EXPECT_EQ(IsSplatFile(std::wstring(L"/x/") + c.name), c.splat) << c.name;
}

TEST_F(OpenFileTest, ImageAfterSplatSelectsTheInputAndNamesTheOutput) {
  MainWindow& w = Open();
  w.OpenFile(L"/scans/room.splat");
  EXPECT_TRUE(w.Viewer().IsActive());
  EXPECT_EQ(w.Viewer().CurrentSplatPath(), L"/scans/room.splat");
  EXPECT_EQ(Frame().Text(kDropHint), L"room.splat");

  w.OpenFile(L"/photos/IMG_0042.jpg");
  EXPECT_FALSE(w.Viewer().IsActive());
  EXPECT_EQ(w.InputImagePath(), L"/photos/IMG_0042.jpg");
  EXPECT_EQ(w.PreviewImagePath(), L"/photos/IMG_0042.jpg");
  EXPECT_TRUE(w.Viewer().CurrentSplatPath().empty());
  // The output takes the image's name with its extension replaced: IMG_0042.jpg gives
  // IMG_0042.ply.
  EXPECT_EQ(w.Settings().outputFilename, L"IMG_0042.ply");
  EXPECT_FALSE(Frame().IsVisible(kViewerHeader));
  EXPECT_FALSE(Frame().MenuEnabled(kCmdSaveImage));

  // Opening a splat clears the chosen image, so a later generation cannot convert a picture that
  // is no longer shown.
  w.OpenFile(L"/scans/room.ply");
  EXPECT_TRUE(w.InputImagePath().empty());
}

TEST_F(OpenFileTest, TheOpenDialogOffersOnlyImagesThatDecode) {
  Open();
  Frame().Click(kSelectFileButton);
  ASSERT_EQ(fake.fileDialogs.size(), 1u);
  // The first filter covers images and splat files together, the second images alone. A format
  // added to one list of extensions has to be added to these patterns as well.
  const auto& filters = fake.fileDialogs[0].options.filters;
  ASSERT_GE(filters.size(), 2u);
  EXPECT_EQ(filters[0].pattern, L"*.jpg;*.jpeg;*.png;*.bmp;*.ply;*.splat;*.spz;*.ksplat;*.sog");
  EXPECT_EQ(filters[1].pattern, L"*.jpg;*.jpeg;*.png;*.bmp");
}

#ifndef _WIN32
// A Linux file name is any bytes: every way in takes one that is no UTF-8 without throwing,
// and keeps its bytes.
TEST_F(OpenFileTest, NamesThatAreNotUtf8ComeInEveryWay) {
  MainWindow& w = Open();
  const fs::path dropped = "/a/\xff\xfe.jpg";
  // Registers a decodable image of 40 by 30 under these bytes. The preview is found only if the
  // path reaches the decoder unchanged, so the single painted image below proves the round trip.
  fake.images[dropped] = {40, 30};
  Frame().DropFiles({dropped});
  EXPECT_EQ(w.InputImagePath(), WideFromPath(dropped));
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.PreviewLoading(); }));
  EXPECT_EQ(Frame().Paint().size(), 1u);

  const fs::path chosen = "/b/caf\xe9.png";
  fake.fileAnswers.push_back(chosen);
  Frame().Click(kSelectFileButton);
  EXPECT_EQ(w.InputImagePath(), WideFromPath(chosen));
  EXPECT_EQ(w.Settings().outputFilename, WidePathFromUtf8("caf\xe9.ply"));
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.PreviewLoading(); }));
  Frame().Paint();

  const fs::path model = root / "m\xff" / "model.onnx";
  fake.fileAnswers.push_back(model);
  Frame().Click(kModelSelectButton);
  EXPECT_EQ(w.Settings().modelPath, WideFromPath(model));
  // Neither model file exists. Choosing them still sets the path, and this second dialog is the
  // one whose starting folder is checked.
  fake.fileAnswers.push_back(root / "m\xff" / "other.onnx");
  Frame().Click(kModelSelectButton);  // the dialog starts at the chosen model's folder
  EXPECT_EQ(fake.fileDialogs.back().options.initialFolder, root / "m\xff");

  w.Settings().outputDir = WidePathFromUtf8("/out/\xfe");
  Frame().Click(kGenerateButton);  // no answer: the save dialog is cancelled
  EXPECT_EQ(fake.fileDialogs.back().options.initialFolder, fs::path("/out/\xfe"));
  EXPECT_EQ(fake.fileDialogs.back().options.initialName, WidePathFromUtf8("caf\xe9.ply"));
}
#endif

TEST_F(OpenFileTest, DropOpensOnlyTheFirstFile) {
  MainWindow& w = Open();
  Frame().DropFiles({"/a/first.jpg", "/a/second.ply", "/a/third.png"});
  EXPECT_EQ(w.InputImagePath(), L"/a/first.jpg");
  EXPECT_FALSE(w.Viewer().IsActive());
}

TEST_F(OpenFileTest, PreviewIsCentredRightOfThePanelAndNeverEnlarged) {
  MainWindow& w = Open();
  fake.images["/p/small.jpg"] = {400, 300};
  fake.images["/p/large.jpg"] = {4000, 3000};
  const toolkit::Size client = Frame().ClientSize();  // 1184 x 661
  // Decoding ends on a worker and its result arrives through the queue, so the test has to pump;
  // checking PreviewLoading without pumping would not let it finish.
  auto loaded = [&] { return fake.PumpUntil([&] { return !w.PreviewLoading(); }); };

  w.OpenFile(L"/p/small.jpg");
  EXPECT_TRUE(Frame().Paint().empty());  // decoded on a worker, drawn once it is there
  ASSERT_TRUE(loaded());
  auto drawn = Frame().Paint();
  ASSERT_EQ(drawn.size(), 1u);
  // The panel takes the left 290 pixels. With a client area of 1184 x 661 the picture starts at x
  // = 290 + (1184 - 290 - 400) / 2 = 537 and y = (661 - 300) / 2 = 180, in its own size although
  // there is room for more.
  EXPECT_EQ(drawn[0].second, (toolkit::Rect{290 + (client.width - 290 - 400) / 2,
                                            (client.height - 300) / 2, 400, 300}));

  w.OpenFile(L"/p/large.jpg");
  ASSERT_TRUE(loaded());
  Frame().PressKey(toolkit::kKeyC);  // panel hidden: the whole client area
  drawn = Frame().Paint();
  ASSERT_EQ(drawn.size(), 1u);
  const toolkit::Rect r = drawn[0].second;
  EXPECT_NEAR(r.height, client.height, 1);  // height-bound: 661 / 3000 < 1184 / 4000
  // The height limits the size: 661 * 4000 / 3000 is about 881. The tolerance of 1 leaves the
  // rounding open, while the x position is checked against the width really drawn.
  EXPECT_NEAR(r.width, 881, 1);
  EXPECT_EQ(r.x, (client.width - r.width) / 2);

  // This path is not registered with the fake, so decoding fails. Loading must end all the same
  // and leave nothing of the picture before it on screen.
  w.OpenFile(L"/p/unreadable.jpg");
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(Frame().Paint().empty());
  // Only the newest choice is shown, whichever decode ends first.
  w.OpenFile(L"/p/large.jpg");
  w.OpenFile(L"/p/small.jpg");
  ASSERT_TRUE(loaded());
  // Pumps once more so that a late result for the large picture can arrive. If it were taken, the
  // width would be about 881 and not 400.
  fake.Pump();
  drawn = Frame().Paint();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].second.width, 400);
  w.OpenFile(L"/p/scene.ply");
  EXPECT_TRUE(Frame().Paint().empty());
}

}  // namespace
}  // namespace quorvel::test

namespace quorvel::test {
namespace {

using ViewerControlsTest = UiTest;

TEST_F(ViewerControlsTest, EnteringOrLeavingLookingGlassResetsFocusAndDepth) {
  MainWindow& w = Open();
  w.OpenFile(L"/s/scene.ply");
  Frame().Slide(kFocusSlider, 40);
  Frame().Slide(kDepthSlider, 120);
  EXPECT_EQ(Frame().Text(kFocusLabel), L"Focus: 40");
  EXPECT_EQ(Frame().Text(kDepthLabel), L"Depth: 120");
  SelectLanguage(0x0411);
  // The labels hold finished text with the number in it, so they are built again after the
  // language changes.
  w.Viewer().UpdateSliderLabels();
  EXPECT_EQ(Frame().Text(kFocusLabel), L"フォーカス: 40");
  EXPECT_EQ(Frame().Text(kDepthLabel), L"深度: 120");
  SelectLanguage(0x0409);
  Frame().Choose(kStereoCombo, 2);  // between ordinary modes: kept
  EXPECT_EQ(w.Settings().focus, 40.0);
  // Mode 7 has its own starting values: focus goes from 40 to 0 and depth from 120 to 30. The
  // slider and its label have to follow the settings, or they would show the old scale.
  Frame().Choose(kStereoCombo, 7);
  EXPECT_EQ(w.Settings().focus, 0.0);
  EXPECT_EQ(w.Settings().depth, 30.0);
  EXPECT_EQ(Frame().Position(kDepthSlider), 30);
  EXPECT_EQ(Frame().Text(kDepthLabel), L"Depth: 30");

  // Swap marks the button; in Looking Glass mode it is the inverted-view toggle.
  Frame().Click(kSwapButton);
  EXPECT_TRUE(w.Viewer().LkgInvView());
  EXPECT_FALSE(w.Settings().isSwapped);
  EXPECT_EQ(Frame().Text(kSwapButton), L"⇆ Swap L/R ✓");
  // Leaving the mode drops the check mark, because the button now shows isSwapped again, which the
  // click in Looking Glass mode left false. The X key then changes that ordinary flag.
  Frame().Choose(kStereoCombo, 0);
  EXPECT_EQ(Frame().Text(kSwapButton), L"⇆ Swap L/R");
  Frame().PressKey(toolkit::kKeyX);
  EXPECT_TRUE(w.Settings().isSwapped);
}

}  // namespace
}  // namespace quorvel::test
