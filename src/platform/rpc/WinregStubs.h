#pragma once
// The NDR stubs of the winreg calls the registry walk makes: requests encoded, answers decoded
// and bounds-checked. Pure byte-buffer code without I/O.
#include <array>
#include <cstdint>
#include <string>

#include "platform/rpc/RpcPdu.h"

namespace pw::rpc {

// winreg 338CD001-2244-31F1-AAAA-900038001003, version 1.0.
inline constexpr SyntaxId kWinregInterface = {0x01, 0xd0, 0x8c, 0x33, 0x44, 0x22, 0xf1,
                                              0x31, 0xaa, 0xaa, 0x90, 0x00, 0x38, 0x00,
                                              0x10, 0x03, 0x01, 0x00, 0x00, 0x00};

// winreg opnums.
inline constexpr std::uint16_t kOpOpenHklm = 2;
inline constexpr std::uint16_t kOpOpenUsers = 4;  // HKEY_USERS, with OpenLocalMachine's stub
inline constexpr std::uint16_t kOpCloseKey = 5;
inline constexpr std::uint16_t kOpEnumKey = 9;
inline constexpr std::uint16_t kOpOpenKey = 15;
inline constexpr std::uint16_t kOpQueryInfoKey = 16;
inline constexpr std::uint16_t kOpQueryValue = 17;

inline constexpr std::uint32_t kMaximumAllowed = 0x02000000;

using PolicyHandle = std::array<std::uint8_t, 20>;

Bytes EncodeOpenHklm(std::uint32_t access);
Bytes EncodeOpenKey(const PolicyHandle& parent, const std::u16string& name, std::uint32_t options,
                    std::uint32_t access);
Bytes EncodeEnumKey(const PolicyHandle& key, std::uint32_t index);
Bytes EncodeCloseKey(const PolicyHandle& key);
// BaseRegQueryInfoKey, with room for a class name of any length a key may have.
Bytes EncodeQueryInfoKey(const PolicyHandle& key);
// BaseRegQueryValue with room for bufferBytes of data; the empty name is the default value.
Bytes EncodeQueryValue(const PolicyHandle& key, const std::u16string& name,
                       std::uint32_t bufferBytes);

// What BaseRegQueryValue answered: the type and data on success; with ERROR_MORE_DATA the
// size the value needs (and the type when the peer gave it).
struct QueryValueAnswer {
  std::uint32_t type = 0;
  Bytes data;
  std::uint32_t size = 0;
};

// Responses: the call's WERROR as the result, or kRpcProtocolError when the stub is not laid out
// as the call's answer (bytes missing or left over, a count past the end): no status is taken
// from such a stub.
Result DecodeHandleResponse(ByteView stub, PolicyHandle* handle);  // OpenHKLM, OpenKey
Result DecodeEnumKeyResponse(ByteView stub, std::u16string* name);
Result DecodeCloseKeyResponse(ByteView stub);
// The key's numbers of subkeys and values.
Result DecodeQueryInfoKeyResponse(ByteView stub, std::uint32_t* subKeys, std::uint32_t* values);
// A stub whose layout does not match (missing or extra bytes, a count past the end, more data
// than bufferBytes, a length beyond the size) gives kRpcProtocolError, whatever status it ends
// with; otherwise the call's WERROR.
Result DecodeQueryValueResponse(ByteView stub, std::uint32_t bufferBytes, QueryValueAnswer* answer);

}  // namespace pw::rpc
