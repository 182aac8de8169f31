// The browser host on WebKitGTK 4.1: one web context per environment with the app origin's
// scheme, web views in the main frame's client layout, scripts, messages, snapshots; and the
// monitors, the external window and the remote pad.
#include "platform/gtk/webkit_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/content_type.h"
#include "platform/text.h"

namespace quorvel::browser {

namespace {

// Shows web pages inside the program's windows, serves them local files under a scheme of its own,
// and carries scripts and messages between program and page. WebKitHost first makes an
// environment, whose web context answers file requests through the caller's resolver, and then
// views on that context; both are handed over later from the main loop. A view counts its
// navigations, so that it reports only the end of the latest one, and shares a flag with its
// delayed callbacks that tells them whether it still exists. Views and pads sit in the frame's
// GtkLayout, and a view can move to an external window and back.
constexpr const char* kScheme = "quorvel";
constexpr const char* kOrigin = "quorvel://app/";
constexpr const char* kMessageChannel = "quorvel";

bool IsAppUri(const char* uri) {
  return uri != nullptr && std::string(uri).rfind(kOrigin, 0) == 0;
}

// Runs `work` from the main loop, after the current event.
void Later(std::function<void()> work) {
  // The function lives on the heap until the destroy callback deletes it, after its one run or
  // when the source is removed before that.
  auto* item = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source makes the work run once; otherwise the loop would call it again and
        // again.
        return G_SOURCE_REMOVE;
      },
      item, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Each step below yields null when the one before it failed, so the single test of info covers a
// foreign address, a path the resolver turns down and a file that cannot be opened.
void AnswerRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& resolve = *static_cast<RequestResolver*>(data);
  // The path as requested, still percent-encoded (the request's own path is decoded, which
  // would turn an encoded "#" or "%" of a file name into syntax).
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const bool appRequest = IsAppUri(uri);
  const std::string path = appRequest ? std::string(uri).substr(std::string(kOrigin).size()) : "";
  const std::optional<std::filesystem::path> file = appRequest ? resolve(path) : std::nullopt;
  GFile* handle = file ? g_file_new_for_path(file->c_str()) : nullptr;
  GFileInputStream* stream = handle ? g_file_read(handle, nullptr, nullptr) : nullptr;
  // The size is asked for because the response is created with its length; no other attribute is
  // fetched.
  GFileInfo* info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                             nullptr, nullptr)
                           : nullptr;
  if (!info) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    // The response takes its own reference to the stream, so the release at the end of the
    // function does not cut off a body that is still being read.
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), g_file_info_get_size(info));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, ContentTypeOf(*file));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Keeps WebKit from storing the answer, so a file changed on disk is read afresh at the next
    // request.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes over the headers, which is why they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }
  if (info) g_object_unref(info);
  if (stream) g_object_unref(stream);
  if (handle) g_object_unref(handle);
}

// Owns the web context and, through the scheme registration, the resolver. It is held by shared
// pointers, so it lasts until the last holder lets go.
class WebKitEnvironment : public Environment {
 public:
  explicit WebKitEnvironment(RequestResolver resolver) {
    context_ = webkit_web_context_new();
    // The resolver is moved to the heap because requests arrive long after the constructor has
    // returned. AnswerRequest gets it as its data pointer, and the destroy callback deletes it
    // with the registration.
    webkit_web_context_register_uri_scheme(
        context_, kScheme, AnswerRequest, new RequestResolver(std::move(resolver)),
        +[](gpointer data) { delete static_cast<RequestResolver*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Pages of a secure scheme may use the web features that browsers keep for secure contexts.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    // Module scripts and fetch calls are subject to the cross-origin rules, which turn down a
    // custom scheme that is not registered for them.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }
  ~WebKitEnvironment() override { g_object_unref(context_); }
  WebKitWebContext* Context() const { return context_; }

 private:
  WebKitWebContext* context_ = nullptr;
};

// A frameless black window that stays above others and holds a view moved out of the main frame.
// It is created hidden; ShowOver gives it its place and shows it.
class GtkExternalWindow : public ExternalWindow {
 public:
  explicit GtkExternalWindow(GtkWidget* keyTarget) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window_), 100, 100);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    layout_ = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), layout_);
    g_signal_connect(layout_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_source_rgb(cr, 0, 0, 0);
                       cairo_paint(cr);
                       // FALSE lets GTK go on to draw the children over the black; TRUE would stop
                       // the drawing here and leave a view in the window unseen.
                       return FALSE;
                     }),
                     nullptr);
    // The shortcut keys work here as in the main window: key presses go on to it.
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer target) -> gboolean {
                       // The result tells whether the main window used the key; if not, or without
                       // a target, this window handles it in the usual way. The target is a plain
                       // pointer and must outlive this window.
                       return target && gtk_widget_event(GTK_WIDGET(target), reinterpret_cast<GdkEvent*>(e));
                     }),
                     keyTarget);
    // Close requests (the window manager's close, Alt+F4) are ignored.
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // Only the layout is shown now, so that showing the window later brings up both.
    gtk_widget_show(layout_);
  }
  ~GtkExternalWindow() override { gtk_widget_destroy(window_); }

  void ShowOver(toolkit::Rect bounds) override {
    gtk_window_move(GTK_WINDOW(window_), bounds.x, bounds.y);
    // GTK requires a window size of at least 1, so an empty rectangle becomes 1 x 1.
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, bounds.width), std::max(1, bounds.height));
    // A layout asks for no room of its own; with this request the window is not laid out smaller
    // than the bounds.
    gtk_widget_set_size_request(layout_, std::max(1, bounds.width), std::max(1, bounds.height));
    gtk_widget_show(window_);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    // A window manager may choose its own position when the window appears, so the move is
    // repeated after showing it.
    gtk_window_move(GTK_WINDOW(window_), bounds.x, bounds.y);
  }
  void Hide() override { gtk_widget_hide(window_); }
  GtkWidget* Layout() const { return layout_; }
  GtkWidget* Window() const { return window_; }

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
};

// One page view and its bookkeeping. The signal handlers and delayed callbacks get a plain pointer
// to this object; those that can run after its end check the shared alive_ flag before they touch
// it.
class WebKitView : public View {
 public:
  WebKitView(WebKitEnvironment& environment, GtkWidget* frameLayout, toolkit::Rect bounds,
             ViewEvents& events)
      : frameLayout_(frameLayout), events_(events) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the channel is registered, so that no early message is lost. The part after
    // the colons must equal kMessageChannel.
    g_signal_connect(content, "script-message-received::quorvel",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
                       static_cast<WebKitView*>(data)->OnScriptMessage(result);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);
    // The context and the content manager can be given only at construction, hence g_object_new
    // instead of setting them afterwards.
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment.Context(),
                                    "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Turns the floating reference into one held by this object. It keeps the widget alive while
    // Reparent has taken it out of one layout and not yet put it into the next.
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       static_cast<WebKitView*>(data)->OnLoadChanged(event);
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                    gpointer data) -> gboolean {
                       // WebKit signals the end of a failed load as well, after this signal. The
                       // flag tells OnLoadChanged that the load was cancelled and its end is not
                       // to be reported; other failures do not set it.
                       if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
                         static_cast<WebKitView*>(data)->loadCancelled_ = true;
                       }
                       return FALSE;
                     }),
                     this);
    // Pages stay on the app origin; nothing opens new windows.
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) -> gboolean {
                       // FALSE leaves the decision to WebKit, while TRUE below means it has been
                       // taken here.
                       if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                       if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                       WebKitNavigationAction* action =
                           webkit_navigation_policy_decision_get_navigation_action(
                               WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri =
                           webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       // An address outside the app origin, such as a link to a web site, is
                       // dropped and the current page stays.
                       if (IsAppUri(uri) || (uri && std::string(uri) == "about:blank")) return FALSE;
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }),
                     nullptr);
    // A crashed web process leaves the view blank: the owner loads the page again, from the
    // loop rather than inside WebKit's signal.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                       // An end that the program itself asked for is no crash and needs no reload.
                       if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                       auto* self = static_cast<WebKitView*>(data);
                       // The view may be deleted before the loop gets here. The copied shared
                       // pointer keeps the flag readable after that, and it is tested before self
                       // is used.
                       Later([self, alive = self->alive_] {
                         if (*alive) self->events_.OnRendererGone();
                       });
                     }),
                     this);
    // Files dropped on the view go to the window's own drop handling, as anywhere else in it:
    // the view takes no drops itself (it would navigate to the file).
    gtk_drag_dest_unset(view_);
    // A swipe would move through the history without a Navigate call, behind the owner's back.
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A page's alert, confirm and prompt boxes are not shown.
    g_signal_connect(view_, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean {
                       // TRUE says the dialog has been dealt with, so the page's script goes on
                       // instead of waiting for an answer.
                       return TRUE;
                     }),
                     nullptr);
    // TRUE suppresses the menu, whose usual entries, such as Reload, would start loads that the
    // owner did not ask for.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    gtk_layout_put(GTK_LAYOUT(frameLayout_), view_, bounds.x, bounds.y);
    // Must be set before SetBounds, which moves the view within parentLayout_ and relies on the
    // view being in it already.
    parentLayout_ = frameLayout_;
    SetBounds(bounds);
    // Hidden until the owner shows it (a new view would otherwise cover the one shown).
    gtk_widget_set_visible(view_, FALSE);
  }

  ~WebKitView() override {
    *alive_ = false;
    // The parent is asked from GTK rather than taken from parentLayout_, because an external
    // window that has been destroyed has already let go of the view.
    if (GtkWidget* parent = gtk_widget_get_parent(view_)) gtk_container_remove(GTK_CONTAINER(parent), view_);
    g_object_unref(view_);
  }

  void Navigate(const std::string& url) override {
    // Counted before the load begins, so from here on the end of any earlier load no longer
    // matches and stays unreported.
    ++requested_;
    asked_ = true;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url.c_str());
  }

  void RunScript(const std::wstring& script) override {
    const std::string text = Utf8FromWide(script);
    // The length is in UTF-8 bytes, not characters. The script runs in the page's own world and so
    // sees its functions; no callback is given, so results and errors are dropped.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), text.c_str(),
                                        static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void SetBounds(toolkit::Rect bounds) override {
    // Kept for Reparent, which puts the view at the same position in its new layout.
    bounds_ = bounds;
    gtk_layout_move(GTK_LAYOUT(parentLayout_), view_, bounds.x, bounds.y);
    gtk_widget_set_size_request(view_, std::max(1, bounds.width), std::max(1, bounds.height));
  }

  void SetVisible(bool visible) override { gtk_widget_set_visible(view_, visible); }

  // Returns at once; the picture arrives later through done, and an empty vector means that no
  // snapshot could be taken. Only the visible part of the page is captured.
  void CapturePng(std::function<void(std::vector<unsigned char>)> done) override {
    struct Pending {
      std::function<void(std::vector<unsigned char>)> done;
    };
    // The callback uses only this object and not the view class, so it needs no alive_ check. It
    // is deleted after done has run.
    auto* pending = new Pending{std::move(done)};
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(view_), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          std::vector<unsigned char> png;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (surface) {
            cairo_surface_write_to_png_stream(
                surface,
                +[](void* closure, const unsigned char* bytes, unsigned int length) {
                  auto* out = static_cast<std::vector<unsigned char>*>(closure);
                  // Cairo delivers the PNG in pieces, which are joined here in order.
                  out->insert(out->end(), bytes, bytes + length);
                  return CAIRO_STATUS_SUCCESS;
                },
                &png);
            if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) png.clear();
            cairo_surface_destroy(surface);
          }
          p->done(std::move(png));
          delete p;
        },
        pending);
  }

  // A null window brings the view back to the main frame. The external window must outlive the
  // view's stay in it, because parentLayout_ and parent_ are plain pointers.
  void Reparent(ExternalWindow* window) override {
    GtkWidget* target = window ? static_cast<GtkExternalWindow*>(window)->Layout() : frameLayout_;
    parent_ = window;
    if (gtk_widget_get_parent(view_) == target) return;
    const bool visible = gtk_widget_get_visible(view_);
    // GTK refuses a widget that still has a parent, so the view leaves the old layout before it
    // enters the new one.
    if (GtkWidget* old = gtk_widget_get_parent(view_)) gtk_container_remove(GTK_CONTAINER(old), view_);
    // The old position is used in the new layout too; an owner that wants another place there
    // calls SetBounds afterwards.
    gtk_layout_put(GTK_LAYOUT(target), view_, bounds_.x, bounds_.y);
    parentLayout_ = target;
    gtk_widget_set_visible(view_, visible);
  }
  ExternalWindow* Parent() const override { return parent_; }

  // GTK's scale factor is a whole number and WebKit's canvases follow it (devicePixelRatio is
  // that factor), so a canvas sized by the page's window and devicePixelRatio already has one
  // pixel per device pixel. Only a page zoom other than 1 would resample it: it stays at 1.
  void SetOneDevicePixelPerPixel(bool on) override {
    // Switching it off needs no action, since nothing else in this class changes the zoom.
    if (on) webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view_), 1.0);
  }

 private:
  // A load replaced by a later one either never starts or ends cancelled: only the end of the
  // load that the latest Navigate started is reported.
  void OnLoadChanged(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
      // A load that no Navigate call announced, such as a link followed in the page, gets 0 and is
      // not reported.
      current_ = asked_ ? requested_ : 0;
      asked_ = false;
      loadCancelled_ = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      // If a second Navigate comes while the first load runs, requested_ is 2 and current_ is 1,
      // so the end of the first is ignored. When the second starts, current_ becomes 2 and its end
      // counts.
      const bool wanted = current_ != 0 && current_ == requested_ && !loadCancelled_;
      current_ = 0;
      if (wanted) ReportWhenLoaded(requested_);
    }
  }

  // WebKit ends the load while the document is still "interactive", before the page's module
  // scripts have run: their functions would not exist for the scripts the owner sends now. The
  // completion is reported once the window's load event has fired.
  void ReportWhenLoaded(std::uint64_t navigation) {
    // Holds what the callback needs to tell whether its answer still matters: the shared flag
    // outlives the view, and the number shows whether a newer Navigate has been called since.
    struct Pending {
      std::shared_ptr<bool> alive;
      WebKitView* view;
      std::uint64_t navigation;
    };
    // The text is the body of an async function, and the callback comes when that function has
    // finished. A page that is already complete skips the wait, since its load event would not
    // fire again.
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view_),
        "if (document.readyState !== 'complete') {"
        "  await new Promise((loaded) => window.addEventListener('load', loaded, { once: true }));"
        "}"
        "return true;",
        -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Taking ownership first frees the object on the early return as well.
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          // The finish call yields null when the script failed, for instance because the page was
          // replaced; the check below decides, not this value.
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) g_object_unref(value);
          // Whatever the script's outcome, unless the view or the navigation has gone since.
          if (!*pending->alive || pending->view->requested_ != pending->navigation) return;
          pending->view->events_.OnNavigationCompleted();
        },
        new Pending{alive_, this, navigation});
  }

  void OnScriptMessage(WebKitJavascriptResult* result) {
    // Only a page of the app origin may talk to the program.
    if (!IsAppUri(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_)))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value) return;
    // The message is passed on as JSON, so a page that posts the string ok is received as "ok"
    // with its quotation marks. A value that has no JSON form, such as undefined, gives null and
    // is dropped.
    char* json = jsc_value_to_json(value, 0);
    if (!json) return;
    const std::wstring text = WideFromUtf8(json);
    g_free(json);
    events_.OnMessage(text);
  }

  GtkWidget* view_ = nullptr;
  // The layout in the main frame, to which Reparent(nullptr) returns the view.
  GtkWidget* frameLayout_ = nullptr;
  // The layout the view sits in now: frameLayout_ or that of an external window.
  GtkWidget* parentLayout_ = nullptr;
  // Null while the view is in the main frame.
  ExternalWindow* parent_ = nullptr;
  // Held by reference, so the owner's object must outlive the view.
  ViewEvents& events_;
  toolkit::Rect bounds_;
  std::uint64_t requested_ = 0;  // Navigate calls so far
  std::uint64_t current_ = 0;    // the Navigate call whose load is under way; 0: none of ours
  bool asked_ = false;           // a Navigate call whose load has not started yet
  bool loadCancelled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A black drawing area in the main frame that turns mouse input into PadEvents and shows a hint
// text. The events object is held by reference and must outlive the pad.
class GtkRemotePad : public RemotePad {
 public:
  GtkRemotePad(GtkWidget* frameLayout, PadEvents& events) : layout_(frameLayout), events_(events) {
    area_ = gtk_drawing_area_new();
    g_object_ref_sink(area_);  // kept alive until this pad goes, also after the frame
    // A drawing area gets no pointer events unless it asks for them.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer data) -> gboolean {
                       static_cast<GtkRemotePad*>(data)->Draw(w, cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(area_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkRemotePad*>(data);
                       // GTK sends extra events for double and triple clicks besides the plain
                       // presses; without this test one press would be counted twice.
                       if (e->type != GDK_BUTTON_PRESS) return TRUE;
                       if (e->button == 1) self->events_.OnPadButtonDown(PadEvents::Button::Left, e->x, e->y);
                       if (e->button == 3) self->events_.OnPadButtonDown(PadEvents::Button::Right, e->x, e->y);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(area_, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkRemotePad*>(data);
                       // With both buttons held, the drag counts as a left one. Motion with no
                       // button held is not reported.
                       if (e->state & GDK_BUTTON1_MASK) {
                         self->events_.OnPadDrag(PadEvents::Button::Left, e->x, e->y);
                       } else if (e->state & GDK_BUTTON3_MASK) {
                         self->events_.OnPadDrag(PadEvents::Button::Right, e->x, e->y);
                       }
                       return TRUE;
                     }),
                     this);
    g_signal_connect(area_, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                       if (e->button == 1 || e->button == 3) static_cast<GtkRemotePad*>(data)->events_.OnPadButtonUp();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(area_, "scroll-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer data) -> gboolean {
                       int delta = 0;
                       if (e->direction == GDK_SCROLL_UP) delta = 120;
                       if (e->direction == GDK_SCROLL_DOWN) delta = -120;
                       // Downward movement is positive in GTK and negative here: a delta of 0.5
                       // gives -60. The cast cuts off fractions, so a delta of 0.004 gives 0 and
                       // is not reported.
                       if (e->direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->delta_y * 120);
                       if (delta != 0) static_cast<GtkRemotePad*>(data)->events_.OnPadWheel(delta);
                       return TRUE;
                     }),
                     this);
    // Keeps a gtk_widget_show_all on the frame from revealing the pad, which stays hidden until
    // SetVisible.
    gtk_widget_set_no_show_all(area_, TRUE);
    gtk_layout_put(GTK_LAYOUT(layout_), area_, 0, 0);
  }
  ~GtkRemotePad() override {
    if (GtkWidget* parent = gtk_widget_get_parent(area_)) gtk_container_remove(GTK_CONTAINER(parent), area_);
    g_object_unref(area_);
  }
  void SetBounds(toolkit::Rect bounds) override {
    gtk_layout_move(GTK_LAYOUT(layout_), area_, bounds.x, bounds.y);
    gtk_widget_set_size_request(area_, std::max(1, bounds.width), std::max(1, bounds.height));
  }
  void SetVisible(bool visible) override { gtk_widget_set_visible(area_, visible); }
  void SetHint(const std::wstring& text) override {
    hint_ = Utf8FromWide(text);
    // Only asks for a redraw; Draw picks up the new text when GTK next paints the area.
    gtk_widget_queue_draw(area_);
  }

 private:
  void Draw(GtkWidget* widget, cairo_t* cr) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    // Leaves 16 pixels free on each side: a width of 200 gives 168 for the text.
    const int innerWidth = width - 32;
    const int innerHeight = height - 32;
    // The black background is already painted, so a pad that is too small or has no hint is plain
    // black.
    if (innerWidth < 1 || innerHeight < 1 || hint_.empty()) return;
    PangoLayout* text = gtk_widget_create_pango_layout(widget, hint_.c_str());
    pango_layout_set_width(text, innerWidth * PANGO_SCALE);
    pango_layout_set_wrap(text, PANGO_WRAP_WORD);
    pango_layout_set_alignment(text, PANGO_ALIGN_CENTER);
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(text, &textWidth, &textHeight);
    int top = 16;
    // Centres the text: in a height of 132 the inner height is 100, and a text 40 high starts at
    // 16 + 30 = 46. A text taller than the inner height starts at 16 and runs on downwards.
    if (innerHeight > textHeight) top += (innerHeight - textHeight) / 2;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, 16, top);
    pango_cairo_show_layout(cr, text);
    g_object_unref(text);
  }

  GtkWidget* layout_;
  GtkWidget* area_ = nullptr;
  PadEvents& events_;
  std::string hint_;
};

// Makes the environments, views, windows and pads, and owns only the document window; the rest
// belongs to the caller.
class WebKitHost : public Host {
 public:
  ~WebKitHost() override {
    // Destroying the window fires the handler that clears documentWindow_, so this has to happen
    // while the host still exists.
    if (documentWindow_) gtk_widget_destroy(documentWindow_);
  }

  std::string AppOrigin() const override { return kOrigin; }

  // The view is made at once: `failedLater` never runs.
  bool ShowDocumentWindow(toolkit::MainFrame& frame, const std::filesystem::path& page,
                          const std::wstring& title, std::function<void()>) override {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) return false;
    gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
    if (!uri) return false;
    // An open window is used again: only its title, the load and the raising to the front are done
    // on each call.
    if (!documentWindow_) {
      documentWindow_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(documentWindow_), 900, 700);
      if (auto* layout = static_cast<GtkWidget*>(frame.NativeViewerArea())) {
        // Ties the window to the main frame, so that window managers keep it above that frame.
        gtk_window_set_transient_for(GTK_WINDOW(documentWindow_),
                                     GTK_WINDOW(gtk_widget_get_toplevel(layout)));
      }
      // A context of its own without a profile: the page needs nothing of the viewer's.
      WebKitWebContext* context = webkit_web_context_new_ephemeral();
      GtkWidget* view = webkit_web_view_new_with_context(context);
      g_object_unref(context);
      // The page is shown without running any of its scripts.
      webkit_settings_set_enable_javascript(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                            FALSE);
      // Links within the page move in it; anything else is not opened here.
      g_signal_connect(view, "decide-policy",
                       G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const gchar* target =
                             webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         const gchar* current = webkit_web_view_get_uri(v);
                         auto document = [](const gchar* u) {
                           const std::string s = u ? u : "";
                           // Cuts off the fragment, so "help.html#a" and "help.html#b" count as
                           // the same document. Without a "#" the whole address is kept.
                           return s.substr(0, s.find('#'));
                         };
                         // At the first load there is no current address yet, so that load passes.
                         if (current && document(target) != document(current)) {
                           webkit_policy_decision_ignore(decision);
                           return TRUE;
                         }
                         return FALSE;
                       }),
                       nullptr);
      gtk_container_add(GTK_CONTAINER(documentWindow_), view);
      g_signal_connect(documentWindow_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         // The user may close the window at any time; clearing the pointer makes
                         // the next call build a new one.
                         static_cast<WebKitHost*>(self)->documentWindow_ = nullptr;
                       }),
                       this);
      gtk_widget_show_all(documentWindow_);
    }
    gtk_window_set_title(GTK_WINDOW(documentWindow_), Utf8FromWide(title).c_str());
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(documentWindow_));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_window_present(GTK_WINDOW(documentWindow_));
    return true;
  }

  EnvironmentStart CreateEnvironment(
      RequestResolver resolver, std::function<void(std::shared_ptr<Environment>)> done) override {
    auto environment = std::make_shared<WebKitEnvironment>(std::move(resolver));
    // The environment is ready already, but done runs from the loop, after the caller has received
    // Pending.
    Later([environment, done = std::move(done)] { done(environment); });
    return EnvironmentStart::Pending;
  }

  bool CreateView(const std::shared_ptr<Environment>& environment, toolkit::MainFrame& frame,
                  toolkit::Rect bounds, ViewEvents& events,
                  std::function<void(std::unique_ptr<View>)> done) override {
    // Gives null for an empty pointer or another kind of environment. The false that follows means
    // done will not be called.
    auto* webkit = dynamic_cast<WebKitEnvironment*>(environment.get());
    auto* layout = static_cast<GtkWidget*>(frame.NativeViewerArea());
    if (!webkit || !layout || !GTK_IS_LAYOUT(layout)) return false;
    // The environment is kept alive by the captured shared pointer. The layout and events are
    // captured without ownership and must still exist when the loop runs this.
    Later([environment, layout, bounds, &events, done = std::move(done)] {
      auto& env = static_cast<WebKitEnvironment&>(*environment);
      done(std::make_unique<WebKitView>(env, layout, bounds, events));
    });
    return true;
  }

  std::vector<Monitor> Monitors() const override {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      // The area is in GTK's logical pixels and the second size in device pixels: 1920 x 1080 at
      // scale 2 gives 3840 x 2160.
      const int scale = gdk_monitor_get_scale_factor(monitor);
      list.push_back({{area.x, area.y, area.width, area.height},
                      {area.width * scale, area.height * scale}});
    }
    return list;
  }

  int MonitorOf(toolkit::MainFrame& frame) const override {
    auto* layout = static_cast<GtkWidget*>(frame.NativeViewerArea());
    GdkDisplay* display = gdk_display_get_default();
    if (!layout || !display) return -1;
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(layout));
    // A frame not yet realized has no GDK window, so the primary monitor stands in for it.
    GdkMonitor* nearest = window ? gdk_display_get_monitor_at_window(display, window)
                                 : gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      // The index counts in the same order as the list from Monitors, so it can be used to look up
      // an entry there.
      if (gdk_display_get_monitor(display, i) == nearest) return i;
    }
    // When none matches, for instance because no primary monitor is set, the first one is taken;
    // -1 means there is none at all.
    return count > 0 ? 0 : -1;
  }

  std::unique_ptr<ExternalWindow> CreateExternalWindow(toolkit::MainFrame& frame) override {
    auto* layout = static_cast<GtkWidget*>(frame.NativeViewerArea());
    // Without a layout the window is still made, but its key presses are not passed on.
    return std::make_unique<GtkExternalWindow>(layout ? gtk_widget_get_toplevel(layout) : nullptr);
  }

  std::unique_ptr<RemotePad> CreateRemotePad(toolkit::MainFrame& frame,
                                             PadEvents& events) override {
    auto* layout = static_cast<GtkWidget*>(frame.NativeViewerArea());
    // The pad is placed with gtk_layout_put, so any other kind of widget gives a null result.
    if (!layout || !GTK_IS_LAYOUT(layout)) return nullptr;
    return std::make_unique<GtkRemotePad>(layout, events);
  }

 private:
  GtkWidget* documentWindow_ = nullptr;  // the help window while it is open
};

}  // namespace

std::unique_ptr<Host> CreateWebKitHost() { return std::make_unique<WebKitHost>(); }

}  // namespace quorvel::browser
