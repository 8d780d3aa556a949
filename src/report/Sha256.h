#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pw {

// SHA-256 of a text, for the page's Content-Security-Policy hashes; the Windows build has no
// crypto library, and the page needs nothing more.
std::array<std::uint8_t, 32> Sha256(std::string_view data);
std::string Base64(const std::uint8_t* data, std::size_t size);

}  // namespace pw
