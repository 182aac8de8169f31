// Drives a running quorvel.exe from outside through the window tree, for the smoke test under
// Wine:
//   window_probe OUTDIR [--tree-only]
// 1. waits for the visible main window (class "QuorvelWnd") and writes its tree (class, id,
//    visibility and text of every descendant) to OUTDIR\main-window.txt;
// 2. writes OUTDIR\main.ready and waits for OUTDIR\main.shot (the screenshot taken outside);
// 3. shortcut keys: C typed into the model path box is left to the box; with the focus on a
//    button (Tab), C hides the side panel and shows it again (only the keyboard hook sees keys
//    meant for a button); F11 and Enter: full screen over the monitor, then the earlier placement;
// 4. sends the menu command of the batch conversion and waits for its dialog, writes its tree to
//    OUTDIR\batch-dialog.txt, signals batch.ready, waits for batch.shot and closes the dialog;
// 5. closes the main window and waits until it is gone.
// With --tree-only (the installed program's tests): steps 1 and 5 only.
// Exit code 0 when every step worked; the failing step is printed otherwise.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kBatchCommand = 4004;
constexpr int kWaitMs = 60000;

std::wstring g_out;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[1024] = {};
  // WM_GETTEXT works across processes for the standard controls.
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                      5000, nullptr);
  std::wstring text = buffer;
  for (wchar_t& c : text) {
    if (c == L'\n' || c == L'\r') c = L' ';
  }
  return text;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

struct DumpState {
  FILE* file;
};

BOOL CALLBACK DumpChild(HWND hwnd, LPARAM data) {
  auto* state = reinterpret_cast<DumpState*>(data);
  RECT r{};
  GetWindowRect(hwnd, &r);
  std::fprintf(state->file, "%s|%d|%d|%ldx%ld|%s\n", Utf8(ClassOf(hwnd)).c_str(), GetDlgCtrlID(hwnd),
               IsWindowVisible(hwnd) ? 1 : 0, r.right - r.left, r.bottom - r.top,
               Utf8(TextOf(hwnd)).c_str());
  return TRUE;
}

bool Dump(HWND window, const wchar_t* name) {
  const std::wstring path = g_out + L"\\" + name;
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (!file) return false;
  std::fprintf(file, "window|%s|%s\n", Utf8(ClassOf(window)).c_str(), Utf8(TextOf(window)).c_str());
  // Menu handles belong to their process; the bar's presence is what can be read from here.
  std::fprintf(file, "menu bar|%d\n", GetMenu(window) != nullptr ? 1 : 0);
  DumpState state{file};
  EnumChildWindows(window, DumpChild, reinterpret_cast<LPARAM>(&state));
  std::fclose(file);
  return true;
}

bool Handshake(const wchar_t* name) {
  const std::wstring ready = g_out + L"\\" + name + L".ready";
  const std::wstring shot = g_out + L"\\" + name + L".shot";
  HANDLE h = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  for (int waited = 0; waited < kWaitMs; waited += 100) {
    if (GetFileAttributesW(shot.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  return false;
}

struct FindDialog {
  DWORD process;
  HWND found;
};

BOOL CALLBACK FindVisibleDialog(HWND hwnd, LPARAM data) {
  auto* find = reinterpret_cast<FindDialog*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process == find->process && IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") {
    find->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

void Press(WORD key) {
  INPUT input[2] = {};
  input[0].type = INPUT_KEYBOARD;
  input[0].ki.wVk = key;
  input[0].ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  input[1] = input[0];
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

template <class Condition>
bool WaitFor(Condition condition) {
  for (int waited = 0; waited < 10000; waited += 50) {
    if (condition()) return true;
    Sleep(50);
  }
  return false;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void Click(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  INPUT input[2] = {};
  input[0].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1] = input[0];
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

int Fail(const char* step) {
  std::fprintf(stderr, "window_probe: %s\n", step);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool treeOnly = argc == 3 && std::wstring(argv[2]) == L"--tree-only";
  if (argc != 2 && !treeOnly) return Fail("usage: window_probe OUTDIR [--tree-only]");
  g_out = argv[1];

  HWND main = nullptr;
  for (int waited = 0; waited < kWaitMs && !main; waited += 100) {
    main = FindWindowW(L"QuorvelWnd", nullptr);
    if (main && !IsWindowVisible(main)) main = nullptr;
    if (!main) Sleep(100);
  }
  if (!main) return Fail("no visible main window");
  Sleep(1500);  // let the side panel settle (layout, the browser's failure report)
  if (!Dump(main, L"main-window.txt")) return Fail("cannot write the main window's tree");
  if (treeOnly) {
    PostMessageW(main, WM_CLOSE, 0, 0);
    for (int waited = 0; waited < kWaitMs && IsWindow(main); waited += 100) Sleep(100);
    if (IsWindow(main)) return Fail("the main window did not close");
    return 0;
  }
  if (!Handshake(L"main")) return Fail("no screenshot of the main window");

  // Shortcut keys arrive through the program's low-level keyboard hook.
  HWND panel = FindWindowExW(main, nullptr, L"QuorvelSidebar", nullptr);
  if (!panel) return Fail("no side panel");
  HWND modelPath = GetDlgItem(panel, 1011);
  if (!modelPath) return Fail("no model path box");
  SetForegroundWindow(main);
  Sleep(300);
  Click(modelPath);
  Sleep(300);
  Press('C');
  Sleep(700);
  if (!IsWindowVisible(panel)) return Fail("C in the model path box was taken as a shortcut");
  Press(VK_TAB);  // on to the model's Select button
  Sleep(300);
  Press('C');
  if (!WaitFor([&] { return !IsWindowVisible(panel); })) return Fail("C did not hide the side panel");
  Press('C');
  if (!WaitFor([&] { return IsWindowVisible(panel) != FALSE; })) return Fail("C did not show the side panel again");
  RECT before{};
  GetWindowRect(main, &before);
  RECT client{};
  GetClientRect(main, &client);
  POINT viewer{client.right - 100, client.bottom - 100};
  ClientToScreen(main, &viewer);
  SetCursorPos(viewer.x, viewer.y);  // a click on the viewer area takes the focus from the panel
  {
    INPUT input[2] = {};
    input[0].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1] = input[0];
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
  }
  Sleep(300);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor);
  Press(VK_F11);
  if (!WaitFor([&] {
        RECT now{};
        GetWindowRect(main, &now);
        return SameRect(now, monitor.rcMonitor) && (GetWindowLongW(main, GWL_STYLE) & WS_CAPTION) == 0;
      })) {
    return Fail("F11 did not cover the monitor");
  }
  Press(VK_RETURN);
  if (!WaitFor([&] {
        RECT now{};
        GetWindowRect(main, &now);
        return SameRect(now, before) && (GetWindowLongW(main, GWL_STYLE) & WS_CAPTION) != 0;
      })) {
    return Fail("Enter did not restore the window's placement");
  }
  std::printf("window_probe: C toggled the side panel, F11 and Enter the full screen\n");

  DWORD process = 0;
  GetWindowThreadProcessId(main, &process);
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(kBatchCommand, 0), 0);
  FindDialog find{process, nullptr};
  for (int waited = 0; waited < kWaitMs && !find.found; waited += 100) {
    EnumWindows(FindVisibleDialog, reinterpret_cast<LPARAM>(&find));
    if (!find.found) Sleep(100);
  }
  if (!find.found) return Fail("the batch dialog did not open");
  Sleep(500);
  if (!Dump(find.found, L"batch-dialog.txt")) return Fail("cannot write the batch dialog's tree");
  if (!Handshake(L"batch")) return Fail("no screenshot of the batch dialog");
  PostMessageW(find.found, WM_CLOSE, 0, 0);
  for (int waited = 0; waited < kWaitMs && IsWindowVisible(find.found); waited += 100) Sleep(100);
  if (IsWindowVisible(find.found)) return Fail("the batch dialog did not close");

  PostMessageW(main, WM_CLOSE, 0, 0);
  for (int waited = 0; waited < kWaitMs && IsWindow(main); waited += 100) Sleep(100);
  if (IsWindow(main)) return Fail("the main window did not close");
  std::printf("window_probe: main window, batch dialog and closing checked\n");
  return 0;
}
