#pragma once
// DCE/RPC connection-oriented PDUs and the NDR stubs of the four winreg calls the registry walk
// makes. Pure byte-buffer code without I/O, so that every decoder can be tested and fuzzed on
// its own. Everything a peer sends is bounds-checked: a malformed buffer gives a result code,
// never a read outside the buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ResultCodes.h"

namespace pw::rpc {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint16_t kMaxFragment = 4280;  // what we offer and accept per fragment
// A response larger than this is refused: the calls we make answer with a few hundred bytes.
inline constexpr std::size_t kMaxResponseStub = 256 * 1024;
inline constexpr std::size_t kMaxResponseFragments = 256;

enum PduType : std::uint8_t {
  kRequest = 0,
  kResponse = 2,
  kFault = 3,
  kBind = 11,
  kBindAck = 12,
  kBindNak = 13,
};
inline constexpr std::uint8_t kFirstFrag = 0x01;
inline constexpr std::uint8_t kLastFrag = 0x02;

struct PduHeader {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint16_t fragLength = 0;
  std::uint32_t callId = 0;
};

// Checks the 16-byte common header: version 5.0, little-endian integers, no authentication
// trailer, and a fragment length between the header size and kMaxFragment.
Result ParseHeader(ByteView header, PduHeader* out);

// BIND for the winreg interface with the NDR transfer syntax.
Bytes EncodeBind(std::uint32_t callId);
// BIND_ACK (or BIND_NAK) as a whole PDU; on success *maxXmit is what the server accepts. A
// BIND_NAK gives kRpcServerTooBusy for congestion or a limit, kRpcProtocolError for a version
// it does not speak, and kPwRemoteRegistryUnavailable for any other reason.
Result ParseBindAck(ByteView pdu, std::uint32_t callId, std::uint16_t* maxXmit);

// REQUEST fragments for one call, each at most maxXmit bytes long.
std::vector<Bytes> EncodeRequest(std::uint32_t callId, std::uint16_t opnum, ByteView stub,
                                 std::uint16_t maxXmit);

// Collects the RESPONSE fragments of one call into its stub.
class ResponseAssembler {
 public:
  explicit ResponseAssembler(std::uint32_t callId) : m_callId(callId) {}
  enum class State { NeedMore, Done, Failed };
  // pdu: one whole fragment (header included). After Failed, Error() tells why.
  State Add(ByteView pdu);
  const Bytes& Stub() const { return m_stub; }
  Result Error() const { return m_error; }

 private:
  State Fail(Result code);
  std::uint32_t m_callId;
  bool m_started = false;
  std::size_t m_fragments = 0;
  Bytes m_stub;
  Result m_error = kErrorSuccess;
};

// The result code a FAULT status stands for.
Result MapFaultStatus(std::uint32_t status);

// winreg opnums.
inline constexpr std::uint16_t kOpOpenHklm = 2;
inline constexpr std::uint16_t kOpCloseKey = 5;
inline constexpr std::uint16_t kOpEnumKey = 9;
inline constexpr std::uint16_t kOpOpenKey = 15;
inline constexpr std::uint16_t kOpQueryValue = 17;

inline constexpr std::uint32_t kMaximumAllowed = 0x02000000;

using PolicyHandle = std::array<std::uint8_t, 20>;

Bytes EncodeOpenHklm(std::uint32_t access);
Bytes EncodeOpenKey(const PolicyHandle& parent, const std::u16string& name, std::uint32_t options,
                    std::uint32_t access);
Bytes EncodeEnumKey(const PolicyHandle& key, std::uint32_t index);
Bytes EncodeCloseKey(const PolicyHandle& key);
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
// A stub whose layout does not match (missing or extra bytes, a count past the end, more data
// than bufferBytes, a length beyond the size) gives kRpcProtocolError, whatever status it ends
// with; otherwise the call's WERROR.
Result DecodeQueryValueResponse(ByteView stub, std::uint32_t bufferBytes, QueryValueAnswer* answer);

}  // namespace pw::rpc
