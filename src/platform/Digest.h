#pragma once
// Message digests from the system's crypto library (nettle on Linux, BCrypt on Windows): one
// SHA-256 for the report page's hashes and for module files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pw {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
std::string LowerHex(const std::uint8_t* data, std::size_t size);
std::string Base64(const std::uint8_t* data, std::size_t size);

}  // namespace pw
