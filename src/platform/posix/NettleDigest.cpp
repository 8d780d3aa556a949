/*
 * Computes a SHA-1 or SHA-2 digest of several pieces as if they were one string, through Nettle's
 * incremental context functions. Run is instantiated per algorithm with its context type and
 * functions, and writes the raw digest into a string of DigestSize's length.
 */
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include "platform/Digest.h"

namespace pw {
namespace {

template <typename Context, auto Init, auto Update, auto Digest>
std::string Run(std::size_t size, const std::vector<std::string_view>& pieces) {
  Context context;
  Init(&context);
  for (const std::string_view piece : pieces) {
    Update(&context, piece.size(), reinterpret_cast<const std::uint8_t*>(piece.data()));
  }
  std::string out(size, '\0');
  Digest(&context, size, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

}  // namespace

std::string DigestOf(DigestAlgorithm algorithm, const std::vector<std::string_view>& pieces) {
  const std::size_t size = DigestSize(algorithm);
  switch (algorithm) {
    case DigestAlgorithm::kSha1:
      return Run<sha1_ctx, sha1_init, sha1_update, sha1_digest>(size, pieces);
    case DigestAlgorithm::kSha256:
      return Run<sha256_ctx, sha256_init, sha256_update, sha256_digest>(size, pieces);
    case DigestAlgorithm::kSha384:
      // Nettle's SHA-384 uses the SHA-512 update function.
      return Run<sha384_ctx, sha384_init, sha512_update, sha384_digest>(size, pieces);
    case DigestAlgorithm::kSha512:
      return Run<sha512_ctx, sha512_init, sha512_update, sha512_digest>(size, pieces);
  }
  return {};
}

}  // namespace pw
