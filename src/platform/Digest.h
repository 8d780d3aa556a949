#pragma once
// Message digests from the system's crypto library (nettle on Linux, BCrypt on Windows): one
// SHA-256 for the report page's hashes and for module files, and the algorithms a code signature
// may name for its file digest.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

using Sha256Digest = std::array<std::uint8_t, 32>;

enum class DigestAlgorithm : std::uint8_t { kSha1, kSha256, kSha384, kSha512 };

Sha256Digest Sha256(std::string_view data);
// The digest of the pieces one after the other, as if they were one text (a file with holes
// left out); the raw digest bytes.
std::string DigestOf(DigestAlgorithm algorithm, const std::vector<std::string_view>& pieces);
std::size_t DigestSize(DigestAlgorithm algorithm);

std::string LowerHex(const std::uint8_t* data, std::size_t size);
std::string LowerHex(std::string_view bytes);
std::string Base64(const std::uint8_t* data, std::size_t size);

}  // namespace pw
