/*
 * Plays both the toolkit and the user for tests, without a real window or message loop. Window
 * calls change plain state that a test can read, while simulated actions such as clicks, key
 * presses and closing update that state and then call the window's handler directly. Pop-ups
 * record the request in the shared FakeUi and take their answer from its queues, so a test must
 * fill those before the code under test asks. Posted work waits in a queue guarded by a mutex
 * until Pump or PumpUntil runs it on the calling thread.
 */
#include "platform/fake/fake_ui.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel::toolkit::fake {

namespace {

// How often PumpUntil looks at its condition while no work is posted.
constexpr std::chrono::milliseconds kRecheck{20};

class FakeImage : public Image {
 public:
  explicit FakeImage(Size size) : size_(size) {}
  int Width() const override { return size_.width; }
  int Height() const override { return size_.height; }

 private:
  Size size_;
};

class RecordingPainter : public Painter {
 public:
  // Keeps the image's address, not a copy, so what Paint returns is usable only while the
  // handler's images live.
  void DrawImage(const Image& image, Rect target) override { drawn.emplace_back(&image, target); }
  std::vector<std::pair<const Image*, Rect>> drawn;
};

}  // namespace

FakeControl& FakeWindowBase::Control(int id) {
  auto it = controls_.find(id);
  if (it == controls_.end()) throw std::out_of_range("no control " + std::to_string(id));
  return it->second;
}

const FakeControl& FakeWindowBase::Control(int id) const {
  auto it = controls_.find(id);
  if (it == controls_.end()) throw std::out_of_range("no control " + std::to_string(id));
  return it->second;
}

// Firing leaves the timer running, so it can fire again until the handler stops it; the stored
// period plays no part.
bool FakeWindowBase::FireTimer(int id) {
  if (!timers_.count(id)) return false;
  handler_.OnTimer(id);
  return true;
}

// A disabled or hidden control swallows the click, and the handler hears nothing. Otherwise the
// radio state is settled before the handler is called, so it already reads the new choice.
void FakeWindowBase::Click(int id) {
  FakeControl& control = Control(id);
  if (!control.enabled || !control.visible) return;
  if (control.def.kind == ControlKind::Radio) {
    // An auto radio button checks itself and clears the others of its group.
    auto pos = std::find(order_.begin(), order_.end(), id);
    // Walks back to the control that starts the group, then forward to the next start. With radios
    // 10 (start), 11, 12 and 13 (start), a click on 12 goes back to 10, clears 10 and 11, checks
    // 12 and stops at 13.
    auto first = pos;
    while (first != order_.begin() && !Control(*first).def.groupStart) --first;
    for (auto it = first; it != order_.end(); ++it) {
      FakeControl& other = Control(*it);
      if (it != first && other.def.groupStart) break;
      if (other.def.kind == ControlKind::Radio) other.checked = (*it == id);
    }
  }
  handler_.OnCommand(id, Notify::Clicked);
}

// Unlike SetSelection, which changes the state silently, this also notifies the handler, as a
// user's choice would.
void FakeWindowBase::Choose(int id, int index) {
  Control(id).selection = index;
  handler_.OnCommand(id, Notify::SelectionChanged);
}

void FakeWindowBase::Slide(int id, int position) {
  Control(id).position = position;
  handler_.OnSliderMoved(id, position);
}

void FakeWindowBase::ResizeClient(Size size) {
  client_ = size;
  handler_.OnResize(size);
}

// The initial text is not entered in the history, which starts with the first SetText.
void FakeWindowBase::AddControl(const ControlSpec& def) {
  FakeControl control;
  control.def = def;
  control.text = def.text;
  control.visible = def.visible;
  controls_[def.id] = control;
  order_.push_back(def.id);
}

// Focus 0 is the window itself. A drop-down list counts as text entry too, which matters to the
// shortcut rule that PressKey passes this to.
bool FakeWindowBase::FocusInTextEntry() const {
  if (focus_ == 0 || !controls_.count(focus_)) return false;
  ControlKind kind = Control(focus_).def.kind;
  return kind == ControlKind::Edit || kind == ControlKind::ReadOnlyEdit ||
         kind == ControlKind::DigitsEdit || kind == ControlKind::DropDownList;
}

MessageAnswer FakeWindowBase::ShowMessage(const std::wstring& text, const std::wstring& caption,
                                          MessageIcon icon, MessageButtons buttons) {
  // Recorded before an answer is sought, so a box that falls back to the default answer is still
  // seen by the test.
  ui_.messages.push_back({text, caption, icon, buttons});
  if (ui_.messageAnswers.empty()) {
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  }
  MessageAnswer answer = ui_.messageAnswers.front();
  ui_.messageAnswers.pop_front();
  return answer;
}

std::optional<std::filesystem::path> FakeWindowBase::ChooseOpenFile(
    const FileDialogOptions& options) {
  ui_.fileDialogs.push_back({false, options});
  if (ui_.fileAnswers.empty()) return std::nullopt;
  // Open and save dialogs draw on the same queue, so answers must be queued in the order the
  // dialogs appear. A queued nullopt cancels one dialog and leaves later answers in place.
  auto answer = ui_.fileAnswers.front();
  ui_.fileAnswers.pop_front();
  return answer;
}

std::optional<std::filesystem::path> FakeWindowBase::ChooseSaveFile(
    const FileDialogOptions& options) {
  ui_.fileDialogs.push_back({true, options});
  if (ui_.fileAnswers.empty()) return std::nullopt;
  auto answer = ui_.fileAnswers.front();
  ui_.fileAnswers.pop_front();
  return answer;
}

std::optional<std::filesystem::path> FakeWindowBase::ChooseFolder(
    const std::wstring& title) {
  ui_.folderDialogTitles.push_back(title);
  if (ui_.folderAnswers.empty()) return std::nullopt;
  auto answer = ui_.folderAnswers.front();
  ui_.folderAnswers.pop_front();
  return answer;
}

FakeMainFrame::~FakeMainFrame() {
  // A newer frame may have taken the pointer; only the latest one clears it.
  if (ui_.mainFrame == this) ui_.mainFrame = nullptr;
}

void FakeMainFrame::Destroy() {
  if (destroyed) return;
  // Set before the handler is told, so a handler that calls Destroy again returns at once.
  destroyed = true;
  timers_.clear();
  handler_.OnDestroy();
}

Size FakeMainFrame::PanelClientSize() const {
  int width = panelBounds.width;
  // The scroll bar takes its width only when the range exceeds a page. With a panel 300 wide and a
  // page of 600, a maximum of 599 leaves 300, and 600 leaves 284.
  if (scrollPage > 0 && scrollMaximum >= scrollPage) width -= scrollBarWidth;
  return {width, panelBounds.height};
}

void FakeMainFrame::SetPanelScroll(int maximum, int pageSize, int position) {
  scrollMaximum = maximum;
  scrollPage = pageSize;
  scrollPosition = position;
}

void FakeMainFrame::SetMenuBar(const std::vector<MenuEntry>& menus) {
  menuBar = menus;
  hasMenuBar = true;
  // Forgetting the old states makes every item of the new bar read as enabled and unchecked until
  // set.
  menuEnabled.clear();
  menuChecked.clear();
}

bool FakeMainFrame::MenuEnabled(int id) const {
  auto it = menuEnabled.find(id);
  return it == menuEnabled.end() ? true : it->second;
}

bool FakeMainFrame::MenuChecked(int id) const {
  auto it = menuChecked.find(id);
  return it == menuChecked.end() ? false : it->second;
}

void FakeMainFrame::PressKey(int virtualKey) {
  ui_.DeliverShortcut(virtualKey, FocusInTextEntry());
}

void FakeMainFrame::RequestClose() {
  if (ui_.modalDepth > 0) return;  // the owner of a modal dialog takes no input
  if (handler_.OnCloseRequest()) Destroy();
}

std::vector<std::pair<const Image*, Rect>> FakeMainFrame::Paint() {
  RecordingPainter painter;
  handler_.OnPaint(painter);
  return painter.drawn;
}

FakeDialog::FakeDialog(FakeUi& ui, const DialogTemplate& dialogTemplate, WindowHandler& handler)
    : WindowBase(ui, handler), template_(dialogTemplate) {
  title_ = dialogTemplate.title;
  client_ = {DialogUnitsToPixels({0, 0, dialogTemplate.units.width, 0}).width,
             DialogUnitsToPixels({0, 0, 0, dialogTemplate.units.height}).height};
  for (const DialogControl& control : dialogTemplate.controls) {
    AddControl(control.def);
    Control(control.def.id).bounds = DialogUnitsToPixels(control.units);
  }
}

// The script stands in for the modal loop and runs to its end inside this call. While it runs,
// modalDepth makes the main frame ignore RequestClose. The handler's OnDestroy comes before the
// result is returned.
int FakeDialog::RunModal() {
  ui_.modalsShown.push_back(template_.id);
  ++ui_.modalDepth;
  auto script = ui_.modalScripts.find(template_.id);
  if (script != ui_.modalScripts.end()) {
    script->second(*this);
  }
  --ui_.modalDepth;
  handler_.OnDestroy();
  return ended ? result_ : 2;
}

void FakeDialog::RequestClose() {
  if (handler_.OnCloseRequest()) EndModal(kDialogCancel);
}

FakeUi::FakeUi() = default;

FakeUi::~FakeUi() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  queue_.clear();
}

// An outer size of 1200 by 700 gives a client area of 1184 by 661, the same as the default of
// FakeWindowBase.
std::unique_ptr<MainFrame> FakeUi::CreateMainFrame(const std::wstring& title, Size outerSize,
                                                   WindowHandler& handler) {
  auto frame = std::make_unique<FakeMainFrame>(*this, handler);
  frame->SetTitle(title);
  // The client area of an outer size, as a desktop with a 16 px frame and 23 px caption gives it.
  frame->client_ = {outerSize.width - 16, outerSize.height - 39};
  mainFrame = frame.get();
  return frame;
}

std::unique_ptr<Dialog> FakeUi::CreateDialog(const DialogTemplate& dialogTemplate, Window*,
                                             WindowHandler& handler) {
  return std::make_unique<FakeDialog>(*this, dialogTemplate, handler);
}

void FakeUi::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_) return;
    queue_.push_back(std::move(work));
  }
  // Notified after the lock is released, so a woken PumpUntil need not wait for this thread to let
  // go of it.
  posted_.notify_all();
}

// Returns at once without running posted work; tests drive that through Pump.
int FakeUi::Run() { return quitCode; }

void FakeUi::Quit(int code) {
  quitCalled = true;
  quitCode = code;
}

std::unique_ptr<Image> FakeUi::LoadImage(const std::filesystem::path& file) {
  auto it = images.find(file);
  if (it == images.end()) return nullptr;
  return std::make_unique<FakeImage>(it->second);
}

bool FakeUi::OpenDocument(const std::filesystem::path& file) {
  openedDocuments.push_back(file);
  return openDocumentResult;
}

bool FakeUi::ShowInFileManager(const std::filesystem::path& file) {
  shownInFileManager.push_back(file);
  return openDocumentResult;
}

// Each piece of work is taken out under the lock but run without it, since work may call Post,
// which takes the same mutex. Work posted meanwhile runs in this call as well: one item that posts
// another gives 2.
int FakeUi::Pump() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

// The condition is tested before the deadline, so even a guard of zero pumps and looks once.
// `done` runs without the lock and may post.
bool FakeUi::PumpUntil(const std::function<bool()>& done, std::chrono::seconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  for (;;) {
    Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // `done` may also turn true without a post (a worker clearing its busy flag after its last
    // report was posted): look again after a short while even when nothing arrives.
    std::unique_lock<std::mutex> lock(mutex_);
    posted_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kRecheck),
                       [this] { return !queue_.empty(); });
  }
}

// A key of 0 means no shortcut applies; without a handler set, the key press is dropped.
void FakeUi::DeliverShortcut(int virtualKey, bool focusInTextEntry) {
  int key = ShortcutFor(shortcutKeys_, virtualKey, focusInTextEntry);
  if (key != 0 && shortcut_) shortcut_(key);
}

}  // namespace quorvel::toolkit::fake
