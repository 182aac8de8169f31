// The fake WebView2: environment, controller, web view, settings, event arguments and resource
// responses, each counted in its World while referenced.
#include "fake_webview2.h"

#include <objbase.h>

#include <algorithm>
#include <cwchar>
#include <utility>

// Methods the adapter does not call.
#define METHOD HRESULT STDMETHODCALLTYPE
// Completes a METHOD declaration with a body that fails and leaves the out parameters untouched.
// If the adapter starts using such a method it gets E_NOTIMPL, and the method then needs a real
// body here.
#define NOT_IMPLEMENTED override { return E_NOTIMPL; }

namespace quorvel::fake_webview2 {

namespace {

// Entry is a static function with no object to work on, so it finds the current World through this
// pointer. The World constructor sets it and the destructor clears it, which allows one World at a
// time.
World* g_world = nullptr;

// Strings handed out through COM are freed by the receiver with CoTaskMemFree, so they must come
// from CoTaskMemAlloc. The size includes the null: "abc" takes 4 characters, 8 bytes. The result
// is null if the allocation fails.
LPWSTR CoString(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A counted fake object implementing `Interface`.
template <class Interface, const IID& kIid>
class Object : public com::Unknown<Interface, kIid> {
 public:
  // The count rises with construction and falls with destruction, so a World whose live count does
  // not return to its earlier value shows a reference the adapter still holds. The destructor
  // touches world_, so the World must outlive its objects.
  explicit Object(World& world) : world_(world) { ++world_.live; }
  ~Object() override { --world_.live; }

 protected:
  World& world_;
};

// Follows the COM rule for out parameters: the caller gets a reference of its own and has to
// release it. An empty Ref yields a null pointer and still S_OK.
template <class T>
HRESULT Give(const com::Ref<T>& object, T** out) {
  if (!out) return E_POINTER;
  *out = object.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// There is one slot per event, so adding a second handler replaces the first. The token is a fixed
// number for the event, and the matching remove method must pass the same number to Drop.
template <class T>
void Keep(com::Ref<T>& slot, T* handler, EventRegistrationToken* token, INT64 value) {
  slot = handler;
  if (token) token->value = value;
}

// The settings up to ICoreWebView2Settings6, reachable through each of their interface ids.
class FakeSettings : public Object<ICoreWebView2Settings6, IID_ICoreWebView2Settings6> {
 public:
  // The view is held as an index into World::views, not as a pointer to its record, so the record
  // is looked up afresh on use.
  FakeSettings(World& world, std::size_t view) : Object(world), view_(view) {}
  // The base class is told one interface id only, so the older ids are answered here. The settings
  // interfaces derive from one another in a single chain, which makes the same pointer valid for
  // all of them.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    for (const IID* base : {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                            &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5}) {
      if (out && IsEqualIID(iid, *base)) {
        *out = static_cast<ICoreWebView2Settings6*>(this);
        // A pointer returned by QueryInterface carries its own reference; without this the
        // caller's Release would destroy the object too early.
        AddRef();
        return S_OK;
      }
    }
    return Object::QueryInterface(iid, out);
  }
  METHOD put_AreBrowserAcceleratorKeysEnabled(BOOL v) override { return Set(L"AreBrowserAcceleratorKeysEnabled", v); }
  METHOD put_IsPinchZoomEnabled(BOOL v) override { return Set(L"IsPinchZoomEnabled", v); }
  METHOD put_IsSwipeNavigationEnabled(BOOL v) override { return Set(L"IsSwipeNavigationEnabled", v); }
  // The getters are not implemented, so the adapter can change settings but cannot read them back
  // from the fake.
  METHOD get_AreBrowserAcceleratorKeysEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsPinchZoomEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsSwipeNavigationEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_UserAgent(LPWSTR*) NOT_IMPLEMENTED
  METHOD put_UserAgent(LPCWSTR) NOT_IMPLEMENTED
  METHOD get_IsPasswordAutosaveEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD put_IsPasswordAutosaveEnabled(BOOL) NOT_IMPLEMENTED
  METHOD get_IsGeneralAutofillEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD put_IsGeneralAutofillEnabled(BOOL) NOT_IMPLEMENTED
  METHOD put_IsScriptEnabled(BOOL v) override { return Set(L"IsScriptEnabled", v); }
  METHOD put_IsWebMessageEnabled(BOOL v) override { return Set(L"IsWebMessageEnabled", v); }
  METHOD put_AreDefaultScriptDialogsEnabled(BOOL v) override { return Set(L"AreDefaultScriptDialogsEnabled", v); }
  METHOD put_IsStatusBarEnabled(BOOL v) override { return Set(L"IsStatusBarEnabled", v); }
  METHOD put_AreDevToolsEnabled(BOOL v) override { return Set(L"AreDevToolsEnabled", v); }
  METHOD put_AreDefaultContextMenusEnabled(BOOL v) override { return Set(L"AreDefaultContextMenusEnabled", v); }
  METHOD put_AreHostObjectsAllowed(BOOL v) override { return Set(L"AreHostObjectsAllowed", v); }
  METHOD put_IsZoomControlEnabled(BOOL v) override { return Set(L"IsZoomControlEnabled", v); }
  METHOD put_IsBuiltInErrorPageEnabled(BOOL v) override { return Set(L"IsBuiltInErrorPageEnabled", v); }
  METHOD get_IsScriptEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsWebMessageEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_AreDefaultScriptDialogsEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsStatusBarEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_AreDevToolsEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_AreDefaultContextMenusEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_AreHostObjectsAllowed(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsZoomControlEnabled(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsBuiltInErrorPageEnabled(BOOL*) NOT_IMPLEMENTED

 private:
  // Stores the value under the property name without its put_ prefix, which is the key a test has
  // to look up. A later call for the same property replaces the earlier value.
  HRESULT Set(const wchar_t* name, BOOL value) {
    world_.views[view_].settings[name] = value;
    return S_OK;
  }
  std::size_t view_;
};

// Notes what the adapter asks for in the ViewRecord and keeps its handlers there. It raises no
// events by itself: a test does that through the World methods, which read the same record.
class FakeWebView : public Object<ICoreWebView2, IID_ICoreWebView2> {
 public:
  // The settings object is made once with the view, so repeated get_Settings calls return the same
  // object. It counts as a separate live object.
  FakeWebView(World& world, std::size_t view)
      : Object(world), view_(view), settings_(com::Ref<ICoreWebView2Settings>::Adopt(new FakeSettings(world, view))) {}

  METHOD get_Settings(ICoreWebView2Settings** out) override { return Give(settings_, out); }
  // Only notes the request; the events follow when a test calls StartNavigation,
  // CompleteNavigation or NavigationCompleted. The two lists grow together, so an index in one
  // names the same navigation in the other. A null address is stored as an empty text to keep them
  // aligned.
  METHOD Navigate(LPCWSTR uri) override {
    Record().navigations.emplace_back(uri ? uri : L"");
    // The counter belongs to the World, so ids do not repeat between views. It is raised first: at
    // 4, this navigation gets 5.
    Record().navigationIds.push_back(++world_.nextNavigationId);
    return S_OK;
  }
  // Recorded in order; the result is never reported (the adapter ignores it).
  METHOD ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    Record().scripts.emplace_back(script ? script : L"");
    return S_OK;
  }
  // Returns before anything is written. The stream and handler wait in the record until
  // CompleteCapture fills the one and calls the other, or until Close drops both.
  METHOD CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
                        ICoreWebView2CapturePreviewCompletedHandler* handler) override {
    // Formats other than PNG are refused, as are a missing stream or handler, since
    // CompleteCapture could not finish such a request.
    if (format != COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG || !stream || !handler) return E_INVALIDARG;
    Record().captureStream = stream;
    Record().capture = handler;
    return S_OK;
  }
  METHOD add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    Keep(Record().navigationStarting, h, t, 1);
    return S_OK;
  }
  // The 1 is the token value that add_NavigationStarting handed out; the other pairs work in the
  // same way with their own numbers.
  METHOD remove_NavigationStarting(EventRegistrationToken t) override { return Drop(Record().navigationStarting, t, 1); }
  METHOD add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    Keep(Record().frameNavigationStarting, h, t, 2);
    return S_OK;
  }
  METHOD remove_FrameNavigationStarting(EventRegistrationToken t) override { return Drop(Record().frameNavigationStarting, t, 2); }
  METHOD add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* t) override {
    Keep(Record().navigationCompleted, h, t, 3);
    return S_OK;
  }
  METHOD remove_NavigationCompleted(EventRegistrationToken t) override { return Drop(Record().navigationCompleted, t, 3); }
  METHOD add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override {
    Keep(Record().messageReceived, h, t, 4);
    return S_OK;
  }
  METHOD remove_WebMessageReceived(EventRegistrationToken t) override { return Drop(Record().messageReceived, t, 4); }
  METHOD add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override {
    Keep(Record().newWindowRequested, h, t, 5);
    return S_OK;
  }
  METHOD remove_NewWindowRequested(EventRegistrationToken t) override { return Drop(Record().newWindowRequested, t, 5); }
  METHOD add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    Keep(Record().resourceRequested, h, t, 6);
    return S_OK;
  }
  METHOD remove_WebResourceRequested(EventRegistrationToken t) override { return Drop(Record().resourceRequested, t, 6); }
  // Filters are recorded for tests to inspect and have no effect on events: World::Request calls
  // the handler whatever the address. A context narrower than ALL is refused.
  METHOD AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL) return E_INVALIDARG;
    Record().filters.emplace_back(uri ? uri : L"");
    return S_OK;
  }
  // Removes the first entry with exactly this text, so a filter added twice needs two calls. A
  // null or unknown address gives E_INVALIDARG and leaves the list as it was. The context is not
  // compared, since only ALL can have been added.
  METHOD RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    auto& filters = Record().filters;
    for (auto it = filters.begin(); it != filters.end(); ++it) {
      if (uri && *it == uri) {
        // Erasing invalidates the iterator, so the loop must end here.
        filters.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  METHOD get_Source(LPWSTR*) NOT_IMPLEMENTED
  METHOD NavigateToString(LPCWSTR) NOT_IMPLEMENTED
  METHOD add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_ContentLoading(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_SourceChanged(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_HistoryChanged(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_FrameNavigationCompleted(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_ScriptDialogOpening(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_PermissionRequested(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h, EventRegistrationToken* t) override {
    // The number only has to differ from those of the other events and match the one in
    // remove_ProcessFailed; it need not follow on from 6.
    Keep(Record().processFailed, h, t, 8);
    return S_OK;
  }
  METHOD remove_ProcessFailed(EventRegistrationToken t) override { return Drop(Record().processFailed, t, 8); }
  METHOD AddScriptToExecuteOnDocumentCreated(LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) NOT_IMPLEMENTED
  METHOD RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) NOT_IMPLEMENTED
  METHOD Reload() NOT_IMPLEMENTED
  METHOD PostWebMessageAsJson(LPCWSTR) NOT_IMPLEMENTED
  METHOD PostWebMessageAsString(LPCWSTR) NOT_IMPLEMENTED
  METHOD CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) NOT_IMPLEMENTED
  METHOD get_BrowserProcessId(UINT32*) NOT_IMPLEMENTED
  METHOD get_CanGoBack(BOOL*) NOT_IMPLEMENTED
  METHOD get_CanGoForward(BOOL*) NOT_IMPLEMENTED
  METHOD GoBack() NOT_IMPLEMENTED
  METHOD GoForward() NOT_IMPLEMENTED
  METHOD GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) NOT_IMPLEMENTED
  METHOD Stop() NOT_IMPLEMENTED
  METHOD add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_DocumentTitleChanged(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD get_DocumentTitle(LPWSTR*) NOT_IMPLEMENTED
  METHOD AddHostObjectToScript(LPCWSTR, VARIANT*) NOT_IMPLEMENTED
  METHOD RemoveHostObjectFromScript(LPCWSTR) NOT_IMPLEMENTED
  METHOD OpenDevToolsWindow() NOT_IMPLEMENTED
  METHOD add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_ContainsFullScreenElementChanged(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD get_ContainsFullScreenElement(BOOL*) NOT_IMPLEMENTED
  METHOD add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_WindowCloseRequested(EventRegistrationToken) NOT_IMPLEMENTED

 private:
  // Looks the record up on each call because views can grow while the adapter is running. The
  // index was already checked by at() in CompleteController before this object was made.
  ViewRecord& Record() { return world_.views[view_]; }
  // A token from another event is refused and the handler stays: passing 2 to
  // remove_NavigationStarting gives E_INVALIDARG. With the right token the call succeeds even if
  // the slot is already empty, for example after Close.
  template <class T>
  static HRESULT Drop(com::Ref<T>& slot, EventRegistrationToken token, INT64 value) {
    if (token.value != value) return E_INVALIDARG;
    slot.Reset();
    return S_OK;
  }
  std::size_t view_;
  com::Ref<ICoreWebView2Settings> settings_;
};

// The controller up to ICoreWebView2Controller3, reachable through each of their interface ids.
class FakeController : public Object<ICoreWebView2Controller3, IID_ICoreWebView2Controller3> {
 public:
  // The web view is created along with the controller and shares its index, so both write to the
  // same ViewRecord. It has its own reference count and may outlive the controller if the adapter
  // keeps it.
  FakeController(World& world, std::size_t view)
      : Object(world), view_(view), webview_(com::Ref<ICoreWebView2>::Adopt(new FakeWebView(world, view))) {}
  // Answers the two older controller ids, for the same reason as in FakeSettings; other ids go to
  // the base class.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    for (const IID* base : {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}) {
      if (out && IsEqualIID(iid, *base)) {
        *out = static_cast<ICoreWebView2Controller3*>(this);
        AddRef();
        return S_OK;
      }
    }
    return Object::QueryInterface(iid, out);
  }
  // Both scale setters append to one list, so a test can check their order as well as their
  // values. std::to_wstring writes six decimals: 1.5 is recorded as "RasterizationScale=1.500000".
  METHOD put_RasterizationScale(double scale) override {
    Record().scaleCalls.push_back(L"RasterizationScale=" + std::to_wstring(scale));
    return S_OK;
  }
  METHOD put_ShouldDetectMonitorScaleChanges(BOOL detect) override {
    // The explicit std::wstring is needed because two wide string literals cannot be joined with
    // +.
    Record().scaleCalls.push_back(std::wstring(L"ShouldDetectMonitorScaleChanges=") + (detect ? L"1" : L"0"));
    return S_OK;
  }
  METHOD get_RasterizationScale(double*) NOT_IMPLEMENTED
  METHOD get_ShouldDetectMonitorScaleChanges(BOOL*) NOT_IMPLEMENTED
  METHOD add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_RasterizationScaleChanged(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE*) NOT_IMPLEMENTED
  METHOD put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE) NOT_IMPLEMENTED
  METHOD get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) NOT_IMPLEMENTED
  METHOD put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) NOT_IMPLEMENTED

  METHOD get_CoreWebView2(ICoreWebView2** out) override { return Give(webview_, out); }
  METHOD put_IsVisible(BOOL visible) override {
    Record().visible = visible;
    return S_OK;
  }
  METHOD get_IsVisible(BOOL* visible) override {
    if (!visible) return E_POINTER;
    *visible = Record().visible;
    return S_OK;
  }
  METHOD put_Bounds(RECT bounds) override {
    Record().bounds = bounds;
    return S_OK;
  }
  METHOD get_Bounds(RECT* bounds) override {
    if (!bounds) return E_POINTER;
    *bounds = Record().bounds;
    return S_OK;
  }
  // Counted rather than flagged, so a test can tell how often the adapter reported a move of the
  // parent window.
  METHOD NotifyParentWindowPositionChanged() override {
    ++Record().parentMoves;
    return S_OK;
  }
  // As the runtime does: the page goes, and with it every handler it held.
  METHOD Close() override {
    // The record stays in views after closing, so tests can still read what was noted and see that
    // HeldHandlers has dropped. A waiting capture is released without being called.
    // pendingController needs no reset, because CompleteController emptied it before this
    // controller existed.
    ViewRecord& r = Record();
    r.closed = true;
    r.navigationStarting.Reset();
    r.frameNavigationStarting.Reset();
    r.navigationCompleted.Reset();
    r.messageReceived.Reset();
    r.newWindowRequested.Reset();
    r.resourceRequested.Reset();
    r.processFailed.Reset();
    r.capture.Reset();
    r.captureStream.Reset();
    return S_OK;
  }

  METHOD get_ZoomFactor(double*) NOT_IMPLEMENTED
  METHOD put_ZoomFactor(double) NOT_IMPLEMENTED
  METHOD add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_ZoomFactorChanged(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD SetBoundsAndZoomFactor(RECT, double) NOT_IMPLEMENTED
  METHOD MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) NOT_IMPLEMENTED
  METHOD add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_MoveFocusRequested(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_GotFocus(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_LostFocus(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_AcceleratorKeyPressed(EventRegistrationToken) NOT_IMPLEMENTED
  METHOD get_ParentWindow(HWND*) NOT_IMPLEMENTED
  METHOD put_ParentWindow(HWND) NOT_IMPLEMENTED

 private:
  ViewRecord& Record() { return world_.views[view_]; }
  std::size_t view_;
  com::Ref<ICoreWebView2> webview_;
};

// Carries the adapter's answer back to the test. The COM getters are not implemented because
// World::Request reads the public fields directly.
class FakeResponse : public Object<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  // Null header text becomes an empty string, which a std::wstring cannot be built from directly.
  FakeResponse(World& world, IStream* body, int code, LPCWSTR headerText)
      : Object(world), content(body), status(code), headers(headerText ? headerText : L"") {}
  METHOD get_Content(IStream**) NOT_IMPLEMENTED
  METHOD put_Content(IStream*) NOT_IMPLEMENTED
  METHOD get_Headers(ICoreWebView2HttpResponseHeaders**) NOT_IMPLEMENTED
  METHOD get_StatusCode(int*) NOT_IMPLEMENTED
  METHOD put_StatusCode(int) NOT_IMPLEMENTED
  METHOD get_ReasonPhrase(LPWSTR*) NOT_IMPLEMENTED
  METHOD put_ReasonPhrase(LPCWSTR) NOT_IMPLEMENTED

  com::Ref<IStream> content;
  int status;
  std::wstring headers;
};

// Begins the creation of views and makes responses. A controller is not delivered here; the
// handler is parked in a new ViewRecord until CompleteController is called for it.
class FakeEnvironment : public Object<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  using Object::Object;
  METHOD CreateCoreWebView2Controller(HWND host, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // A failure set by the test is returned before the arguments are looked at, and no record is
    // added, so the indexes of later views do not shift. A success code in refuseController does
    // not refuse.
    if (FAILED(world_.refuseController)) return world_.refuseController;
    if (!host || !handler) return E_INVALIDARG;
    // The position in views becomes the index that the World methods take: the first accepted
    // request is view 0, the next is view 1.
    ViewRecord& r = world_.views.emplace_back();
    r.hostWindow = host;
    r.pendingController = handler;
    return S_OK;
  }
  // The reason phrase is not kept, so tests cannot check it.
  METHOD CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                   ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = new FakeResponse(world_, content, status, headers);
    return S_OK;
  }
  METHOD get_BrowserVersionString(LPWSTR*) NOT_IMPLEMENTED
  METHOD add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) NOT_IMPLEMENTED
  METHOD remove_NewBrowserVersionAvailable(EventRegistrationToken) NOT_IMPLEMENTED
};

// Event arguments that bring an address to the adapter and its verdict back. The cancelled field
// is public so that the World can read it once the handler has returned.
class FakeNavigationStarting
    : public Object<ICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  // The id stays 0 for events that do not belong to a recorded Navigate call, as in
  // NavigationStartingCancelled.
  FakeNavigationStarting(World& world, std::wstring uri, UINT64 id = 0)
      : Object(world), uri_(std::move(uri)), id_(id) {}
  // Makes a new copy on each call, and the caller has to free each one.
  METHOD get_Uri(LPWSTR* out) override {
    *out = CoString(uri_);
    return S_OK;
  }
  METHOD put_Cancel(BOOL cancel) override {
    cancelled = cancel;
    return S_OK;
  }
  METHOD get_Cancel(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsUserInitiated(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsRedirected(BOOL*) NOT_IMPLEMENTED
  METHOD get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) NOT_IMPLEMENTED
  METHOD get_NavigationId(UINT64* out) override {
    *out = id_;
    return S_OK;
  }
  BOOL cancelled = FALSE;

 private:
  std::wstring uri_;
  UINT64 id_;
};

// Reports the end of a navigation. Its id equals the one in the matching starting event, which
// lets the adapter tell a late completion from the current one. Success and error status are
// passed on as given, and nothing here makes them agree.
class FakeNavigationCompleted
    : public Object<ICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  FakeNavigationCompleted(World& world, UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : Object(world), id_(id), success_(success), status_(status) {}
  METHOD get_IsSuccess(BOOL* out) override {
    *out = success_ ? TRUE : FALSE;
    return S_OK;
  }
  METHOD get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    *out = status_;
    return S_OK;
  }
  METHOD get_NavigationId(UINT64* out) override {
    *out = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// Tells the adapter which kind of process failed; that is the only detail it can obtain, as the
// type implements no other property.
class FakeProcessFailed
    : public Object<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  FakeProcessFailed(World& world, COREWEBVIEW2_PROCESS_FAILED_KIND kind) : Object(world), kind_(kind) {}
  METHOD get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// The adapter can mark the request as handled but cannot supply a window or take a deferral, so
// its decision has to be made before the handler returns. Without a put_Handled call the result
// stays FALSE.
class FakeNewWindow : public Object<ICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  FakeNewWindow(World& world, std::wstring uri) : Object(world), uri_(std::move(uri)) {}
  METHOD get_Uri(LPWSTR* out) override {
    *out = CoString(uri_);
    return S_OK;
  }
  METHOD put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  METHOD put_NewWindow(ICoreWebView2*) NOT_IMPLEMENTED
  METHOD get_NewWindow(ICoreWebView2**) NOT_IMPLEMENTED
  METHOD get_Handled(BOOL*) NOT_IMPLEMENTED
  METHOD get_IsUserInitiated(BOOL*) NOT_IMPLEMENTED
  METHOD GetDeferral(ICoreWebView2Deferral**) NOT_IMPLEMENTED
  METHOD get_WindowFeatures(ICoreWebView2WindowFeatures**) NOT_IMPLEMENTED
  BOOL handled = FALSE;

 private:
  std::wstring uri_;
};

// Source and JSON are passed on exactly as the test gives them, so malformed JSON or a foreign
// source can be tried too. Reading the message as a string is not implemented, which leaves the
// JSON form.
class FakeMessage : public Object<ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeMessage(World& world, std::wstring source, std::wstring json)
      : Object(world), source_(std::move(source)), json_(std::move(json)) {}
  METHOD get_Source(LPWSTR* out) override {
    *out = CoString(source_);
    return S_OK;
  }
  METHOD get_WebMessageAsJson(LPWSTR* out) override {
    *out = CoString(json_);
    return S_OK;
  }
  METHOD TryGetWebMessageAsString(LPWSTR*) NOT_IMPLEMENTED

 private:
  std::wstring source_;
  std::wstring json_;
};

// Only the address can be read; asking for the method, the headers or the content gives E_NOTIMPL.
class FakeRequest : public Object<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  FakeRequest(World& world, std::wstring uri) : Object(world), uri_(std::move(uri)) {}
  METHOD get_Uri(LPWSTR* out) override {
    *out = CoString(uri_);
    return S_OK;
  }
  METHOD put_Uri(LPCWSTR) NOT_IMPLEMENTED
  METHOD get_Method(LPWSTR*) NOT_IMPLEMENTED
  METHOD put_Method(LPCWSTR) NOT_IMPLEMENTED
  METHOD get_Content(IStream**) NOT_IMPLEMENTED
  METHOD put_Content(IStream*) NOT_IMPLEMENTED
  METHOD get_Headers(ICoreWebView2HttpRequestHeaders**) NOT_IMPLEMENTED

 private:
  std::wstring uri_;
};

// Pairs a request with the slot for its answer. Deferrals are not implemented, so the adapter has
// to call put_Response before its handler returns.
class FakeResourceRequested
    : public Object<ICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  FakeResourceRequested(World& world, std::wstring uri)
      : Object(world), request_(com::Ref<ICoreWebView2WebResourceRequest>::Adopt(new FakeRequest(world, std::move(uri)))) {}
  METHOD get_Request(ICoreWebView2WebResourceRequest** out) override { return Give(request_, out); }
  METHOD put_Response(ICoreWebView2WebResourceResponse* value) override {
    // Held by a Ref, so the response is still there when World::Request reads it after the handler
    // has released its own reference. A second call replaces the first answer.
    response = value;
    return S_OK;
  }
  METHOD get_Response(ICoreWebView2WebResourceResponse**) NOT_IMPLEMENTED
  METHOD GetDeferral(ICoreWebView2Deferral**) NOT_IMPLEMENTED
  METHOD get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT*) NOT_IMPLEMENTED
  com::Ref<ICoreWebView2WebResourceResponse> response;

 private:
  com::Ref<ICoreWebView2WebResourceRequest> request_;
};

std::string StreamText(IStream* stream) {
  std::string out;
  LARGE_INTEGER zero{};
  // The stream may be positioned at its end after being filled, so reading starts from the
  // beginning. A missing stream, or one that cannot seek, gives an empty text.
  if (!stream || FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return out;
  char chunk[4096];
  // At the end Read may still report success with 0 bytes, so the loop also checks the count. A
  // body of 5000 bytes arrives as 4096, then 904, then 0.
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &read)) && read > 0) out.append(chunk, read);
  return out;
}

}  // namespace

int ViewRecord::HeldHandlers() const {
  // Counts the filled handler slots, from 0 to 9. The capture stream is left out because it is not
  // a handler. A new handler slot in ViewRecord has to be added here and in Close, or tests for
  // released handlers would miss it.
  return (pendingController ? 1 : 0) + (navigationStarting ? 1 : 0) + (frameNavigationStarting ? 1 : 0) +
         (navigationCompleted ? 1 : 0) + (messageReceived ? 1 : 0) + (newWindowRequested ? 1 : 0) +
         (resourceRequested ? 1 : 0) + (capture ? 1 : 0) + (processFailed ? 1 : 0);
}

// From here on Entry reports to this World, so it must exist before the adapter asks for an
// environment.
World::World() { g_world = this; }
World::~World() {
  // Handlers still held would release the adapter's objects after the World is gone.
  pendingEnvironment.Reset();
  views.clear();
  // After this, Entry answers E_UNEXPECTED instead of reaching a destroyed World.
  g_world = nullptr;
}

// Takes the place of the WebView2 loader function that creates an environment, with the same
// parameters. It notes the request and parks the handler; the handler is called later, by
// CompleteEnvironment, and not from within this call.
HRESULT STDAPICALLTYPE World::Entry(PCWSTR browserFolder, PCWSTR userDataFolder,
                                    ICoreWebView2EnvironmentOptions* options,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  World* world = g_world;
  if (!world) return E_UNEXPECTED;
  // Counted before any refusal, so failed attempts show up in the number too.
  ++world->environmentRequests;
  // A null folder leaves the recorded text unchanged, so a null in a second request does not erase
  // the folder noted by the first.
  if (browserFolder) world->browserFolder = browserFolder;
  if (userDataFolder) world->userDataFolder = userDataFolder;
  // Only the presence of the options is noted, not what they contain.
  world->optionsGiven = options != nullptr;
  if (FAILED(world->refuseEnvironment)) return world->refuseEnvironment;
  if (!handler) return E_INVALIDARG;
  world->pendingEnvironment = handler;
  return S_OK;
}

void World::CompleteEnvironment(HRESULT result) {
  // Taken out of its slot before the call, so that a new request made from inside the handler is
  // kept for the next completion.
  auto handler = std::move(pendingEnvironment);
  if (!handler) return;
  com::Ref<ICoreWebView2Environment> environment;
  if (SUCCEEDED(result)) {
    environment = com::Ref<ICoreWebView2Environment>::Adopt(new FakeEnvironment(*this));
    ++environmentsCreated;
  }
  // On failure the handler gets the error code with a null environment. On success the local Ref
  // gives up its reference when this function ends, so the adapter has to take one of its own to
  // keep the object.
  handler->Invoke(result, environment.Get());
}

// Ends the wait begun in CreateCoreWebView2Controller; without a waiting handler it does nothing.
// Success creates three live objects: the controller, its web view and that view's settings. An
// unknown view index makes at() throw std::out_of_range.
void World::CompleteController(std::size_t view, HRESULT result) {
  auto handler = std::move(views.at(view).pendingController);
  if (!handler) return;
  com::Ref<ICoreWebView2Controller> controller;
  if (SUCCEEDED(result)) controller = com::Ref<ICoreWebView2Controller>::Adopt(new FakeController(*this, view));
  handler->Invoke(result, controller.Get());
}

// A shortcut for tests that only need the newest navigation to succeed. It raises the starting
// event first if that has not happened yet, so the adapter sees the two events in their usual
// order.
void World::NavigationCompleted(std::size_t view) {
  ViewRecord& record = views.at(view);
  if (record.navigations.empty()) return;
  const std::size_t latest = record.navigations.size() - 1;
  // started is one more than the highest index begun so far. With 3 navigations and started at 1,
  // latest is 2 and the starting event is raised; a second call finds started at 3 and only
  // completes. Older navigations that were skipped get no event.
  if (record.started <= latest) StartNavigation(view, latest);
  CompleteNavigation(view, latest, true);
}

// Raises the starting event for one recorded Navigate call and returns whether the adapter
// cancelled it. Without a handler nothing can cancel, so the result is false.
bool World::StartNavigation(std::size_t view, std::size_t index) {
  ViewRecord& record = views.at(view);
  // The maximum keeps the mark from falling when navigations are started out of order: with
  // started at 3, index 0 gives max(3, 1) and it stays 3.
  record.started = std::max(record.started, index + 1);
  // A Ref of its own keeps the handler alive through the call, even if the adapter removes it or
  // closes the view from inside.
  com::Ref<ICoreWebView2NavigationStartingEventHandler> handler = record.navigationStarting;
  if (!handler) return false;
  // The plain pointer is kept to read cancelled afterwards. It stays valid because args holds a
  // reference until the function returns.
  auto* raw = new FakeNavigationStarting(*this, record.navigations.at(index), record.navigationIds.at(index));
  auto args = com::Ref<ICoreWebView2NavigationStartingEventArgs>::Adopt(raw);
  // The sender is null here and in the other events, so a handler has to work without it.
  handler->Invoke(nullptr, args.Get());
  return raw->cancelled != FALSE;
}

// Can be called for any recorded index in any order, which lets a test deliver the completion of
// an older navigation after a newer one has started. It neither checks nor changes started.
void World::CompleteNavigation(std::size_t view, std::size_t index, bool success,
                               COREWEBVIEW2_WEB_ERROR_STATUS status) {
  com::Ref<ICoreWebView2NavigationCompletedEventHandler> handler = views.at(view).navigationCompleted;
  if (!handler) return;
  auto args = com::Ref<ICoreWebView2NavigationCompletedEventArgs>::Adopt(
      new FakeNavigationCompleted(*this, views.at(view).navigationIds.at(index), success, status));
  handler->Invoke(nullptr, args.Get());
}

// Tries an address the adapter did not navigate to itself, such as a link in the page or, with
// frame set, in a frame. Nothing is added to navigations, started does not change, and the event
// carries id 0.
bool World::NavigationStartingCancelled(std::size_t view, const std::wstring& uri, bool frame) {
  com::Ref<ICoreWebView2NavigationStartingEventHandler> handler =
      frame ? views.at(view).frameNavigationStarting : views.at(view).navigationStarting;
  if (!handler) return false;
  auto* raw = new FakeNavigationStarting(*this, uri);
  auto args = com::Ref<ICoreWebView2NavigationStartingEventArgs>::Adopt(raw);
  handler->Invoke(nullptr, args.Get());
  return raw->cancelled != FALSE;
}

// Passes on the failure kind and leaves the record as it is; what happens to the view afterwards
// is up to the adapter.
void World::ProcessFailed(std::size_t view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  com::Ref<ICoreWebView2ProcessFailedEventHandler> handler = views.at(view).processFailed;
  if (!handler) return;
  auto args = com::Ref<ICoreWebView2ProcessFailedEventArgs>::Adopt(new FakeProcessFailed(*this, kind));
  handler->Invoke(nullptr, args.Get());
}

// Returns whether the adapter marked the request as handled. False can also mean that no handler
// is registered, so a test expecting false should make sure that one is.
bool World::NewWindowHandled(std::size_t view, const std::wstring& uri) {
  com::Ref<ICoreWebView2NewWindowRequestedEventHandler> handler = views.at(view).newWindowRequested;
  if (!handler) return false;
  auto* raw = new FakeNewWindow(*this, uri);
  auto args = com::Ref<ICoreWebView2NewWindowRequestedEventArgs>::Adopt(raw);
  handler->Invoke(nullptr, args.Get());
  return raw->handled != FALSE;
}

// Delivers one message synchronously: when this returns, the adapter's handler has finished with
// it. Without a handler the message is dropped.
void World::Message(std::size_t view, const std::wstring& source, const std::wstring& json) {
  com::Ref<ICoreWebView2WebMessageReceivedEventHandler> handler = views.at(view).messageReceived;
  if (!handler) return;
  auto args = com::Ref<ICoreWebView2WebMessageReceivedEventArgs>::Adopt(new FakeMessage(*this, source, json));
  handler->Invoke(nullptr, args.Get());
}

// Asks the adapter for a resource and unpacks its answer. Both a missing handler and a handler
// that sets no response return the Response as it was constructed, without answered being set.
Response World::Request(std::size_t view, const std::wstring& uri) {
  Response out;
  com::Ref<ICoreWebView2WebResourceRequestedEventHandler> handler = views.at(view).resourceRequested;
  if (!handler) return out;
  auto* raw = new FakeResourceRequested(*this, uri);
  auto args = com::Ref<ICoreWebView2WebResourceRequestedEventArgs>::Adopt(raw);
  handler->Invoke(nullptr, args.Get());
  if (raw->response) {
    // Only this fake's environment makes responses.
    auto* response = static_cast<FakeResponse*>(raw->response.Get());
    out.answered = true;
    out.status = response->status;
    out.headers = response->headers;
    out.body = StreamText(response->content.Get());
    // The adapter's own stream is shared here, not a copy. StreamText has just read it, so its
    // position is at the end and a test has to seek before reading again.
    out.stream = response->content;
  }
  return out;
}

void World::CompleteCapture(std::size_t view, HRESULT result, const std::string& png) {
  ViewRecord& r = views.at(view);
  // Handler and stream are both taken out before the call, so a capture requested from inside the
  // handler is not lost. After Close the slots are empty and this function does nothing.
  auto handler = std::move(r.capture);
  auto stream = std::move(r.captureStream);
  if (!handler) return;
  // The data has to be in the stream before the handler runs, because the handler may read it
  // straight away. On failure nothing is written, and the handler still gets the error code.
  if (SUCCEEDED(result) && stream) {
    ULONG written = 0;
    stream->Write(png.data(), static_cast<ULONG>(png.size()), &written);
  }
  handler->Invoke(result);
}

}  // namespace quorvel::fake_webview2
