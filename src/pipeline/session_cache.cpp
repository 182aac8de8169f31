#include "pipeline/session_cache.h"

#include <system_error>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel {
namespace {

// Releases a session and hands the freed memory back to the system: the weights of a large
// model are many blocks below the C library's mapping threshold, which it would otherwise keep.
void ReleaseSession(SessionHandle& session) {
  if (!session) return;
  session.reset();
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

bool SessionKey::Matches(const SessionKey& other) const {
  return fileKnown && other.fileKnown && modelPath == other.modelPath &&
         fileSize == other.fileSize && modified == other.modified &&
         provider == other.provider && options == other.options;
}

SessionKey DescribeSession(const std::filesystem::path& modelPath, int32_t provider,
                           std::string options) {
  SessionKey key;
  std::error_code error;
  key.modelPath = std::filesystem::absolute(modelPath, error);
  if (error) key.modelPath = modelPath;
  key.provider = provider;
  key.options = std::move(options);
  std::error_code sizeError, timeError;
  key.fileSize = std::filesystem::file_size(key.modelPath, sizeError);
  key.modified = std::filesystem::last_write_time(key.modelPath, timeError);
  key.fileKnown = !sizeError && !timeError;
  return key;
}

SessionCache::~SessionCache() {
  // Every conversion has ended by now: their owners wait for their workers.
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseSession(session_);
}

SessionCache::Lease SessionCache::Acquire(const SessionKey& key,
                                          const std::function<SessionHandle()>& create) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!session_ || !key_.Matches(key)) {
    // The old session goes first: two sessions of a heavy model would not fit side by side.
    ReleaseSession(session_);
    key_ = SessionKey();
    SessionHandle made = create();
    ++creations_;
    key_ = key;
    session_ = std::move(made);
  }
  return Lease(std::move(lock), session_.get());
}

void SessionCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseSession(session_);
  key_ = SessionKey();
}

bool SessionCache::Holds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_ != nullptr;
}

std::filesystem::path SessionCache::HeldModelPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_ ? key_.modelPath : std::filesystem::path();
}

std::uint64_t SessionCache::Creations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return creations_;
}

}  // namespace quorvel
