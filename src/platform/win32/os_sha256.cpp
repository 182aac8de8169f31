// SHA-256 through BCrypt (CNG).
#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "platform/sha256.h"

namespace quorvel {

// The flag ok gates every step: once opening, creating or hashing fails, Update does nothing and
// HexDigest returns an empty string.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  State() {
    ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM,
                                                    nullptr, 0)) &&
         BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  }
  ~State() {
    // The hash goes before the provider it was made from; either is null if its step in the
    // constructor failed.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  // BCryptHashData takes at most 4 GiB at a time.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (state_->ok && size > 0) {
    // For example, 2.5 GiB is hashed as pieces of 1, 1 and 0.5 GiB.
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    state_->ok = BCRYPT_SUCCESS(
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0));
    bytes += piece;
    size -= piece;
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[32];
  if (!state_->ok || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
    return {};
  }
  // A finished hash object takes no more data, so the digest can be had once: a second call
  // returns an empty string.
  state_->ok = false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // High four bits first: 0xA7 becomes "a7", so 32 bytes give 64 characters.
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace quorvel
