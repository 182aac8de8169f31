#pragma once
// An in-memory browser host for tests: views record what they are told, completions are posted
// through the user-interface backend (so they run when the test pumps), and the test plays the
// page's side (navigation completed, posted messages, capture results).
#include <memory>
#include <string>
#include <vector>

#include "platform/browser.h"

namespace quorvel::browser::fake {

class FakeHost;
class FakeExternalWindow;

class FakeEnvironment : public Environment {
 public:
  explicit FakeEnvironment(RequestResolver resolver) : resolve(std::move(resolver)) {}
  RequestResolver resolve;
};

class FakeView : public View {
 public:
  FakeView(FakeHost& host, ViewEvents& events, toolkit::Rect bounds);
  ~FakeView() override;
  void Navigate(const std::string& url) override;
  void RunScript(const std::wstring& script) override;
  void SetBounds(toolkit::Rect newBounds) override { bounds = newBounds; }
  void SetVisible(bool isVisible) override { visible = isVisible; }
  void CapturePng(std::function<void(std::vector<unsigned char>)> done) override;
  void Reparent(ExternalWindow* window) override;
  ExternalWindow* Parent() const override { return parent; }
  void SetOneDevicePixelPerPixel(bool on) override { devicePixels = on; }

  // The page's side.
  void CompleteNavigation() { events.OnNavigationCompleted(); }
  void Post(const std::wstring& json) { events.OnMessage(json); }

  FakeHost& host;
  ViewEvents& events;
  toolkit::Rect bounds;
  bool visible = true;
  ExternalWindow* parent = nullptr;
  int reparents = 0;
  bool devicePixels = false;
  std::vector<std::string> navigations;
  std::vector<std::wstring> scripts;
  // "navigate <url>" and "script <text>" in the order they happened.
  std::vector<std::wstring> log;
  // What the next captures deliver (empty: a failed capture).
  std::vector<unsigned char> captureResult;
};

class FakeExternalWindow : public ExternalWindow {
 public:
  void ShowOver(toolkit::Rect area) override {
    bounds = area;
    shown = true;
  }
  void Hide() override { shown = false; }
  toolkit::Rect bounds;
  bool shown = false;
};

class FakeRemotePad : public RemotePad {
 public:
  explicit FakeRemotePad(PadEvents& padEvents) : events(padEvents) {}
  void SetBounds(toolkit::Rect area) override { bounds = area; }
  void SetVisible(bool isVisible) override { visible = isVisible; }
  void SetHint(const std::wstring& text) override { hint = text; }
  PadEvents& events;
  toolkit::Rect bounds;
  bool visible = false;
  std::wstring hint;
};

class FakeHost : public Host {
 public:
  // Completions go through `post` (the test's user-interface backend).
  explicit FakeHost(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

  std::string AppOrigin() const override { return "app://quorvel/"; }
  EnvironmentStart CreateEnvironment(
      RequestResolver resolver, std::function<void(std::shared_ptr<Environment>)> done) override;
  bool CreateView(const std::shared_ptr<Environment>& environment, toolkit::MainFrame& frame,
                  toolkit::Rect bounds, ViewEvents& events,
                  std::function<void(std::unique_ptr<View>)> done) override;
  std::vector<Monitor> Monitors() const override { return monitors; }
  int MonitorOf(toolkit::MainFrame&) const override { return mainMonitor; }
  std::unique_ptr<ExternalWindow> CreateExternalWindow(toolkit::MainFrame& frame) override;
  std::unique_ptr<RemotePad> CreateRemotePad(toolkit::MainFrame& frame, PadEvents& events) override;
  bool ShowDocumentWindow(toolkit::MainFrame&, const std::filesystem::path& page,
                          const std::wstring& title, std::function<void()> failedLater) override {
    documentWindows.push_back({page, title, std::move(failedLater)});
    return documentWindowResult;
  }
  struct DocumentWindow {
    std::filesystem::path page;
    std::wstring title;
    std::function<void()> failedLater;  // the test runs it to fail the view after all
  };
  std::vector<DocumentWindow> documentWindows;
  bool documentWindowResult = true;

  // Test controls.
  bool missingLoader = false;      // CreateEnvironment finds no loader library
  bool refuseEnvironment = false;  // CreateEnvironment fails at once
  bool failEnvironment = false;    // ... or reports failure later
  bool failView = false;           // CreateView reports failure later
  std::vector<Monitor> monitors{{{0, 0, 1920, 1080}, {1920, 1080}}};
  int mainMonitor = 0;

  // Records.
  std::vector<std::shared_ptr<FakeEnvironment>> environments;
  std::vector<FakeView*> views;  // live views, in creation order
  std::vector<FakeExternalWindow*> externalWindows;
  FakeRemotePad* pad = nullptr;
  int viewRequests = 0;

 private:
  friend class FakeView;
  std::function<void(std::function<void()>)> post_;
};

}  // namespace quorvel::browser::fake
