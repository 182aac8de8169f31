// The browser host over WebView2: an environment per Host::CreateEnvironment (the loader's entry
// point, a user data folder under the local application data folder), and views as WebView2 controllers in
// child windows of class "WebViewHost". Every call and every handler runs on the
// user-interface thread.
//
// Safe form: every request under the app origin is answered by the environment's resolver
// (the extracted pages and the files the user opened), 404 for anything else there; nothing
// turns web security off; navigations away from the app origin and new windows are refused, a
// web message counts only when the page that posted it belongs to the app origin; developer
// tools, default context menus, default script dialogs and the status bar are off.
// The asset folder is not mapped with SetVirtualHostNameToFolderMapping: a mapped host name
// never raises WebResourceRequested, so the opened files under the same origin could not be
// served.
#include "platform/win32/webview2_host.h"

#include <objbase.h>
#include <shlwapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/content_type.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/win32/com_handler.h"
#include "platform/win32/file_stream.h"
#include "platform/win32/webview2_document.h"
#include "platform/win32/win32_browser.h"

namespace quorvel::browser {

namespace {

constexpr const char* kOrigin = "https://quorvel.example/";
constexpr const wchar_t* kOriginWide = L"https://quorvel.example/";
constexpr const wchar_t* kOriginFilter = L"https://quorvel.example/*";

// Developer trace on standard output: what became of the browser, for whoever reads it.
void Trace(const std::string& line) {
  std::fputs(("WebView2: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

bool IsAppUri(const wchar_t* uri) {
  return uri != nullptr && std::wcsncmp(uri, kOriginWide, std::wcslen(kOriginWide)) == 0;
}

// A string the runtime allocated, freed here.
std::wstring TakeString(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// The response's Content-Type; the pages and scripts are UTF-8.
std::wstring ContentTypeHeader(const std::filesystem::path& file) {
  const std::string type = ContentTypeOf(file);
  std::wstring header = L"Content-Type: " + std::wstring(type.begin(), type.end());
  if (type == "text/html" || type == "text/javascript") header += L"; charset=utf-8";
  return header;
}

// The loader's entry point, looked up in the program folder only; kept once found.
CreateEnvironmentEntry LoaderEntry() {
  static CreateEnvironmentEntry cached = nullptr;
  if (cached) return cached;
  HMODULE loader = GetModuleHandleW(L"WebView2Loader.dll");
  if (!loader) {
    loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                            LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (!loader) {
    Trace("WebView2Loader.dll could not be loaded (error " + std::to_string(GetLastError()) + ")");
    return nullptr;
  }
  FARPROC entry = GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (!entry) {
    Trace("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
    return nullptr;
  }
  // Through the generic function pointer type, which converts to any other without a warning.
  cached = reinterpret_cast<CreateEnvironmentEntry>(reinterpret_cast<void (*)()>(entry));
  return cached;
}

// All bytes of a stream, from its start.
std::vector<unsigned char> StreamBytes(IStream* stream) {
  std::vector<unsigned char> bytes;
  LARGE_INTEGER zero{};
  if (!stream || FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return bytes;
  unsigned char chunk[64 * 1024];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(chunk, sizeof(chunk), &read);
    if (FAILED(hr)) return {};
    bytes.insert(bytes.end(), chunk, chunk + read);
    if (read < sizeof(chunk)) break;
  }
  return bytes;
}

class WebView2Environment : public Environment {
 public:
  WebView2Environment(ICoreWebView2Environment* environment, RequestResolver resolver)
      : environment_(environment), resolver_(std::move(resolver)) {}
  ICoreWebView2Environment* Get() const { return environment_.Get(); }
  const RequestResolver& Resolver() const { return resolver_; }

 private:
  com::Ref<ICoreWebView2Environment> environment_;
  RequestResolver resolver_;
};

class WebView2View : public View {
 public:
  WebView2View(std::shared_ptr<WebView2Environment> environment, Win32BrowserHost& owner,
               HWND frame, HWND host, ICoreWebView2Controller* controller, ViewEvents& events)
      : environment_(std::move(environment)), owner_(owner), frame_(frame), host_(host),
        controller_(controller), events_(events) {}

  ~WebView2View() override {
    *alive_ = false;
    if (webview_) {
      webview_->remove_NavigationStarting(navigationStarting_);
      webview_->remove_FrameNavigationStarting(frameNavigationStarting_);
      webview_->remove_NavigationCompleted(navigationCompleted_);
      webview_->remove_WebMessageReceived(messageReceived_);
      webview_->remove_NewWindowRequested(newWindowRequested_);
      webview_->remove_ProcessFailed(processFailed_);
      webview_->remove_WebResourceRequested(resourceRequested_);
      webview_->RemoveWebResourceRequestedFilter(kOriginFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    }
    settings_.Reset();
    webview_.Reset();
    if (controller_) controller_->Close();
    controller_.Reset();
    if (IsWindow(host_)) DestroyWindow(host_);
  }

  // Takes the web view and its settings from the controller, applies the settings and installs
  // the handlers; false when any of it fails.
  bool Start() {
    if (FAILED(controller_->get_CoreWebView2(webview_.Put())) || !webview_) return false;
    if (FAILED(webview_->get_Settings(settings_.Put())) || !settings_) return false;
    const bool applied = SUCCEEDED(settings_->put_IsScriptEnabled(TRUE)) &&
                         SUCCEEDED(settings_->put_IsZoomControlEnabled(FALSE)) &&
                         SUCCEEDED(settings_->put_AreDefaultScriptDialogsEnabled(FALSE)) &&
                         SUCCEEDED(settings_->put_IsStatusBarEnabled(FALSE)) &&
                         SUCCEEDED(settings_->put_IsWebMessageEnabled(TRUE)) &&
                         SUCCEEDED(settings_->put_AreDevToolsEnabled(FALSE)) &&
                         SUCCEEDED(settings_->put_AreDefaultContextMenusEnabled(FALSE));
    if (!applied) {
      Trace("the web view's settings could not be applied");
      return false;
    }
    TurnOffBrowserBehaviour();
    FitControl();

    auto alive = alive_;
    // Returns the target, or nothing when the navigation was refused.
    auto refuseOffOrigin = [](ICoreWebView2NavigationStartingEventArgs& args) -> std::optional<std::wstring> {
      LPWSTR uri = nullptr;
      std::wstring target = SUCCEEDED(args.get_Uri(&uri)) ? TakeString(uri) : L"";
      if (IsAppUri(target.c_str()) || target == L"about:blank") return target;
      args.put_Cancel(TRUE);
      return std::nullopt;
    };
    auto navigationStarting =
        com::MakeHandler<ICoreWebView2NavigationStartingEventHandler,
                         IID_ICoreWebView2NavigationStartingEventHandler>(
            [this, alive, refuseOffOrigin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              if (!args) return S_OK;
              const auto target = refuseOffOrigin(*args);
              if (*alive && target) OnNavigationStarting(*args, *target);
              LPWSTR uri = nullptr;
              if (*alive && !target && SUCCEEDED(args->get_Uri(&uri))) OfferDroppedFile(TakeString(uri));
              return S_OK;
            });
    auto frameNavigationStarting =
        com::MakeHandler<ICoreWebView2NavigationStartingEventHandler,
                         IID_ICoreWebView2NavigationStartingEventHandler>(
            [refuseOffOrigin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              if (args) refuseOffOrigin(*args);
              return S_OK;
            });
    auto navigationCompleted =
        com::MakeHandler<ICoreWebView2NavigationCompletedEventHandler,
                         IID_ICoreWebView2NavigationCompletedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
              if (*alive && args) OnNavigationCompleted(*args);
              return S_OK;
            });
    auto messageReceived =
        com::MakeHandler<ICoreWebView2WebMessageReceivedEventHandler,
                         IID_ICoreWebView2WebMessageReceivedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              if (*alive && args) OnWebMessage(*args);
              return S_OK;
            });
    // No page opens windows: a request marked handled without a new web view opens nothing. A
    // file dropped on the view arrives as such a request (or a navigation) to its file:/// URI.
    auto newWindowRequested =
        com::MakeHandler<ICoreWebView2NewWindowRequestedEventHandler,
                         IID_ICoreWebView2NewWindowRequestedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              if (!args) return S_OK;
              args->put_Handled(TRUE);
              LPWSTR uri = nullptr;
              if (*alive && SUCCEEDED(args->get_Uri(&uri))) OfferDroppedFile(TakeString(uri));
              return S_OK;
            });
    auto processFailed =
        com::MakeHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (!*alive || !args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                  kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                Trace("the page's renderer failed: reloading");
                events_.OnRendererGone();
              } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                Trace("the browser process exited");
                events_.OnBrowserGone();
              }
              return S_OK;
            });
    auto resourceRequested =
        com::MakeHandler<ICoreWebView2WebResourceRequestedEventHandler,
                         IID_ICoreWebView2WebResourceRequestedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              if (*alive && args) Answer(*args);
              return S_OK;
            });
    return SUCCEEDED(webview_->add_NavigationStarting(navigationStarting.Get(), &navigationStarting_)) &&
           SUCCEEDED(webview_->add_FrameNavigationStarting(frameNavigationStarting.Get(),
                                                           &frameNavigationStarting_)) &&
           SUCCEEDED(webview_->add_NavigationCompleted(navigationCompleted.Get(), &navigationCompleted_)) &&
           SUCCEEDED(webview_->add_WebMessageReceived(messageReceived.Get(), &messageReceived_)) &&
           SUCCEEDED(webview_->add_NewWindowRequested(newWindowRequested.Get(), &newWindowRequested_)) &&
           SUCCEEDED(webview_->add_ProcessFailed(processFailed.Get(), &processFailed_)) &&
           SUCCEEDED(webview_->AddWebResourceRequestedFilter(kOriginFilter,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)) &&
           SUCCEEDED(webview_->add_WebResourceRequested(resourceRequested.Get(), &resourceRequested_));
  }

  void Navigate(const std::string& url) override {
    wantedUri_ = WideFromUtf8(url);
    wantedId_.reset();
    const HRESULT hr = webview_->Navigate(WideFromUtf8(url).c_str());
    if (FAILED(hr)) Trace("navigation refused (" + Hex(hr) + ")");
  }

  void RunScript(const std::wstring& script) override {
    auto ignore = com::MakeHandler<ICoreWebView2ExecuteScriptCompletedHandler,
                                   IID_ICoreWebView2ExecuteScriptCompletedHandler>(
        [](HRESULT, LPCWSTR) { return S_OK; });
    webview_->ExecuteScript(script.c_str(), ignore.Get());
  }

  void SetBounds(toolkit::Rect b) override {
    SetWindowPos(host_, nullptr, b.x, b.y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
    FitControl();
  }

  void SetVisible(bool visible) override {
    controller_->put_IsVisible(visible ? TRUE : FALSE);
    ShowWindow(host_, visible ? SW_SHOW : SW_HIDE);
  }

  void CapturePng(std::function<void(std::vector<unsigned char>)> done) override {
    com::Ref<IStream> stream;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) && stream) {
      auto completed = com::MakeHandler<ICoreWebView2CapturePreviewCompletedHandler,
                                        IID_ICoreWebView2CapturePreviewCompletedHandler>(
          [stream, done](HRESULT result) {
            done(SUCCEEDED(result) ? StreamBytes(stream.Get()) : std::vector<unsigned char>());
            return S_OK;
          });
      if (SUCCEEDED(webview_->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG,
                                             stream.Get(), completed.Get()))) {
        return;
      }
    }
    owner_.Later([done] { done({}); });
  }

  void Reparent(ExternalWindow* window) override {
    HWND target = window ? ExternalWindowHandle(window) : frame_;
    if (!target) return;
    parent_ = window;
    if (GetParent(host_) == target) return;
    SetParent(host_, target);
    controller_->NotifyParentWindowPositionChanged();
  }
  ExternalWindow* Parent() const override { return parent_; }

  // On: the page's pixels are the monitor's (devicePixelRatio 1) whatever the monitor's scale,
  // and a later scale change does not resample it. Off: the monitor's scale again, now and on
  // later changes. A runtime without the interface keeps following the monitor.
  void SetOneDevicePixelPerPixel(bool on) override {
    com::Ref<ICoreWebView2Controller3> scale;
    if (FAILED(controller_->QueryInterface(IID_ICoreWebView2Controller3,
                                           reinterpret_cast<void**>(scale.Put()))) ||
        !scale) {
      if (on) Trace("this runtime cannot fix the view's rasterization scale");
      return;
    }
    if (on) {
      scale->put_ShouldDetectMonitorScaleChanges(FALSE);
      scale->put_RasterizationScale(1.0);
    } else {
      const UINT dpi = GetDpiForWindow(host_);
      scale->put_RasterizationScale(dpi > 0 ? dpi / 96.0 : 1.0);
      scale->put_ShouldDetectMonitorScaleChanges(TRUE);
    }
  }

 private:
  // The navigation that the latest Navigate asked for is the latest one starting with its
  // address; its id tells its completion from those of navigations it replaced.
  // Zoom (Ctrl+wheel, pinch), the browser's keys (F5, Ctrl+P, Ctrl+F, Alt+Left, ...) and swipe
  // navigation are off where the runtime has the setting; an older runtime lacks some of them.
  void TurnOffBrowserBehaviour() {
    com::Ref<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(settings_->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.Put()))) && keys) {
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    com::Ref<ICoreWebView2Settings5> pinch;
    if (SUCCEEDED(settings_->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(pinch.Put()))) && pinch) {
      pinch->put_IsPinchZoomEnabled(FALSE);
    }
    com::Ref<ICoreWebView2Settings6> swipe;
    if (SUCCEEDED(settings_->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(swipe.Put()))) && swipe) {
      swipe->put_IsSwipeNavigationEnabled(FALSE);
    }
  }

  // A file:/// address becomes a path for the frame's drop handling.
  void OfferDroppedFile(const std::wstring& uri) {
    if (uri.rfind(L"file:", 0) != 0) return;
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (FAILED(PathCreateFromUrlW(uri.c_str(), path.data(), &length, 0))) return;
    path.resize(length);
    events_.OnFilesDropped({std::filesystem::path(path)});
  }

  void OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs& args, const std::wstring& target) {
    UINT64 id = 0;
    if (wantedUri_.empty() || target != wantedUri_ || FAILED(args.get_NavigationId(&id))) return;
    wantedId_ = id;
  }

  // A completion with COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED is that of a navigation
  // that was cancelled or replaced by a later one: not reported.
  void OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs& args) {
    UINT64 id = 0;
    if (!wantedId_ || FAILED(args.get_NavigationId(&id)) || id != *wantedId_) return;
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (SUCCEEDED(args.get_IsSuccess(&success)) && !success && SUCCEEDED(args.get_WebErrorStatus(&status)) &&
        status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
      return;
    }
    wantedId_.reset();
    wantedUri_.clear();
    events_.OnNavigationCompleted();
  }

  void FitControl() {
    RECT client{};
    GetClientRect(host_, &client);
    controller_->put_Bounds(client);
  }

  void OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs& args) {
    // Only a page of the app origin may talk to the program.
    LPWSTR source = nullptr;
    if (FAILED(args.get_Source(&source))) return;
    if (!IsAppUri(TakeString(source).c_str())) return;
    LPWSTR json = nullptr;
    if (FAILED(args.get_WebMessageAsJson(&json)) || !json) return;
    const std::wstring text = TakeString(json);
    if (!text.empty()) events_.OnMessage(text);
  }

  // A file of the app origin with its type, or 404.
  void Answer(ICoreWebView2WebResourceRequestedEventArgs& args) {
    com::Ref<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args.get_Request(request.Put())) || !request) return;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri))) return;
    const std::wstring target = TakeString(uri);
    std::optional<std::filesystem::path> file;
    if (IsAppUri(target.c_str())) {
      file = environment_->Resolver()(Utf8FromWide(target.substr(std::wcslen(kOriginWide))));
    }
    // Our own stream: the runtime reads it from its threads, and the file shown stays
    // replaceable (a second Generate onto it) while it does.
    OpenedFile opened;
    if (file) opened = OpenFileStream(*file);
    com::Ref<IStream> content = com::Ref<IStream>::Adopt(opened.stream);
    com::Ref<ICoreWebView2WebResourceResponse> response;
    if (content) {
      const std::wstring headers = ContentTypeHeader(*file) + L"\r\nContent-Length: " +
                                   std::to_wstring(opened.size) + L"\r\nCache-Control: no-store";
      environment_->Get()->CreateWebResourceResponse(content.Get(), 200, L"OK", headers.c_str(),
                                                     response.Put());
    } else {
      environment_->Get()->CreateWebResourceResponse(nullptr, 404, L"Not Found",
                                                     L"Cache-Control: no-store", response.Put());
    }
    if (response) args.put_Response(response.Get());
  }

  std::shared_ptr<WebView2Environment> environment_;
  Win32BrowserHost& owner_;
  HWND frame_;
  HWND host_;
  com::Ref<ICoreWebView2Controller> controller_;
  com::Ref<ICoreWebView2> webview_;
  com::Ref<ICoreWebView2Settings> settings_;
  ViewEvents& events_;
  ExternalWindow* parent_ = nullptr;
  EventRegistrationToken navigationStarting_{};
  EventRegistrationToken frameNavigationStarting_{};
  EventRegistrationToken navigationCompleted_{};
  EventRegistrationToken messageReceived_{};
  EventRegistrationToken newWindowRequested_{};
  EventRegistrationToken resourceRequested_{};
  EventRegistrationToken processFailed_{};
  // The address the latest Navigate asked for, and the id of its navigation once it started.
  std::wstring wantedUri_;
  std::optional<UINT64> wantedId_;
  // Cleared first on destruction: a handler the runtime still holds touches nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class WebView2Host : public Win32BrowserHost {
 public:
  explicit WebView2Host(CreateEnvironmentEntry entry) : entry_(entry) {}

  std::string AppOrigin() const override { return kOrigin; }
  StartFailure LastStartFailure() const override { return *lastFailure_; }

  EnvironmentStart CreateEnvironment(
      RequestResolver resolver, std::function<void(std::shared_ptr<Environment>)> done) override {
    const CreateEnvironmentEntry entry = entry_ ? entry_ : LoaderEntry();
    if (!entry) return EnvironmentStart::LoaderMissing;
    std::wstring userData;
    // Local, not roaming: Microsoft advises against user data folders on network shares, where
    // redirected roaming folders live. The old roaming folder was only a cache: nothing moves.
    const std::filesystem::path local = LocalAppDataFolder();
    if (!local.empty()) userData = (local / L"Quorvel" / L"WebView2").wstring();

    // Reported once, whichever way the outcome arrives.
    auto settled = std::make_shared<bool>(false);
    auto completed = com::MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [settled, resolver = std::move(resolver), done, failure = lastFailure_,
         latest = latestEnvironment_](HRESULT result, ICoreWebView2Environment* environment) {
          if (*settled) return S_OK;
          *settled = true;
          if (FAILED(result) || !environment) {
            Trace("environment creation failed (" + Hex(result) + ")");
            *failure = FailureOf(FAILED(result) ? result : E_FAIL);
            done(nullptr);
          } else {
            auto made = std::make_shared<WebView2Environment>(environment, resolver);
            *latest = made;
            done(std::move(made));
          }
          return S_OK;
        });
    const HRESULT hr =
        entry(nullptr, userData.empty() ? nullptr : userData.c_str(), nullptr, completed.Get());
    if (FAILED(hr) && !*settled) {
      *settled = true;
      Trace("environment creation failed (" + Hex(hr) + ")");
      *lastFailure_ = FailureOf(hr);
      return EnvironmentStart::Failed;
    }
    return EnvironmentStart::Pending;
  }

  bool CreateView(const std::shared_ptr<Environment>& environment, toolkit::MainFrame& frame,
                  toolkit::Rect b, ViewEvents& events,
                  std::function<void(std::unique_ptr<View>)> done) override {
    auto webEnvironment = std::dynamic_pointer_cast<WebView2Environment>(environment);
    HWND parent = FrameWindow(frame);
    if (!webEnvironment || !parent) return false;
    // Hidden until the owner shows the view.
    HWND host = CreateWindowExW(0, kViewHostClass, L"", WS_CHILD | WS_CLIPCHILDREN, b.x, b.y,
                                b.width, b.height, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!host) return false;
    auto settled = std::make_shared<bool>(false);
    auto completed = com::MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, settled, webEnvironment, parent, host, &events, done](
            HRESULT result, ICoreWebView2Controller* controller) {
          if (*settled) return S_OK;
          *settled = true;
          std::unique_ptr<WebView2View> view;
          if (SUCCEEDED(result) && controller) {
            view = std::make_unique<WebView2View>(webEnvironment, *this, parent, host, controller, events);
            if (!view->Start()) view.reset();  // closes the controller, destroys the window
          } else {
            Trace("controller creation failed (" + Hex(result) + ")");
            DestroyWindow(host);
          }
          done(std::move(view));
          return S_OK;
        });
    const HRESULT hr = webEnvironment->Get()->CreateCoreWebView2Controller(host, completed.Get());
    if (FAILED(hr) && !*settled) {
      *settled = true;
      Trace("controller creation failed (" + Hex(hr) + ")");
      DestroyWindow(host);
      return false;
    }
    return true;
  }

  // In the environment the viewer started: where none could start, no view can show the page.
  bool ShowDocumentWindow(toolkit::MainFrame& frame, const std::filesystem::path& page,
                          const std::wstring& title, std::function<void()> failedLater) override {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) return false;
    if (!document_ || !document_->IsOpen()) {
      document_.reset();
      const std::shared_ptr<WebView2Environment> environment = latestEnvironment_->lock();
      if (!environment) return false;
      document_ = DocumentWindow::Create(environment->Get(), FrameWindow(frame), std::move(failedLater));
      if (!document_) return false;
    }
    document_->Show(page, title);
    return true;
  }

 private:
  // ERROR_FILE_NOT_FOUND from the loader: no WebView2 Runtime is installed.
  static StartFailure FailureOf(HRESULT hr) {
    StartFailure failure;
    failure.runtimeMissing = hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::string hex = Hex(hr);
    failure.code.assign(hex.begin(), hex.end());
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length > 0 && text) {
      std::wstring words(text, length);
      while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                                words.back() == L'.' || words.back() == L'\u3002')) {
        words.pop_back();
      }
      if (!words.empty()) failure.code += L": " + words;
    }
    if (text) LocalFree(text);
    return failure;
  }

  CreateEnvironmentEntry entry_;
  std::shared_ptr<StartFailure> lastFailure_ = std::make_shared<StartFailure>();
  // The environment that started last, while its owner keeps it.
  std::shared_ptr<std::weak_ptr<WebView2Environment>> latestEnvironment_ =
      std::make_shared<std::weak_ptr<WebView2Environment>>();
  // The help window, once shown.
  std::unique_ptr<DocumentWindow> document_;
};

}  // namespace

std::unique_ptr<Host> CreateWebView2Host(CreateEnvironmentEntry entry) {
  return std::make_unique<WebView2Host>(entry);
}

}  // namespace quorvel::browser
