#pragma once
// An in-memory user interface for tests: controls remember their state, pop-ups answer from
// scripts the test sets, posted work runs when the test pumps and timers fire when it says.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/toolkit.h"
#include "platform/window_base.h"

namespace quorvel::toolkit::fake {

struct FakeControl {
  ControlSpec def;
  std::wstring text;
  bool visible = true;
  bool enabled = true;
  bool checked = false;
  Rect bounds;
  std::vector<std::wstring> items;
  int selection = -1;
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  std::vector<std::wstring> history;  // every text set after creation, in order
};

struct RecordedMessage {
  std::wstring text;
  std::wstring caption;
  MessageIcon icon;
  MessageButtons buttons;
};

struct RecordedFileDialog {
  bool save = false;
  FileDialogOptions options;
};

class FakeUi;

class FakeWindowBase {
 public:
  FakeWindowBase(FakeUi& ui, WindowHandler& handler) : ui_(ui), handler_(handler) {}
  WindowHandler& Handler() { return handler_; }
  FakeControl& Control(int id);
  const FakeControl& Control(int id) const;
  bool HasControl(int id) const { return controls_.count(id) != 0; }
  // Ids in creation order.
  const std::vector<int>& ControlOrder() const { return order_; }
  // The test moves the keyboard focus: to a control id, or 0 for the window itself.
  void SetFocusTo(int id) { focus_ = id; }
  int FocusedControl() const { return focus_; }
  bool TimerRunning(int id) const { return timers_.count(id) != 0; }
  // Fires a running timer; returns false when it is not running.
  bool FireTimer(int id);
  // User actions.
  void Click(int id);                  // button or radio (radios check themselves)
  void Choose(int id, int index);      // drop-down list selection
  void Slide(int id, int position);
  void ResizeClient(Size size);
  int invalidations = 0;

  // The Window operations (see platform/window_base.h).
  void AddControl(const ControlSpec& def);
  void SetText(int id, const std::wstring& text) {
    Control(id).text = text;
    Control(id).history.push_back(text);
  }
  std::wstring Text(int id) const { return Control(id).text; }
  void SetVisible(int id, bool visible) { Control(id).visible = visible; }
  bool IsVisible(int id) const { return Control(id).visible; }
  void SetEnabled(int id, bool enabled) { Control(id).enabled = enabled; }
  bool IsEnabled(int id) const { return Control(id).enabled; }
  void SetBounds(int id, Rect bounds) { Control(id).bounds = bounds; }
  Rect Bounds(int id) const { return Control(id).bounds; }
  void SetChecked(int id, bool checked) { Control(id).checked = checked; }
  bool IsChecked(int id) const { return Control(id).checked; }
  void SetItems(int id, const std::vector<std::wstring>& items) { Control(id).items = items; }
  void SetSelection(int id, int index) { Control(id).selection = index; }
  int Selection(int id) const { return Control(id).selection; }
  void SetRange(int id, int minimum, int maximum) {
    Control(id).minimum = minimum;
    Control(id).maximum = maximum;
  }
  void SetPosition(int id, int position) { Control(id).position = position; }
  int Position(int id) const { return Control(id).position; }
  bool FocusInTextEntry() const;
  void FocusWindow() { focus_ = 0; }
  void SetTitle(const std::wstring& title) { title_ = title; }
  const std::wstring& Title() const { return title_; }
  Size ClientSize() const { return client_; }
  void Invalidate() { ++invalidations; }
  void StartTimer(int id, int periodMs) { timers_[id] = periodMs; }
  void StopTimer(int id) { timers_.erase(id); }
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                            MessageButtons buttons);
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialogOptions& options);
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialogOptions& options);
  std::optional<std::filesystem::path> ChooseFolder(const std::wstring& title);

 protected:
  FakeUi& ui_;
  WindowHandler& handler_;
  std::map<int, FakeControl> controls_;
  std::vector<int> order_;
  std::map<int, int> timers_;
  int focus_ = 0;
  Size client_{1184, 661};
  std::wstring title_;
  friend class FakeUi;
};

// Common Window operations over FakeWindowBase.
template <class Interface>
using FakeWindowImpl = WindowBase<Interface, FakeWindowBase>;

class FakeMainFrame : public FakeWindowImpl<MainFrame> {
 public:
  FakeMainFrame(FakeUi& ui, WindowHandler& handler) : WindowBase(ui, handler) {}
  ~FakeMainFrame() override;
  void Show() override { shown = true; }
  void Destroy() override;
  void SetPanelVisible(bool visible) override { panelVisible = visible; }
  void SetPanelBounds(Rect bounds) override { panelBounds = bounds; }
  Size PanelClientSize() const override;
  void SetPanelScroll(int maximum, int pageSize, int position) override;
  int PanelScrollPage() const override { return scrollPage; }
  void RedrawPanel() override { ++panelRedraws; }
  void SetMenuBar(const std::vector<MenuEntry>& menus) override;
  void RemoveMenuBar() override { menuBar.clear(); hasMenuBar = false; }
  bool HasMenuBar() const override { return hasMenuBar; }
  void SetMenuEnabled(int id, bool enabled) override { menuEnabled[id] = enabled; }
  void SetMenuChecked(int id, bool checked) override { menuChecked[id] = checked; }
  void SetFullScreen(bool on) override { fullScreen = on; }
  int MonitorCount() const override { return monitors; }

  // Test side.
  void PressKey(int virtualKey);  // through the backend's shortcut rule
  void DropFiles(const std::vector<std::filesystem::path>& files) { handler_.OnDropFiles(files); }
  void Wheel(int delta) { handler_.OnPanelWheel(delta); }
  void RequestClose();            // the close box
  // Paints and returns the images drawn with their rectangles.
  std::vector<std::pair<const Image*, Rect>> Paint();
  bool MenuEnabled(int id) const;
  bool MenuChecked(int id) const;

  bool shown = false;
  bool destroyed = false;
  bool panelVisible = true;
  Rect panelBounds;
  int scrollMaximum = 0;
  int scrollPage = 0;
  int scrollPosition = 0;
  int scrollBarWidth = 16;
  int panelRedraws = 0;
  std::vector<MenuEntry> menuBar;
  bool hasMenuBar = false;
  std::map<int, bool> menuEnabled;
  std::map<int, bool> menuChecked;
  bool fullScreen = false;
  int monitors = 1;
};

class FakeDialog : public FakeWindowImpl<Dialog> {
 public:
  FakeDialog(FakeUi& ui, const DialogTemplate& dialogTemplate, WindowHandler& handler);
  int RunModal() override;
  void EndModal(int result) override { ended = true; result_ = result; }
  // The close box or Esc.
  void RequestClose();
  const DialogTemplate& Template() const { return template_; }
  bool ended = false;

 private:
  DialogTemplate template_;
  int result_ = 0;
};

class FakeUi : public Ui {
 public:
  FakeUi();
  ~FakeUi() override;

  std::unique_ptr<MainFrame> CreateMainFrame(const std::wstring& title, Size outerSize,
                                             WindowHandler& handler) override;
  std::unique_ptr<Dialog> CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                       WindowHandler& handler) override;
  void Post(std::function<void()> work) override;
  int Run() override;
  void Quit(int code) override;
  void SetTheme(const Theme& given) override { theme = given; }
  void SetShortcutHandler(std::function<void(int)> handler, ShortcutKeys keys) override {
    shortcut_ = std::move(handler);
    shortcutKeys_ = std::move(keys);
  }
  std::unique_ptr<Image> LoadImage(const std::filesystem::path& file) override;
  bool OpenDocument(const std::filesystem::path& file) override;
  bool ShowInFileManager(const std::filesystem::path& file) override;
  browser::Host* Browser() override { return browserHost; }

  // Runs the work posted so far (and work it posts); returns how many ran.
  int Pump();
  // Pumps until done() holds, waiting for posts from other threads and looking again every few
  // milliseconds; false if it still does not hold after the guard time (a hang guard, not a
  // timing check).
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::seconds guard = std::chrono::seconds(120));

  FakeMainFrame* mainFrame = nullptr;  // the latest main frame, while it exists
  std::optional<Theme> theme;          // the last SetTheme's
  bool quitCalled = false;
  int quitCode = 0;

  // Scripts and records.
  std::deque<MessageAnswer> messageAnswers;  // empty: Ok for Ok boxes, No for questions
  std::vector<RecordedMessage> messages;
  std::deque<std::optional<std::filesystem::path>> fileAnswers;    // empty: cancel
  std::vector<RecordedFileDialog> fileDialogs;
  std::deque<std::optional<std::filesystem::path>> folderAnswers;  // empty: cancel
  std::vector<std::wstring> folderDialogTitles;
  // What a modal dialog does while it runs, by template id; it may click, pump and EndModal.
  // Without a script the dialog ends at once with result 2.
  std::map<int, std::function<void(FakeDialog&)>> modalScripts;
  std::vector<int> modalsShown;
  int modalDepth = 0;
  // Images LoadImage knows (upright size), by path.
  std::map<std::filesystem::path, Size> images;
  std::vector<std::filesystem::path> openedDocuments;
  bool openDocumentResult = true;
  std::vector<std::filesystem::path> shownInFileManager;
  // The browser host MainWindow finds through Browser() (platform/fake/fake_browser.h).
  browser::Host* browserHost = nullptr;

  void DeliverShortcut(int virtualKey, bool focusInTextEntry);

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::function<void(int)> shortcut_;
  ShortcutKeys shortcutKeys_;
};

}  // namespace quorvel::toolkit::fake
