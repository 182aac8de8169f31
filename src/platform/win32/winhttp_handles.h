#pragma once
// WinHTTP handles that close themselves, shared by this backend's transfers.
#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <memory>

namespace quorvel {

struct InternetCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
// A session or connection handle.
using Internet = std::unique_ptr<void, InternetCloser>;

// A request handle, closed exactly once: by whichever thread closes it first (to end a call
// that waits on it) or at the end.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  ~RequestHandle() { Close(); }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  HINTERNET get() const { return handle_.load(); }
  void Set(HINTERNET handle) { handle_.store(handle); }
  void Close() {
    if (HINTERNET h = handle_.exchange(nullptr)) WinHttpCloseHandle(h);
  }

 private:
  std::atomic<HINTERNET> handle_;
};

}  // namespace quorvel
