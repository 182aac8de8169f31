// The main frame.
//
// Windows: the main window (class "QuorvelWnd") holds the side panel (class "QuorvelSidebar",
// control id 1000) whose children are the panel's controls; the area right of the panel is the
// viewer area, where the preview is painted with GDI+ and the browser views and the remote pad
// live. Each class has a static window procedure that finds its C++ object through the window's
// user data (set from the creation parameter) and calls the object's member handler.
#include "platform/win32/win32_ui_internal.h"

#include "platform/win32/win32_browser.h"

namespace quorvel::toolkit::win32 {

namespace {

// Runs the application's main window and its scrolling side panel, turning their messages into
// calls of the window handler. Both windows carry a pointer to the same object: MainProc leads to
// Handle and PanelProc to HandlePanel. Control notifications arrive at the panel, menu commands at
// the main window, and both end in OnControlMessage. Messages reach the handler only while
// `ready_` is set and `destroyed_` is not, which covers construction and teardown. WM_DESTROY
// tells the handler, and WM_NCDESTROY then clears the window handles.
class Win32MainFrame : public WindowImpl<MainFrame> {
 public:
  Win32MainFrame(Win32Ui& ui, WindowHandler& handler, const std::wstring& title, Size outer)
      : WindowBase(ui, handler) {
    // Messages sent during this call find `hwnd_` still null, so MainProc gives them to
    // DefWindowProcW. The handler hears nothing of the first sizes.
    hwnd_ = CreateWindowExW(WS_EX_ACCEPTFILES, kMainClass, title.c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            outer.width, outer.height, nullptr, nullptr, Module(), this);
    if (!hwnd_) return;
    // The owner lays the panel out (SetPanelBounds); until then it has no width.
    const Size client = ClientSize();
    panel_ = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                             WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VSCROLL,
                             0, 0, 0, client.height, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSidePanelId)), Module(), this);
    // WS_VSCROLL gives the panel a scroll bar from the start; it stays hidden until SetPanelScroll
    // finds it needed.
    ShowScrollBar(panel_, SB_VERT, FALSE);
    ui.SetMainWindow(hwnd_);
    ready_ = true;
  }
  ~Win32MainFrame() override {
    if (hwnd_) {
      destroyed_ = true;  // no handler calls from the destruction of an abandoned window
      DestroyWindow(hwnd_);
    }
    if (menu_) DestroyMenu(menu_);
  }
  bool Valid() const { return hwnd_ != nullptr && panel_ != nullptr; }
  // Called by MainProc on WM_NCDESTROY. The panel, a child, is already gone by then, so both
  // handles are cleared together and the destructor skips DestroyWindow.
  void WindowGone() {
    hwnd_ = nullptr;
    panel_ = nullptr;
    destroyed_ = true;
  }

  HWND Hwnd() const override { return hwnd_; }
  HWND ControlParent() const override { return panel_; }

  void Show() override {
    ShowWindow(hwnd_, SW_SHOWDEFAULT);
    UpdateWindow(hwnd_);
    const BOOL dark = TRUE;
    // The result is ignored: where Windows does not know the attribute, the title bar keeps its
    // usual colours.
    DwmSetWindowAttribute(hwnd_, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
  }
  void Destroy() override {
    // `destroyed_` is set before OnDestroy is called, so a handler that calls Destroy from there
    // does not start a second destruction.
    if (hwnd_ && !destroyed_) DestroyWindow(hwnd_);
  }

  void SetPanelVisible(bool visible) override { ShowWindow(panel_, visible ? SW_SHOWNA : SW_HIDE); }
  void SetPanelBounds(Rect b) override { MoveWindow(panel_, b.x, b.y, b.width, b.height, TRUE); }
  Size PanelClientSize() const override {
    RECT r{};
    GetClientRect(panel_, &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  // The range is 0 to `maximum` inclusive, so everything fits once the page is larger than
  // `maximum`. With maximum 599 a page of 600 hides the bar; a page of 400 shows it, and the last
  // position Windows lets it reach is 200.
  void SetPanelScroll(int maximum, int pageSize, int position) override {
    page_ = pageSize;
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = maximum;
    info.nPage = static_cast<UINT>(std::max(0, pageSize));
    info.nPos = position;
    SetScrollInfo(panel_, SB_VERT, &info, TRUE);
    ShowScrollBar(panel_, SB_VERT, pageSize > 0 && maximum >= pageSize);
  }
  int PanelScrollPage() const override { return page_; }
  // Repaints the panel and all its controls before returning, instead of waiting for the next
  // WM_PAINT.
  void RedrawPanel() override {
    RedrawWindow(panel_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }

  void SetMenuBar(const std::vector<MenuEntry>& menus) override {
    // SetMenu does not destroy the menu it replaces, so the old one is removed first.
    RemoveMenuBar();
    menu_ = CreateMenu();
    for (const MenuEntry& m : menus) Append(menu_, m);
    SetMenu(hwnd_, menu_);
    DrawMenuBar(hwnd_);
  }
  void RemoveMenuBar() override {
    if (!menu_) return;
    // The menu is detached before it is destroyed, so the window never holds a dead handle.
    SetMenu(hwnd_, nullptr);
    DestroyMenu(menu_);
    menu_ = nullptr;
    DrawMenuBar(hwnd_);
  }
  bool HasMenuBar() const override { return menu_ != nullptr; }
  void SetMenuEnabled(int id, bool enabled) override {
    if (menu_) EnableMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  }
  void SetMenuChecked(int id, bool checked) override {
    if (menu_) CheckMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  }

  // Acts only on a change of state. A repeated call to enter would otherwise overwrite the saved
  // placement with the full-screen one, and leaving could not restore the window.
  void SetFullScreen(bool fullScreen) override {
    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    if (fullScreen && !fullScreen_) {
      savedPlacement_.length = sizeof(savedPlacement_);
      // Taken before the style and size change; it also records whether the window was maximised.
      GetWindowPlacement(hwnd_, &savedPlacement_);
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info);
      // Only the frame bits are cleared, so the visible and clipping styles stay. rcMonitor is the
      // whole monitor, including the part under the taskbar.
      SetWindowLongPtrW(hwnd_, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
      const RECT& m = info.rcMonitor;
      SetWindowPos(hwnd_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                   SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
      fullScreen_ = true;
    } else if (!fullScreen && fullScreen_) {
      SetWindowLongPtrW(hwnd_, GWL_STYLE, style | static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
      SetWindowPlacement(hwnd_, &savedPlacement_);
      // Moves and resizes nothing: SWP_FRAMECHANGED makes Windows work out the frame again after
      // the style change.
      SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
      fullScreen_ = false;
    }
  }
  int MonitorCount() const override { return GetSystemMetrics(SM_CMONITORS); }
  void* NativeViewerArea() override { return hwnd_; }

  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Before the panel exists and after destruction began only the background is painted;
    // everything else gets default handling without reaching the handler.
    if (!ready_ || destroyed_) {
      if (msg == WM_ERASEBKGND) return EraseBackground(reinterpret_cast<HDC>(wParam));
      return DefWindowProcW(hwnd_, msg, wParam, lParam);
    }
    if (IsControlColourMessage(msg)) {
      // The controls live in the panel, which colours them; of the main window's own children
      // the panel and the remote pad have the panel's colours.
      HWND child = reinterpret_cast<HWND>(lParam);
      const bool inPanel = child == panel_ || GetDlgCtrlID(child) == browser::kRemotePadId;
      return ColourControl(Look(), reinterpret_cast<HDC>(wParam), inPanel, child);
    }
    switch (msg) {
      case WM_CLOSE:
        // DestroyWindow sends WM_DESTROY at once, so this method is entered again before the call
        // returns. A refusal by the handler keeps the window open.
        if (handler_.OnCloseRequest()) DestroyWindow(hwnd_);
        return 0;
      case WM_DESTROY:
        // Set first, so that messages caused by the steps below no longer reach the handler.
        // `hwnd_` is still valid here, which StopAllTimers and MainWindowGone rely on.
        destroyed_ = true;
        StopAllTimers();
        handler_.OnDestroy();
        ui_.MainWindowGone(hwnd_);
        return 0;
      case WM_SIZE:
        handler_.OnResize({LOWORD(lParam), HIWORD(lParam)});
        return 0;
      case WM_ERASEBKGND:
        return EraseBackground(reinterpret_cast<HDC>(wParam));
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        {
          GdiplusPainter painter(dc);
          handler_.OnPaint(painter);
        }
        EndPaint(hwnd_, &ps);
        return 0;
      }
      case WM_DISPLAYCHANGE:
        // Monitors came or went: the layout (and with it the display target) is checked again.
        handler_.OnResize(ClientSize());
        return 0;
      case WM_KEYDOWN:
        ui_.DeliverKey(static_cast<int>(wParam), FocusInTextEntry());
        return 0;
      case WM_TIMER:
        handler_.OnTimer(static_cast<int>(wParam));
        return 0;
      case WM_INITMENUPOPUP:
        handler_.OnMenuOpening();
        return 0;
      case WM_EXITMENULOOP:
        // Once a menu closes, key presses go to this window again and not to a control of the
        // panel.
        SetFocus(hwnd_);
        return 0;
      case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::filesystem::path> files;
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
          // The length excludes the final null, but the copy writes it. A name of 8 characters
          // needs a buffer of 9, cut back to 8 afterwards.
          const UINT length = DragQueryFileW(drop, i, nullptr, 0);
          std::wstring name(length + 1, L'\0');
          DragQueryFileW(drop, i, name.data(), length + 1);
          name.resize(length);
          files.emplace_back(name);
        }
        // Frees the drop data once the names are copied and before the handler runs, whose work
        // may take long.
        DragFinish(drop);
        if (!files.empty()) handler_.OnDropFiles(files);
        return 0;
      }
      case WM_LBUTTONDOWN:
        // A click on the viewer area takes the focus from the panel's text boxes.
        SetFocus(hwnd_);
        return 0;
      default:
        break;
    }
    // Menu commands are handled here, as the menu belongs to this window; those of the panel's
    // controls go to HandlePanel.
    if (OnControlMessage(msg, wParam, lParam)) return 0;
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
  }

  // Handles the panel's messages on the main window's object. Painting and colouring work even
  // before `ready_`, since they use only the palette; whatever calls the handler checks both flags
  // first.
  LRESULT HandlePanel(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (IsControlColourMessage(msg)) {
      return ColourControl(Look(), reinterpret_cast<HDC>(wParam), true,
                           reinterpret_cast<HWND>(lParam));
    }
    switch (msg) {
      case WM_ERASEBKGND: {
        RECT r{};
        GetClientRect(panel, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, Look().panel);
        return 1;
      }
      case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint has the background erased, which is all the panel draws itself, and the pair
        // marks the area as painted so that WM_PAINT does not come again.
        BeginPaint(panel, &ps);
        EndPaint(panel, &ps);
        return 0;
      }
      case WM_MOUSEWHEEL:
        // The delta is signed, positive when the wheel turns away from the user, with 120 for one
        // notch.
        if (ready_ && !destroyed_) handler_.OnPanelWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
      case WM_VSCROLL: {
        if (!ready_ || destroyed_) return 0;
        ScrollCode code = ScrollCode::Other;
        switch (LOWORD(wParam)) {
          case SB_LINEUP: code = ScrollCode::LineUp; break;
          case SB_LINEDOWN: code = ScrollCode::LineDown; break;
          case SB_PAGEUP: code = ScrollCode::PageUp; break;
          case SB_PAGEDOWN: code = ScrollCode::PageDown; break;
          case SB_THUMBPOSITION: code = ScrollCode::ThumbPosition; break;
          case SB_THUMBTRACK: code = ScrollCode::ThumbTrack; break;
          default: break;
        }
        SCROLLINFO info{};
        info.cbSize = sizeof(info);
        // The message holds only 16 bits of the thumb position, so 70000 would arrive as 4464. The
        // scroll info gives the full value.
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(panel, SB_VERT, &info);
        handler_.OnPanelScroll(code, info.nTrackPos);
        return 0;
      }
      case WM_LBUTTONDOWN:
        SetFocus(hwnd_);
        return 0;
      case WM_COMMAND:
      case WM_HSCROLL:
        if (ready_ && !destroyed_ && OnControlMessage(msg, wParam, lParam)) return 0;
        break;
      default:
        break;
    }
    return DefWindowProcW(panel, msg, wParam, lParam);
  }

 private:
  LRESULT EraseBackground(HDC dc) {
    RECT r{};
    GetClientRect(hwnd_, &r);
    FillRect(dc, &r, Look().background);
    // A nonzero result tells Windows that the background is done.
    return 1;
  }

  // Adds one entry at the end of `parent`, calling itself for the items of a popup. A popup
  // belongs to its parent once inserted, so destroying the menu bar destroys the whole tree.
  void Append(HMENU parent, const MenuEntry& m) {
    if (m.separator) {
      AppendMenuW(parent, MF_SEPARATOR, 0, nullptr);
      return;
    }
    if (!m.items.empty()) {
      HMENU popup = CreatePopupMenu();
      for (const MenuEntry& sub : m.items) Append(popup, sub);
      // With an id of its own the popup's entry can be greyed by command like any item.
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING | (m.id != 0 ? MIIM_ID : 0);
      info.fType = MFT_STRING;
      info.hSubMenu = popup;
      info.wID = static_cast<UINT>(m.id);
      // The structure wants a writable pointer, so a local copy is passed; Windows keeps its own
      // copy of the text.
      std::wstring text = m.text;
      info.dwTypeData = text.data();
      InsertMenuItemW(parent, static_cast<UINT>(GetMenuItemCount(parent)), TRUE, &info);
      return;
    }
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    // Changes only the look of the mark to a bullet. Clearing the other entries of the choice is
    // up to the calls of SetMenuChecked.
    info.fType = MFT_STRING | (m.check == MenuCheck::Radio ? MFT_RADIOCHECK : 0);
    info.wID = static_cast<UINT>(m.id);
    std::wstring text = m.text;
    info.dwTypeData = text.data();
    InsertMenuItemW(parent, static_cast<UINT>(GetMenuItemCount(parent)), TRUE, &info);
  }

  HWND hwnd_ = nullptr;
  HWND panel_ = nullptr;
  HMENU menu_ = nullptr;
  // Valid only while `fullScreen_` is true.
  WINDOWPLACEMENT savedPlacement_{};
  int page_ = 0;
  bool fullScreen_ = false;
  bool ready_ = false;
  // Set by WM_DESTROY, WindowGone or the destructor and never cleared, as a frame does not get a
  // second window.
  bool destroyed_ = false;
};

}  // namespace

LRESULT CALLBACK Win32Ui::MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The creation parameter is the frame itself and is stored on the first message that has it.
  // Earlier ones, such as WM_GETMINMAXINFO, find a null pointer and get the default handling.
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainFrame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) {
    // The pointer is cleared before the object is told, so no later message can reach a frame that
    // may soon be deleted.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (self) self->WindowGone();
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  if (!self || !self->Hwnd()) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->Handle(msg, wParam, lParam);
}

LRESULT CALLBACK Win32Ui::PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainFrame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Here Hwnd() is the main window, not the panel. Messages sent while the panel is being created
  // therefore already reach HandlePanel, with `ready_` still false.
  if (!self || !self->Hwnd()) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->HandlePanel(hwnd, msg, wParam, lParam);
}

std::unique_ptr<MainFrame> Win32Ui::CreateMainFrame(const std::wstring& title, Size outerSize,
                                                    WindowHandler& handler) {
  auto frame = std::make_unique<Win32MainFrame>(*this, handler, title, outerSize);
  // If only the panel failed, the frame's destructor destroys the main window without calling the
  // handler.
  if (!frame->Valid()) return nullptr;
  return frame;
}

}  // namespace quorvel::toolkit::win32
