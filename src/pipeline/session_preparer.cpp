/*
 * Hands requests to a single worker thread through waiting_, a one-place slot guarded by mutex_.
 * Prepare fills the slot and wakes the worker; Work empties it, then runs prepare_ and done with
 * the lock released, so Prepare need not wait for a creation under way.
 */
#include "pipeline/session_preparer.h"

#include <exception>
#include <new>
#include <utility>

#include "pipeline/inference.h"
#include "platform/text.h"

namespace quorvel {

SessionPreparer::SessionPreparer(PrepareFunction prepare)
    : prepare_(prepare ? std::move(prepare) : PrepareFunction(PrepareInferenceSession)) {}

SessionPreparer::~SessionPreparer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    waiting_.reset();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::uint64_t SessionPreparer::Prepare(const std::wstring& modelPath, std::int32_t provider,
                                       DoneFunction done) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = ++lastTicket_;
    waiting_ = Request{ticket, modelPath, provider, std::move(done)};
    // Checked under the lock, so that concurrent first calls start one thread only.
    if (!worker_.joinable()) worker_ = std::thread(&SessionPreparer::Work, this);
  }
  wake_.notify_all();
  // done may already have run on the worker by the time the caller receives this ticket.
  return ticket;
}

void SessionPreparer::Work() {
  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || waiting_.has_value(); });
      if (ending_) return;
      request = std::move(*waiting_);
      waiting_.reset();
    }
    bool ok = true;
    std::wstring message;
    try {
      prepare_(request.modelPath, request.provider);
    } catch (const std::bad_alloc&) {
      ok = false;
      message = L"bad allocation";  // as the conversion job says it
    } catch (const std::exception& e) {
      ok = false;
      message = WideFromUtf8(e.what());
    } catch (...) {
      ok = false;
      message = L"Unknown error during inference.";
    }
    // An exception leaving the thread function would end the program, so one thrown by done is
    // dropped.
    try {
      if (request.done) request.done(request.ticket, ok, message);
    } catch (...) {
    }
  }
}

}  // namespace quorvel
