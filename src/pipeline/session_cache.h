#pragma once
// The one ONNX Runtime session kept between conversions. Loading and optimising a model of the
// real model's size takes seconds, so the session made for one conversion serves the next ones
// as long as they use the same model file (same path, size and modification time), the same
// provider and the same session options. Only one session is held at a time: a conversion with
// another key releases the held session before it makes its own.
#include <onnxruntime_c_api.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel {

// What a session was made from.
struct SessionKey {
  std::filesystem::path modelPath;  // absolute
  bool fileKnown = false;           // size and time could be read; an unknown file never matches
  std::uintmax_t fileSize = 0;
  std::filesystem::file_time_type modified{};
  int32_t provider = 0;  // kProviderCuda or kProviderCpu
  std::string options;   // the session options that shape the session, in words

  bool Matches(const SessionKey& other) const;
};

// The key of the model file as it is on disk now, for the provider and options given.
SessionKey DescribeSession(const std::filesystem::path& modelPath, int32_t provider,
                           std::string options);

using SessionHandle = std::unique_ptr<OrtSession, void (*)(OrtSession*)>;

class SessionCache {
 public:
  // The session of one inference; the cache is locked while it exists, so a session is never
  // replaced or released while it runs.
  class Lease {
   public:
    OrtSession* get() const { return session_; }

   private:
    friend class SessionCache;
    Lease(std::unique_lock<std::mutex> lock, OrtSession* session)
        : lock_(std::move(lock)), session_(session) {}
    std::unique_lock<std::mutex> lock_;
    OrtSession* session_;
  };

  SessionCache() = default;
  SessionCache(const SessionCache&) = delete;
  SessionCache& operator=(const SessionCache&) = delete;
  ~SessionCache();

  // The held session if its key matches; otherwise the held session (if any) is released and
  // create() makes the new one. If create throws, the cache holds nothing and the exception
  // passes on. Waits while another lease is out.
  Lease Acquire(const SessionKey& key, const std::function<SessionHandle()>& create);

  // Releases the held session (after a running inference has finished).
  void Clear();

  bool Holds() const;
  // The model file of the held session; empty when none is held.
  std::filesystem::path HeldModelPath() const;
  // Sessions made since the cache was created.
  std::uint64_t Creations() const;

 private:
  mutable std::mutex mutex_;
  SessionKey key_;
  SessionHandle session_{nullptr, nullptr};
  std::uint64_t creations_ = 0;
};

// The cache RunInference uses (defined beside the ONNX Runtime environment, which it makes
// first, so that at exit the session is released before the environment).
SessionCache& SharedSessionCache();

}  // namespace quorvel
