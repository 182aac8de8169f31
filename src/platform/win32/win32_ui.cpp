// Win32 backend of the user-interface layer: start-up, the window classes, the message loop,
// posted work and the keyboard hook. The pieces of the backend share win32_ui_internal.h.
//
// Application messages: the program's worker reports (generation and download progress and
// completion, browser readiness, batch progress and completion: WM_APP+1 to +6, +10 and +11 in
// their classic form) all travel as one message, kPostMessage, posted to a message-only window of
// this backend. Its lParam is a heap std::function that owns the payload (the copied stage text,
// the output path, the batch record, ...); the receiver runs it and deletes it, and a null lParam
// is ignored. Work posted after Quit, or still queued when the loop ends, is deleted unrun.
//
// Shortcut keys: a low-level keyboard hook (WH_KEYBOARD_LL) takes C, Q, S, X, F11, Enter, Esc and
// Home while a window of this process is in the foreground and neither an edit nor a combo box
// has the focus (nor, for Esc, a dialog is in front), and posts them to the main window as
// WM_KEYDOWN (Enter as F11), which hands them to the shortcut handler.
#include "platform/win32/win32_ui_internal.h"

namespace quorvel::toolkit::win32 {

Win32Ui* g_ui = nullptr;

Win32Ui::Win32Ui() : state_(std::make_shared<PostState>()) {
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(icc), kCommonControlClasses};
  InitCommonControlsEx(&icc);
}

Win32Ui::~Win32Ui() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = false;
  }
  browser_.reset();
  if (keyboardHook_) UnhookWindowsHookEx(keyboardHook_);
  if (postWindow_) DestroyWindow(postWindow_);
  theme_.reset();
  if (gdiplusToken_) Gdiplus::GdiplusShutdown(gdiplusToken_);
  if (g_ui == this) g_ui = nullptr;
  CoUninitialize();
}

bool Win32Ui::Register(const WNDCLASSEXW& wc) {
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool Win32Ui::RegisterClasses() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.hInstance = Module();
  wc.hIcon = LoadIconW(Module(), MAKEINTRESOURCEW(kIconId));
  wc.hIconSm = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpfnWndProc = MainProc;
  wc.lpszClassName = kMainClass;
  if (!Register(wc)) return false;
  wc.lpfnWndProc = PanelProc;
  wc.lpszClassName = kPanelClass;
  if (!Register(wc)) return false;

  WNDCLASSEXW post{};
  post.cbSize = sizeof(post);
  post.hInstance = Module();
  post.lpfnWndProc = PostProc;
  post.lpszClassName = kPostClass;
  if (!Register(post)) return false;
  postWindow_ = CreateWindowExW(0, kPostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module(), nullptr);
  return postWindow_ != nullptr;
}

void Win32Ui::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->open) return;
  auto* item = new std::function<void()>(std::move(work));
  if (!PostMessageW(postWindow_, kPostMessage, 0, reinterpret_cast<LPARAM>(item))) delete item;
}

int Win32Ui::Run() {
  MSG msg;
  int code = quitCode_;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) break;
    // Tab and the arrow keys move between the side panel's controls.
    if (mainWindow_ && IsDialogMessageW(mainWindow_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Work still queued is dropped unrun.
  while (PeekMessageW(&msg, postWindow_, kPostMessage, kPostMessage, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(msg.lParam);
  }
  return code;
}

void Win32Ui::Quit(int code) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = false;
  }
  quitCode_ = code;
  PostQuitMessage(code);
}

bool Win32Ui::OpenDocument(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  const HINSTANCE result = ShellExecuteW(mainWindow_, L"open", file.wstring().c_str(), nullptr,
                                         nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

bool Win32Ui::ShowInFileManager(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  // Explorer with the file selected; its folder alone when the shell cannot parse the path.
  PIDLIST_ABSOLUTE item = nullptr;
  if (SUCCEEDED(SHParseDisplayName(file.wstring().c_str(), nullptr, &item, 0, nullptr)) && item) {
    const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    CoTaskMemFree(item);
    if (SUCCEEDED(shown)) return true;
  }
  return OpenDocument(file.parent_path());
}

browser::Host* Win32Ui::Browser() {
  if (!browser_) browser_ = browser::CreateWin32BrowserHost();
  return browser_.get();
}

void Win32Ui::SetMainWindow(HWND hwnd) {
  mainWindow_ = hwnd;
  if (hwnd && !keyboardHook_) {
    keyboardHook_ = SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardHook, Module(), 0);
  }
}

void Win32Ui::MainWindowGone(HWND hwnd) {
  if (mainWindow_ == hwnd) mainWindow_ = nullptr;
}

void Win32Ui::DeliverKey(int virtualKey, bool focusInTextEntry) {
  const int key = ShortcutFor(shortcutKeys_, virtualKey, focusInTextEntry);
  if (key != 0 && shortcut_) shortcut_(key);
}

LRESULT CALLBACK Win32Ui::PostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kPostMessage) {
    auto* work = reinterpret_cast<std::function<void()>*>(lParam);
    if (!work) return 0;
    bool open = false;
    if (g_ui) {
      std::lock_guard<std::mutex> lock(g_ui->state_->mutex);
      open = g_ui->state_->open;
    }
    if (open && *work) (*work)();
    delete work;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK Win32Ui::KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  Win32Ui* self = g_ui;
  if (code != HC_ACTION || !self || (wParam != WM_KEYDOWN && wParam != WM_SYSKEYDOWN)) {
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (foreground) GetWindowThreadProcessId(foreground, &process);
  const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
  const int vk = ShortcutFor(self->shortcutKeys_, static_cast<int>(key->vkCode), false);
  if (!foreground || process != GetCurrentProcessId() || vk == 0 || IsTextEntry(GetFocus()) ||
      !self->mainWindow_) {
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  // Esc belongs to a dialog in front (it closes or cancels it); only the main window's own
  // Esc is a shortcut.
  if (vk == kKeyEscape && GetAncestor(foreground, GA_ROOT) != self->mainWindow_) {
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  PostMessageW(self->mainWindow_, WM_KEYDOWN, static_cast<WPARAM>(vk), 0);
  return 1;
}

}  // namespace quorvel::toolkit::win32

namespace quorvel::toolkit {

using win32::g_ui;
using win32::Win32Ui;

std::unique_ptr<Ui> CreateWin32Ui(StartError* error) {
  // Also declared by the manifest; the call covers a program started without it.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    if (error) *error = {StartFailure::ComInitialization, "COM initialization failed"};
    return nullptr;
  }
  auto ui = std::make_unique<Win32Ui>();
  g_ui = ui.get();
  if (!ui->RegisterClasses()) {
    if (error) *error = {StartFailure::WindowClassRegistration, "window class registration failed"};
    return nullptr;  // the destructor uninitialises COM
  }
  return ui;
}

std::unique_ptr<Ui> CreatePlatformUi(StartError* error) { return CreateWin32Ui(error); }

void ShowStartupError(const std::wstring& text, const std::wstring& caption) {
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
}

}  // namespace quorvel::toolkit
