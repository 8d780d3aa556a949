/*
 * Computes a SHA digest of several pieces fed in order through the Windows CNG (bcrypt) API, as if
 * they were one string. A provider is opened for the algorithm, a hash object created, each piece
 * hashed, the result finished into a buffer of DigestSize bytes, and both handles released; any
 * failure gives an empty string.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>

#include "platform/Digest.h"

namespace pw {
namespace {

const wchar_t* AlgorithmName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kSha1:
      return BCRYPT_SHA1_ALGORITHM;
    case DigestAlgorithm::kSha256:
      return BCRYPT_SHA256_ALGORITHM;
    case DigestAlgorithm::kSha384:
      return BCRYPT_SHA384_ALGORITHM;
    case DigestAlgorithm::kSha512:
      return BCRYPT_SHA512_ALGORITHM;
  }
  // Reached only for a value outside the four cases, which then gets SHA-256.
  return BCRYPT_SHA256_ALGORITHM;
}

}  // namespace

std::string DigestOf(DigestAlgorithm algorithm, const std::vector<std::string_view>& pieces) {
  std::string out(DigestSize(algorithm), '\0');
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, AlgorithmName(algorithm), nullptr, 0) != 0) {
    return {};
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  for (const std::string_view piece : pieces) {
    // BCryptHashData takes at most 4 GiB a call; a piece is fed in parts.
    std::size_t done = 0;
    while (ok && done < piece.size()) {
      // Parts are at most 1 GiB, so a 2.5 GiB piece goes as 1, 1 and 0.5 GiB; once a call fails,
      // ok stays false and the remaining pieces are skipped.
      const ULONG part = static_cast<ULONG>(std::min<std::size_t>(piece.size() - done, 1U << 30));
      ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data() + done)),
                          part, 0) == 0;
      done += part;
    }
  }
  ok = ok && BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()),
                              static_cast<ULONG>(out.size()), 0) == 0;
  if (hash != nullptr) {
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(provider, 0);
  return ok ? out : std::string();
}

}  // namespace pw
