/*
 * Shows a local page in a WebView2 control that fills a window of its own. The window exists as
 * soon as Create returns it, but the view arrives later through a completion handler, which runs
 * Start; an address passed to Show before that waits in pendingUri. DocumentWindow owns the shared
 * State, the handlers hold only weak references to it, and the window keeps a raw pointer that is
 * cleared on WM_DESTROY. Closing by the user, by the destructor or after a failure goes through
 * that message to Release, and a null hwnd then marks the window as closed.
 */
#include "platform/win32/webview2_document.h"

#include <shlwapi.h>

#include <cwchar>
#include <utility>

#include "platform/win32/com_handler.h"

namespace quorvel::browser {

namespace {

constexpr const wchar_t* kDocumentClass = L"QuorvelDocument";

// The address without its fragment: a jump within the page is still the page.
std::wstring DocumentPart(const std::wstring& uri) { return uri.substr(0, uri.find(L'#')); }

std::wstring FileUri(const std::filesystem::path& page) {
  std::wstring uri(4096, L'\0');
  DWORD length = static_cast<DWORD>(uri.size());
  if (FAILED(UrlCreateFromPathW(page.c_str(), uri.data(), &length, 0))) return {};
  uri.resize(length);
  return uri;
}

}  // namespace

struct DocumentWindow::State {
  HWND hwnd = nullptr;
  com::Ref<ICoreWebView2Controller> controller;
  com::Ref<ICoreWebView2> webview;
  // The tokens from the add_ calls, which Release needs to remove the same handlers.
  EventRegistrationToken navigationStarting{};
  EventRegistrationToken newWindowRequested{};
  std::function<void()> failed;
  // What Show asked for before the view was ready.
  std::wstring pendingUri;
  // The page shown: the runtime's own spelling of its address, taken from the navigation that
  // Navigate started (expectOwn), so that only that document is let through afterwards.
  std::wstring document;
  bool expectOwn = false;

  // The flag is raised before the call so that it is already set when NavigationStarting arrives.
  // It is lowered on failure, or the next unrelated navigation would pass as our own.
  void Navigate(const std::wstring& uri) {
    expectOwn = true;
    if (FAILED(webview->Navigate(uri.c_str()))) expectOwn = false;
  }

  bool Allows(const std::wstring& target) {
    if (expectOwn) {
      expectOwn = false;
      document = DocumentPart(target);
      return true;
    }
    return _wcsicmp(DocumentPart(target).c_str(), document.c_str()) == 0;
  }

  void Fit() {
    // WM_SIZE can come before the controller exists; Start calls Fit again once it does.
    if (!controller || !hwnd) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    controller->put_Bounds(client);
  }

  // The window is going: the view with it.
  void Release() {
    // Handlers are removed while the view still exists, and the controller is closed before its
    // reference is dropped. This also runs after a Start that failed halfway, hence the checks.
    if (webview) {
      webview->remove_NavigationStarting(navigationStarting);
      webview->remove_NewWindowRequested(newWindowRequested);
    }
    webview.Reset();
    if (controller) controller->Close();
    controller.Reset();
    hwnd = nullptr;
  }

  // Settings and handlers of the view just made; false when any of it fails.
  bool Start(const std::weak_ptr<State>& self) {
    com::Ref<ICoreWebView2Settings> settings;
    if (FAILED(controller->get_CoreWebView2(webview.Put())) || !webview ||
        FAILED(webview->get_Settings(settings.Put())) || !settings) {
      return false;
    }
    // WebView2 applies changes such as the script setting from the next navigation on, so they
    // must precede the first Navigate below.
    const bool applied = SUCCEEDED(settings->put_IsScriptEnabled(FALSE)) &&
                         SUCCEEDED(settings->put_IsWebMessageEnabled(FALSE)) &&
                         SUCCEEDED(settings->put_AreDevToolsEnabled(FALSE)) &&
                         SUCCEEDED(settings->put_AreDefaultContextMenusEnabled(FALSE)) &&
                         SUCCEEDED(settings->put_IsStatusBarEnabled(FALSE));
    if (!applied) return false;
    auto starting = com::MakeHandler<ICoreWebView2NavigationStartingEventHandler,
                                     IID_ICoreWebView2NavigationStartingEventHandler>(
        [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          // A strong reference here would form a cycle, since State holds the view and the view
          // holds this handler.
          auto state = self.lock();
          if (!args) return S_OK;
          LPWSTR uri = nullptr;
          std::wstring target;
          if (SUCCEEDED(args->get_Uri(&uri)) && uri) target = uri;
          CoTaskMemFree(uri);
          // With the State gone, the navigation is refused as well.
          if (!state || !state->Allows(target)) args->put_Cancel(TRUE);
          return S_OK;
        });
    // A request marked handled without a new view opens nothing.
    auto newWindow = com::MakeHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                      IID_ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          if (args) args->put_Handled(TRUE);
          return S_OK;
        });
    if (FAILED(webview->add_NavigationStarting(starting.Get(), &navigationStarting)) ||
        FAILED(webview->add_NewWindowRequested(newWindow.Get(), &newWindowRequested))) {
      return false;
    }
    Fit();
    controller->put_IsVisible(TRUE);
    // Comes last because the NavigationStarting handler must be in place to record this navigation
    // as the page's own.
    if (!pendingUri.empty()) Navigate(std::exchange(pendingUri, {}));
    return true;
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Null for messages sent during CreateWindowExW, before Create stores the pointer, and for
    // those after WM_DESTROY.
    if (state) {
      if (msg == WM_SIZE) state->Fit();
      if (msg == WM_DESTROY) {
        // Cleared before Release, so later messages such as WM_NCDESTROY no longer reach a State
        // that may soon be freed.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        state->Release();
      }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
};

DocumentWindow::DocumentWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

DocumentWindow::~DocumentWindow() {
  // DestroyWindow delivers WM_DESTROY before it returns, so Release runs while state_ is still
  // alive.
  if (state_->hwnd) DestroyWindow(state_->hwnd);  // releases the view
}

bool DocumentWindow::IsOpen() const { return state_->hwnd != nullptr; }

std::unique_ptr<DocumentWindow> DocumentWindow::Create(ICoreWebView2Environment* environment,
                                                       HWND owner, std::function<void()> failed) {
  if (!environment) return nullptr;
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.hInstance = module;
  wc.lpfnWndProc = State::Proc;
  wc.lpszClassName = kDocumentClass;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassExW(&wc);  // a second registration simply fails

  auto state = std::make_shared<State>();
  state->failed = std::move(failed);
  state->hwnd = CreateWindowExW(0, kDocumentClass, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                CW_USEDEFAULT, CW_USEDEFAULT, 900, 700, owner, nullptr, module,
                                nullptr);
  if (!state->hwnd) return nullptr;
  SetWindowLongPtrW(state->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  // The program's icon, as its main window has it.
  if (owner) {
    // The icons belong to the owner's window class and are only borrowed; a class without one
    // yields 0 and is skipped.
    for (const auto& [which, index] : {std::pair{ICON_BIG, GCLP_HICON}, {ICON_SMALL, GCLP_HICONSM}}) {
      if (const LONG_PTR icon = GetClassLongPtrW(owner, index)) {
        SendMessageW(state->hwnd, WM_SETICON, which, icon);
      }
    }
  }

  std::weak_ptr<State> weak = state;
  // Shared by the handler and the code after the request, so only one of them deals with the
  // outcome. It is on the heap because the handler can run after Create has returned.
  auto settled = std::make_shared<bool>(false);
  auto completed = com::MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak, settled](HRESULT result, ICoreWebView2Controller* controller) {
        if (*settled) return S_OK;
        *settled = true;
        // This strong reference keeps the State, and the callback stored in it, alive even if
        // failed drops the DocumentWindow.
        const std::shared_ptr<State> shown = weak.lock();
        if (!shown || !shown->hwnd) {
          // The window went first.
          if (controller) controller->Close();
          return S_OK;
        }
        if (SUCCEEDED(result) && controller) {
          shown->controller = controller;
          if (shown->Start(weak)) return S_OK;
        }
        DestroyWindow(shown->hwnd);  // releases what Start took
        if (shown->failed) shown->failed();
        return S_OK;
      });
  // If the request fails at once, the caller learns it from nullptr alone and failed is not run.
  // If the handler has already run, it has dealt with the failure itself.
  if (FAILED(environment->CreateCoreWebView2Controller(state->hwnd, completed.Get())) &&
      !*settled) {
    *settled = true;
    DestroyWindow(state->hwnd);
    return nullptr;
  }
  return std::unique_ptr<DocumentWindow>(new DocumentWindow(std::move(state)));
}

void DocumentWindow::Show(const std::filesystem::path& page, const std::wstring& title) {
  State& s = *state_;
  if (!s.hwnd) return;
  SetWindowTextW(s.hwnd, title.c_str());
  const std::wstring uri = FileUri(page);
  // Until Start has obtained the view the address is only stored, so a second Show before then
  // replaces the first page.
  if (s.webview) {
    s.Navigate(uri);
  } else {
    s.pendingUri = uri;
  }
  // SW_SHOW would leave a minimized window minimized, so that case needs SW_RESTORE.
  ShowWindow(s.hwnd, IsIconic(s.hwnd) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(s.hwnd);
}

}  // namespace quorvel::browser
