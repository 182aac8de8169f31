// The control registry of a window: creating and adopting controls, their state, their
// notifications, and the window's timers.
#include "platform/win32/win32_ui_internal.h"

namespace quorvel::toolkit::win32 {

// True when `hwnd` is an edit box or a combo box (class name compared without case).
bool IsTextEntry(HWND hwnd) {
  if (!hwnd) return false;
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return _wcsicmp(name, L"Edit") == 0 || _wcsicmp(name, L"ComboBox") == 0;
}

// The length is only an estimate for the buffer; the count GetWindowTextW really copied sets the
// final size. For "hello" the buffer is 6 long with its null and is then cut to 5. A failed call
// gives an empty string.
std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(std::max(0, length)) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(0, got)));
  return text;
}

HWND WindowCore::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.hwnd;
}

// Gives the window class and base style for a kind, shared by Add and the dialog template writer
// so that both create the same controls. The atom is the class number a dialog template accepts in
// place of a name. It is 0 for the common controls, which have none, and the writer then stores
// the name.
ControlClass ClassOf(const ControlSpec& def) {
  constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082, kComboBox = 0x0085;
  switch (def.kind) {
    case ControlKind::Label: return {L"STATIC", kStatic, SS_LEFT | SS_NOPREFIX};
    case ControlKind::RightLabel: return {L"STATIC", kStatic, SS_RIGHT | SS_NOPREFIX};
    case ControlKind::Button: return {L"BUTTON", kButton, BS_PUSHBUTTON | WS_TABSTOP};
    case ControlKind::DefaultButton: return {L"BUTTON", kButton, BS_DEFPUSHBUTTON | WS_TABSTOP};
    case ControlKind::ReadOnlyEdit:
      return {L"EDIT", kEdit, ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP | WS_BORDER};
    case ControlKind::Edit: return {L"EDIT", kEdit, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER};
    case ControlKind::DigitsEdit:
      return {L"EDIT", kEdit, ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP | WS_BORDER};
    case ControlKind::DropDownList:
      return {L"COMBOBOX", kComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
    case ControlKind::Radio:
      // Windows treats the radio buttons from one WS_GROUP control up to the next as one set, so
      // the first of each set needs groupStart.
      return {L"BUTTON", kButton,
              static_cast<DWORD>(BS_AUTORADIOBUTTON | WS_TABSTOP | (def.groupStart ? WS_GROUP : 0))};
    case ControlKind::ProgressBar: return {PROGRESS_CLASSW, 0, 0};
    case ControlKind::Slider: return {TRACKBAR_CLASSW, 0, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP};
  }
  return {L"STATIC", kStatic, 0};
}

void WindowCore::Add(const ControlSpec& def, Rect bounds) {
  const ControlClass cls = ClassOf(def);
  DWORD style = WS_CHILD | cls.style;
  DWORD exStyle = 0;
  if (def.visible) style |= WS_VISIBLE;
  // For a child window the menu argument carries the control's id, which comes back in WM_COMMAND
  // and through GetDlgCtrlID.
  HWND hwnd = CreateWindowExW(exStyle, cls.name, def.text.c_str(), style, bounds.x, bounds.y,
                              bounds.width, bounds.height, ControlParent(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.id)), Module(), nullptr);
  if (!hwnd) return;
  Adopt(def, hwnd);
}

// Registers a window that already exists, made by Add or by the dialog manager. The font is only
// lent to the control, so the palette has to outlive it. Registering an id again replaces the
// earlier entry, and lookups then find the new window.
void WindowCore::Adopt(const ControlSpec& def, HWND hwnd) {
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Look().Font(def.font)), FALSE);
  if (def.kind == ControlKind::ProgressBar) {
    const Theme& colours = Look().colours;
    SendMessageW(hwnd, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(Colour(colours.progressBar)));
    SendMessageW(hwnd, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(Colour(colours.progressTrough)));
    SendMessageW(hwnd, PBM_SETRANGE32, 0, 100);
  }
  // Progress bars and sliders both start with the range 0 to 100, until SetRange changes it.
  if (def.kind == ControlKind::Slider) SendMessageW(hwnd, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
  Entry entry;
  entry.kind = def.kind;
  entry.hwnd = hwnd;
  entry.visible = def.visible;
  controls_[def.id] = entry;
}

void WindowCore::SetText(int id, const std::wstring& text) {
  if (HWND h = Control(id)) SetWindowTextW(h, text.c_str());
}

std::wstring WindowCore::Text(int id) const {
  HWND h = Control(id);
  return h ? WindowText(h) : std::wstring();
}

// The wish is recorded besides being applied, because IsVisible answers from the record: a control
// shown inside a hidden parent still counts as visible. SW_SHOWNA shows it without activating it.
void WindowCore::SetVisible(int id, bool visible) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  it->second.visible = visible;
  ShowWindow(it->second.hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

bool WindowCore::IsVisible(int id) const {
  auto it = controls_.find(id);
  return it != controls_.end() && it->second.visible;
}

void WindowCore::SetEnabled(int id, bool enabled) {
  if (HWND h = Control(id)) EnableWindow(h, enabled ? TRUE : FALSE);
}

bool WindowCore::IsEnabled(int id) const {
  HWND h = Control(id);
  return h && IsWindowEnabled(h);
}

// Repeating the same bounds does nothing, which spares a move and repaint on each layout pass. The
// first call goes through whatever the bounds are, since `placed` is still false.
void WindowCore::SetBounds(int id, Rect b) {
  auto it = controls_.find(id);
  if (it == controls_.end() || (it->second.placed && it->second.bounds == b)) return;
  it->second.placed = true;
  it->second.bounds = b;
  MoveWindow(it->second.hwnd, b.x, b.y, b.width, b.height, TRUE);
}

Rect WindowCore::Bounds(int id) const {
  HWND h = Control(id);
  if (!h) return {};
  // A drop-down list's rectangle includes its open list, which the window's does not.
  const Entry& entry = controls_.find(id)->second;
  if (entry.placed) return entry.bounds;
  RECT r{};
  GetWindowRect(h, &r);
  // The rectangle is passed as two points, its corners, to turn screen coordinates into those of
  // the controls' parent, the same ones SetBounds takes.
  MapWindowPoints(HWND_DESKTOP, ControlParent(), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// BM_SETCHECK touches this button alone: the others of a radio set keep their state, so the caller
// has to clear them.
void WindowCore::SetChecked(int id, bool checked) {
  if (HWND h = Control(id)) SendMessageW(h, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool WindowCore::IsChecked(int id) const {
  HWND h = Control(id);
  return h && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Emptying the list also drops the selection, so Selection gives -1 afterwards until SetSelection
// is called.
void WindowCore::SetItems(int id, const std::vector<std::wstring>& items) {
  HWND h = Control(id);
  if (!h) return;
  SendMessageW(h, CB_RESETCONTENT, 0, 0);
  for (const auto& item : items) SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

void WindowCore::SetSelection(int id, int index) {
  if (HWND h = Control(id)) SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int WindowCore::Selection(int id) const {
  HWND h = Control(id);
  // An unknown id gives -1, the same value as CB_ERR, which Windows returns when nothing is
  // selected.
  return h ? static_cast<int>(SendMessageW(h, CB_GETCURSEL, 0, 0)) : -1;
}

void WindowCore::SetRange(int id, int minimum, int maximum) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  if (it->second.kind == ControlKind::ProgressBar) {
    SendMessageW(it->second.hwnd, PBM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
  } else if (it->second.kind == ControlKind::Slider) {
    // Only the second message asks for a redraw, so the slider is painted once with both limits in
    // place.
    SendMessageW(it->second.hwnd, TBM_SETRANGEMIN, FALSE, minimum);
    SendMessageW(it->second.hwnd, TBM_SETRANGEMAX, TRUE, maximum);
  }
}

void WindowCore::SetPosition(int id, int position) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  if (it->second.kind == ControlKind::ProgressBar) {
    SendMessageW(it->second.hwnd, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  } else if (it->second.kind == ControlKind::Slider) {
    SendMessageW(it->second.hwnd, TBM_SETPOS, TRUE, position);
  }
}

int WindowCore::Position(int id) const {
  auto it = controls_.find(id);
  if (it == controls_.end()) return 0;
  if (it->second.kind == ControlKind::ProgressBar) {
    return static_cast<int>(SendMessageW(it->second.hwnd, PBM_GETPOS, 0, 0));
  }
  if (it->second.kind == ControlKind::Slider) {
    return static_cast<int>(SendMessageW(it->second.hwnd, TBM_GETPOS, 0, 0));
  }
  return 0;
}

bool WindowCore::FocusInTextEntry() const {
  HWND focus = GetFocus();
  if (!focus || !IsTextEntry(focus)) return false;
  // IsChild accepts descendants at any depth, which matters in the main frame, where the text
  // boxes are children of the panel and not of the window itself.
  return focus == Hwnd() || IsChild(Hwnd(), focus);
}

// Turns WM_COMMAND and WM_HSCROLL into handler calls; true means the message is dealt with.
// Whichever window is the controls' parent has to pass these messages on. Ids outside the registry
// give false, so the caller can fall back to default handling.
bool WindowCore::OnControlMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    // Without a control handle the command comes from a menu (code 0) or an accelerator (code 1).
    // The latter is swallowed without a notification.
    if (lParam == 0) {
      if (code == 0) handler_.OnCommand(id, Notify::Clicked);  // a menu item
      return true;
    }
    if (controls_.find(id) == controls_.end()) return false;
    if (code == BN_CLICKED) handler_.OnCommand(id, Notify::Clicked);
    if (code == CBN_SELCHANGE) handler_.OnCommand(id, Notify::SelectionChanged);
    return true;
  }
  if (msg == WM_HSCROLL && lParam != 0) {
    HWND slider = reinterpret_cast<HWND>(lParam);
    const int id = GetDlgCtrlID(slider);
    if (controls_.find(id) == controls_.end()) return false;
    // The end of a drag follows the move that set the final position, so reporting it would give
    // the same value twice.
    if (LOWORD(wParam) == TB_ENDTRACK) return true;
    // The position is asked of the slider because the message itself carries one only for the
    // thumb codes.
    handler_.OnSliderMoved(id, static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)));
    return true;
  }
  return false;
}

// Starting a running id again replaces its Windows timer but adds a second entry to the list.
// StopTimer removes every entry of the id, so one stop is enough.
void WindowCore::StartTimer(int id, int periodMs) {
  SetTimer(Hwnd(), static_cast<UINT_PTR>(id), static_cast<UINT>(periodMs), nullptr);
  timers_.push_back(id);
}

void WindowCore::StopTimer(int id) {
  KillTimer(Hwnd(), static_cast<UINT_PTR>(id));
  timers_.erase(std::remove(timers_.begin(), timers_.end(), id), timers_.end());
}

// Needs the window to exist still, since timers are found by window and id. The frame therefore
// calls it in WM_DESTROY and the dialog at the end of RunModal.
void WindowCore::StopAllTimers() {
  for (int id : timers_) KillTimer(Hwnd(), static_cast<UINT_PTR>(id));
  timers_.clear();
}

// Reads the palette of the one global Ui object, so `g_ui` has to be set before a control is
// adopted.
const Palette& WindowCore::Look() { return g_ui->Look(); }

}  // namespace quorvel::toolkit::win32
