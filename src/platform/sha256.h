#pragma once
// SHA-256 of a stream of bytes, fed piece by piece (the platform's crypto library: OpenSSL's
// libcrypto on Linux, BCrypt on Windows).
#include <cstddef>
#include <memory>
#include <string>

namespace quorvel {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything fed so far as 64 lower-case hex digits; empty if the library
  // failed. Ends the hash: Update must not be called afterwards.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel
