// The in-memory browser host.
#include "platform/fake/fake_browser.h"

#include <algorithm>

#include "platform/text.h"

namespace quorvel::browser::fake {

FakeView::FakeView(FakeHost& owner, ViewEvents& viewEvents, toolkit::Rect area)
    : host(owner), events(viewEvents), bounds(area) {
  host.views.push_back(this);
}

// Takes the view out of the host's list, which keeps `views` to live views; the host must
// therefore outlive its views.
FakeView::~FakeView() {
  auto& list = host.views;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void FakeView::Navigate(const std::string& url) {
  navigations.push_back(url);
  log.push_back(L"navigate " + WideFromUtf8(url));
}

void FakeView::RunScript(const std::wstring& script) {
  scripts.push_back(script);
  log.push_back(L"script " + script);
}

void FakeView::CapturePng(std::function<void(std::vector<unsigned char>)> done) {
  // The bytes are copied at the time of the call, so changing captureResult afterwards affects
  // only later captures. The work holds nothing of the view and may run after it is gone.
  host.post_([done = std::move(done), bytes = captureResult] { done(bytes); });
}

void FakeView::Reparent(ExternalWindow* window) {
  parent = window;
  ++reparents;
}

EnvironmentStart FakeHost::CreateEnvironment(
    RequestResolver resolver, std::function<void(std::shared_ptr<Environment>)> done) {
  // These two early returns drop `done` without running it; a completion follows only when the
  // answer is Pending.
  if (missingLoader) return EnvironmentStart::LoaderMissing;
  if (refuseEnvironment) return EnvironmentStart::Failed;
  auto env = std::make_shared<FakeEnvironment>(std::move(resolver));
  environments.push_back(env);
  // The flag is read now, not when the work runs. A failing environment is still recorded, but
  // `done` receives null.
  const bool fail = failEnvironment;
  post_([env, fail, done = std::move(done)] { done(fail ? nullptr : env); });
  return EnvironmentStart::Pending;
}

bool FakeHost::CreateView(const std::shared_ptr<Environment>&, toolkit::MainFrame&,
                          toolkit::Rect bounds, ViewEvents& events,
                          std::function<void(std::unique_ptr<View>)> done) {
  ++viewRequests;
  const bool fail = failView;
  // The view is built when the work runs, so `views` grows on the pump while viewRequests has
  // already counted the call. The host and `events` are held by reference and must still exist
  // then.
  post_([this, bounds, &events, fail, done = std::move(done)] {
    if (fail) {
      done(nullptr);
    } else {
      done(std::make_unique<FakeView>(*this, events, bounds));
    }
  });
  return true;
}

std::unique_ptr<ExternalWindow> FakeHost::CreateExternalWindow(toolkit::MainFrame&) {
  // The caller owns the window; the host's plain pointer is good only while the caller keeps it.
  auto window = std::make_unique<FakeExternalWindow>();
  externalWindows.push_back(window.get());
  return window;
}

std::unique_ptr<RemotePad> FakeHost::CreateRemotePad(toolkit::MainFrame&, PadEvents& events) {
  auto created = std::make_unique<FakeRemotePad>(events);
  pad = created.get();
  return created;
}

}  // namespace quorvel::browser::fake
