#pragma once
// DCE/RPC connection-oriented PDUs: the common header, BIND and its answer, REQUEST fragments and
// the reassembly of RESPONSE fragments. Pure byte-buffer code without I/O, so that every decoder
// can be tested and fuzzed on its own. Everything a peer sends is bounds-checked: a malformed
// buffer gives a result code, never a read outside the buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/LittleEndian.h"
#include "platform/ResultCodes.h"

namespace pw::rpc {

using pw::Bytes;
using pw::ByteView;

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

// An interface's identifier and version in their wire form (the UUID's first three fields
// little-endian, then the major and minor version).
using SyntaxId = std::array<std::uint8_t, 20>;

// BIND for one interface with the NDR transfer syntax.
Bytes EncodeBind(std::uint32_t callId, const SyntaxId& interface);
// BIND_ACK (or BIND_NAK) as a whole PDU; on success *maxXmit is what the server accepts. A
// BIND_NAK gives kRpcServerTooBusy for congestion or a limit, kRpcProtocolError for a version
// it does not speak, and kRpcUnknownIf for any other reason, as does an acceptance that refuses
// the interface: what a refused interface means is for the caller, who knows which one it is.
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

// NDR's conformant varying array of UTF-16 units, as both interfaces' strings carry it:
// {max, offset, actual}, the units, padded to 4. Written with its terminating zero.
void WriteVaryingUtf16(ByteWriter& w, const std::u16string& text);
// Reads one (actual units, zero included if sent) with offset + actual inside max; *offset,
// when given, receives the offset. False when it does not fit the stub.
bool ReadVaryingUtf16(ByteReader& r, std::u16string* text, std::uint32_t* offset = nullptr);

}  // namespace pw::rpc
