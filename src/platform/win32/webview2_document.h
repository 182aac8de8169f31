#pragma once
// A decorated top-level window that shows one local page (the help) in a WebView2 view of its
// own, made in an environment the viewer already started. Scripts, developer tools and context
// menus are off; navigations to anything but that page's file are refused and no page opens
// windows.
#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorvel::browser {

class DocumentWindow {
 public:
  // An owned window of `owner` (it stays above it and goes with it); nullptr when the window or
  // the request for its view fails at once. `failed` runs when the view could not be made after
  // all; the window is destroyed before it runs.
  static std::unique_ptr<DocumentWindow> Create(ICoreWebView2Environment* environment, HWND owner,
                                                std::function<void()> failed);
  ~DocumentWindow();
  DocumentWindow(const DocumentWindow&) = delete;
  DocumentWindow& operator=(const DocumentWindow&) = delete;

  // False once the user closed the window (or the view failed).
  bool IsOpen() const;
  // Titles the window, shows `page` (now, or once the view is ready) and brings it to the front.
  void Show(const std::filesystem::path& page, const std::wstring& title);

 private:
  struct State;
  explicit DocumentWindow(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::browser
