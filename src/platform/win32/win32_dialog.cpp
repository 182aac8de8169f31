// Dialogs: an in-memory template written from the portable description, and their modal loop.
#include "platform/win32/win32_ui_internal.h"

namespace quorvel::toolkit::win32 {

namespace {

// An in-memory dialog template (DLGTEMPLATEEX with its items) built from a DialogTemplate, so
// the dialog units of the portable description are the only source of the layout.
class TemplateWriter {
 public:
  // The pointer leads into the writer's own buffer, so it holds only while the writer lives and
  // until the next Build.
  const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  // The fields have to come in exactly this order, because the dialog manager reads them by
  // position. The font fields after the title are there because DS_SETFONT is set; without that
  // flag they would be read as the first item.
  void Build(const DialogTemplate& t) {
    words_.clear();
    Word(1);       // dlgVer
    Word(0xFFFF);  // signature
    Dword(0);      // helpID
    Dword(0);      // exStyle
    Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    // Has to equal the number of items written at the end, as Windows reads that many.
    Word(static_cast<WORD>(t.controls.size()));
    Word(0);
    Word(0);
    Word(static_cast<WORD>(t.units.width));
    Word(static_cast<WORD>(t.units.height));
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    String(t.title);
    Word(9);    // point size
    Word(400);  // weight
    Word(0);    // italic, charset
    String(L"MS Shell Dlg");
    for (const DialogControl& c : t.controls) Item(c);
  }

 private:
  void Word(WORD w) { words_.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void String(const std::wstring& s) {
    for (wchar_t ch : s) Word(static_cast<WORD>(ch));
    Word(0);
  }
  // Each item has to start on a 4-byte boundary, that is at an even count of words. With the title
  // "Set" the header takes 35 words and one zero is added; with "Hi" it takes 34 and none is.
  void Align() {
    if (words_.size() % 2 != 0) Word(0);
  }
  void Item(const DialogControl& c) {
    Align();
    const ControlClass cls = ClassOf(c.def);
    DWORD style = WS_CHILD | cls.style;
    if (c.def.visible) style |= WS_VISIBLE;
    Dword(0);  // helpID
    Dword(0);  // exStyle
    Dword(style);
    Word(static_cast<WORD>(c.units.x));
    Word(static_cast<WORD>(c.units.y));
    Word(static_cast<WORD>(c.units.width));
    Word(static_cast<WORD>(c.units.height));
    Dword(static_cast<DWORD>(c.def.id));
    // 0xFFFF announces a class number in place of a name; classes without a number are written as
    // a null-terminated string.
    if (cls.atom != 0) {
      Word(0xFFFF);
      Word(cls.atom);
    } else {
      String(cls.name);
    }
    String(c.def.text);
    Word(0);  // no creation data
  }

  std::vector<WORD> words_;
};

// A modeless dialog window that RunModal makes modal with its own message loop. The window lives
// as long as the object, so hiding it at the end of RunModal leaves its controls readable.
class Win32Dialog : public WindowImpl<Dialog> {
 public:
  Win32Dialog(Win32Ui& ui, WindowHandler& handler, const DialogTemplate& t, HWND owner)
      : WindowBase(ui, handler), owner_(owner), template_(t) {
    TemplateWriter writer;
    writer.Build(t);
    // The template has no WS_VISIBLE, so the window stays hidden until RunModal. Its controls are
    // created in this call and registered in the loop below.
    hwnd_ = CreateDialogIndirectParamW(Module(), writer.Data(), owner, DialogProc,
                                       reinterpret_cast<LPARAM>(this));
    if (!hwnd_) return;
    for (const DialogControl& c : t.controls) {
      if (HWND h = GetDlgItem(hwnd_, c.def.id)) {
        Adopt(c.def, h);
        if (c.def.kind == ControlKind::DefaultButton) SendMessageW(hwnd_, DM_SETDEFID, static_cast<WPARAM>(c.def.id), 0);
      }
    }
  }
  ~Win32Dialog() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  bool Valid() const { return hwnd_ != nullptr; }

  HWND Hwnd() const override { return hwnd_; }
  HWND ControlParent() const override { return hwnd_; }

  int RunModal() override {
    ended_ = false;
    // Returned when the loop ends without EndModal, on WM_QUIT or on an error from GetMessageW.
    result_ = 2;
    // An owner that was disabled already, for instance by another modal window, is left so and not
    // enabled at the end.
    const bool ownerEnabled = owner_ && IsWindowEnabled(owner_);
    if (ownerEnabled) EnableWindow(owner_, FALSE);
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    MSG msg;
    while (!ended_) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
        break;
      }
      if (got == -1) break;
      // Handles Tab, arrows, Enter and Esc, and dispatches the dialog's messages itself;
      // dispatching them again below would deliver them twice.
      if (IsDialogMessageW(hwnd_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The owner is enabled before this window hides, so it becomes the active window again.
    if (ownerEnabled) EnableWindow(owner_, TRUE);
    ShowWindow(hwnd_, SW_HIDE);
    if (owner_) SetActiveWindow(owner_);
    // The window is hidden but not destroyed, so its timers would go on. They stop before
    // OnDestroy, the handler's last call of this run.
    StopAllTimers();
    handler_.OnDestroy();
    return result_;
  }
  // Only sets the flag, so the loop ends after the current message is done. RunModal resets both
  // fields, so a call made before it has no effect.
  void EndModal(int result) override {
    result_ = result;
    ended_ = true;
    PostMessageW(hwnd_, WM_NULL, 0, 0);  // wakes the loop
  }

  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (IsControlColourMessage(msg)) {
      return static_cast<INT_PTR>(ColourControl(Look(), reinterpret_cast<HDC>(wParam), false,
                                                reinterpret_cast<HWND>(lParam)));
    }
    switch (msg) {
      case WM_CLOSE:
        if (handler_.OnCloseRequest()) EndModal(kDialogCancel);
        return TRUE;
      case WM_COMMAND:
        // The click of a Cancel button carries the button's handle and goes on to OnControlMessage
        // instead.
        if (LOWORD(wParam) == IDCANCEL && lParam == 0) {  // Esc
          if (handler_.OnCloseRequest()) EndModal(kDialogCancel);
          return TRUE;
        }
        // Enter sends IDOK when there is no default button; without a control of that id it is
        // swallowed.
        if (LOWORD(wParam) == IDOK && controls_.find(IDOK) == controls_.end()) return TRUE;
        return OnControlMessage(msg, wParam, lParam) ? TRUE : FALSE;
      case WM_HSCROLL:
        return OnControlMessage(msg, wParam, lParam) ? TRUE : FALSE;
      case WM_TIMER:
        handler_.OnTimer(static_cast<int>(wParam));
        return TRUE;
      default:
        return FALSE;
    }
  }

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages sent before this one, such as WM_SETFONT, find no object and get the default
    // handling. The handle is stored here because CreateDialogIndirectParamW has not returned yet.
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      auto* self = reinterpret_cast<Win32Dialog*>(lParam);
      self->hwnd_ = hwnd;
      return TRUE;
    }
    auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self || !self->hwnd_) return FALSE;
    // The last message of the window: clearing the handle keeps the destructor from destroying it
    // a second time.
    if (msg == WM_NCDESTROY) {
      self->hwnd_ = nullptr;
      return FALSE;
    }
    return self->Handle(msg, wParam, lParam);
  }

 private:
  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  DialogTemplate template_;
  int result_ = 2;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Dialog> Win32Ui::CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                              WindowHandler& handler) {
  HWND parent = nullptr;
  if (auto* core = dynamic_cast<WindowCore*>(owner)) parent = core->Hwnd();
  auto dialog = std::make_unique<Win32Dialog>(*this, handler, dialogTemplate, parent);
  // Creation failed, so the object holds no window and its destructor has nothing to destroy.
  if (!dialog->Valid()) return nullptr;
  return dialog;
}

}  // namespace quorvel::toolkit::win32
