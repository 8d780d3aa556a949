#pragma once
// The shared little-endian coder for the SMB2, NTLMSSP and SPNEGO codecs, and what they add to
// it: names in UTF-16LE, and secrets wiped before their memory is given back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/LittleEndian.h"

namespace pw::smb2 {

using pw::ByteReader;
using pw::Bytes;
using pw::ByteView;
using pw::ByteWriter;

// UTF-16LE bytes of a UTF-16 string, as every name on the wire is sent.
inline Bytes Utf16Bytes(std::u16string_view text) {
  Bytes out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// Overwrites secrets before their memory is given back.
inline void Wipe(void* data, std::size_t size) {
  volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
  while (size-- > 0) *p++ = 0;
}
template <typename Container>
void Wipe(Container& c) {
  if (!c.empty()) Wipe(c.data(), c.size() * sizeof(c[0]));
}

}  // namespace pw::smb2
