/*
 * Turns digests into the forms callers use. Sha256 copies the first 32 raw bytes from DigestOf
 * into a fixed array, DigestSize gives each algorithm's output length, and LowerHex and Base64
 * encode bytes as text.
 */
#include "platform/Digest.h"

namespace pw {

Sha256Digest Sha256(std::string_view data) {
  const std::string raw = DigestOf(DigestAlgorithm::kSha256, {data});
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(raw[i]);
  }
  return digest;
}

std::size_t DigestSize(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kSha1:
      return 20;
    case DigestAlgorithm::kSha256:
      return 32;
    case DigestAlgorithm::kSha384:
      return 48;
    case DigestAlgorithm::kSha512:
      return 64;
  }
  // This is reached only for a value outside the four enumerators.
  return 0;
}

std::string LowerHex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so the byte 0x4D becomes "4d".
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0f];
  }
  return text;
}

std::string LowerHex(std::string_view bytes) {
  return LowerHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string Base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  // Each group of three bytes gives four characters, and a short last group is padded with '='.
  // For the one byte 0x4D, group is 0x4D0000, the indices are 19 and 16, and the text is "TQ==".
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) |
                                (left > 1 ? std::uint32_t{data[i + 1]} << 8 : 0U) |
                                (left > 2 ? std::uint32_t{data[i + 2]} : 0U);
    text += kAlphabet[(group >> 18) & 0x3f];
    text += kAlphabet[(group >> 12) & 0x3f];
    text += left > 1 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    text += left > 2 ? kAlphabet[group & 0x3f] : '=';
  }
  return text;
}

}  // namespace pw
