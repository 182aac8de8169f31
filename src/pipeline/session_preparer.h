#pragma once
// Makes the inference session of a chosen model in the background, so that the first conversion
// with it finds the session ready. One worker, one request at a time: a request made while
// another waits replaces it, and one made while a session is being created runs after it (the
// session cache holds one session at a time, so two heavy sessions never exist at once).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvel {

class SessionPreparer {
 public:
  // prepare(model, provider) makes the session or throws a std::exception whose text is the
  // reason; by default PrepareInferenceSession.
  using PrepareFunction = std::function<void(const std::wstring&, std::int32_t)>;
  // On the worker thread when a request has been handled: its ticket, success, the error text.
  using DoneFunction = std::function<void(std::uint64_t, bool, const std::wstring&)>;

  explicit SessionPreparer(PrepareFunction prepare = {});
  // Drops a waiting request and waits for a creation under way.
  ~SessionPreparer();
  SessionPreparer(const SessionPreparer&) = delete;
  SessionPreparer& operator=(const SessionPreparer&) = delete;

  // Queues the preparation and returns its ticket (increasing from 1). done is called once,
  // unless a later request replaces this one before it starts, or the preparer ends first.
  std::uint64_t Prepare(const std::wstring& modelPath, std::int32_t provider, DoneFunction done);

 private:
  struct Request {
    std::uint64_t ticket;
    std::wstring modelPath;
    std::int32_t provider;
    DoneFunction done;
  };
  void Work();

  PrepareFunction prepare_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Request> waiting_;
  std::uint64_t lastTicket_ = 0;
  bool ending_ = false;
  std::thread worker_;  // started by the first request
};

}  // namespace quorvel
