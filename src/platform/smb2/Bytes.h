#pragma once
// The shared little-endian coder for the SMB2, NTLMSSP and SPNEGO codecs, and what they add to
// it: names in UTF-16LE, and secrets wiped before their memory is given back (platform/Secret.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/LittleEndian.h"
#include "platform/Secret.h"

namespace pw::smb2 {

using pw::ByteReader;
using pw::Bytes;
using pw::ByteView;
using pw::ByteWriter;
using pw::Wipe;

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

}  // namespace pw::smb2
