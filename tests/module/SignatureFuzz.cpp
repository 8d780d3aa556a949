// libFuzzer target: the signature reader past the file digest. Input: a 4-byte little-endian
// length, that many bytes of PKCS #7 SignedData, then the bytes the signed digest covers. Seeds
// made from signed DLLs (make_fuzz_seeds.py) match, so mutations reach the signed attributes,
// the certificates and the timestamps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "module/Authenticode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() < 4) return 0;
  const std::size_t length =
      data[0] | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16 | std::size_t{data[3]} << 24;
  if (length > bytes.size() - 4) return 0;
  pw::SignedImage image;
  image.signedData = bytes.substr(4, length);
  image.digested = {bytes.substr(4 + length)};
  pw::VerifySignedData(image, nullptr);
  return 0;
}
