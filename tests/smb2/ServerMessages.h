#pragma once
// Bodies of server messages, as the codec, NTLM and connection tests build them: each field
// given, so a test can also make them wrong.
#include <cstdint>

#include "platform/smb2/Smb2Codec.h"

namespace pw::smb2::test {

// A refusal the client has no use of its own for.
inline constexpr std::uint32_t kStatusNotSupported = 0xC00000BB;

// An IOCTL response carrying data at offset (from the header's start) with count bytes.
inline Bytes IoctlBody(std::uint32_t offset, std::uint32_t count, const Bytes& data,
                       std::uint32_t code = kFsctlPipeTransceive) {
  ByteWriter w;
  w.U16(49);
  w.U16(0);
  w.U32(code);
  w.Zeros(16);  // file id
  w.U32(0);     // input offset
  w.U32(0);     // input count
  w.U32(offset);
  w.U32(count);
  w.U32(0);
  w.U32(0);
  w.Append(data);
  return std::move(w.Data());
}

// A READ response carrying data at offset with length bytes.
inline Bytes ReadBody(std::uint8_t offset, std::uint32_t length, const Bytes& data) {
  ByteWriter w;
  w.U16(17);
  w.U8(offset);
  w.U8(0);
  w.U32(length);
  w.U32(0);
  w.U32(0);
  w.Append(data);
  return std::move(w.Data());
}

// An NTLMSSP CHALLENGE message with the server's flags, challenge and target information.
inline Bytes NtlmChallenge(std::uint32_t flags, ByteView serverChallenge, const Bytes& targetInfo) {
  ByteWriter w;
  w.Append(Bytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 0});
  w.U32(2);
  w.U16(0);  // target name: none
  w.U16(0);
  w.U32(56);
  w.U32(flags);
  w.Append(Bytes(serverChallenge.begin(), serverChallenge.end()));
  w.Zeros(8);
  w.U16(static_cast<std::uint16_t>(targetInfo.size()));
  w.U16(static_cast<std::uint16_t>(targetInfo.size()));
  w.U32(56);
  w.Zeros(8);  // version
  w.Append(targetInfo);
  return std::move(w.Data());
}

}  // namespace pw::smb2::test
