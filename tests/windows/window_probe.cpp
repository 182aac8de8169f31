// Drives a running quorvel.exe from outside through the window tree, for the smoke test under
// Wine:
//   window_probe OUTDIR
// 1. waits for the visible main window (class "QuorvelWnd") and writes its tree (class, id,
//    visibility and text of every descendant) to OUTDIR\main-window.txt;
// 2. writes OUTDIR\main.ready and waits for OUTDIR\main.shot (the screenshot taken outside);
// 3. sends the menu command of the batch conversion and waits for its dialog, writes its tree to
//    OUTDIR\batch-dialog.txt, signals batch.ready, waits for batch.shot and closes the dialog;
// 4. closes the main window and waits until it is gone.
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

int Fail(const char* step) {
  std::fprintf(stderr, "window_probe: %s\n", step);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return Fail("usage: window_probe OUTDIR");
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
  if (!Handshake(L"main")) return Fail("no screenshot of the main window");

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
