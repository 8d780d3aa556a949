#include "platform/rpc/RpcPdu.h"

#include <algorithm>

namespace pw::rpc {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kVersionMinor = 0;
constexpr std::uint8_t kLittleEndianAscii = 0x10;
constexpr std::size_t kRequestHeaderSize = kHeaderSize + 8;
constexpr std::size_t kResponseHeaderSize = kHeaderSize + 8;
constexpr std::uint16_t kMinFragment = 1432;  // the smallest fragment a peer may insist on

// NDR 8A885D04-1CEB-11C9-9FE8-08002B104860, version 2.
constexpr SyntaxId kNdrSyntax = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8,
                                 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60, 0x02, 0x00, 0x00, 0x00};

void WriteHeader(ByteWriter& w, PduType type, std::uint8_t flags, std::uint32_t callId) {
  w.U8(kVersion);
  w.U8(kVersionMinor);
  w.U8(type);
  w.U8(flags);
  w.U8(kLittleEndianAscii);
  w.U8(0);
  w.U8(0);
  w.U8(0);
  w.U16(0);  // frag_length, patched when the PDU is complete
  w.U16(0);  // auth_length
  w.U32(callId);
}

}  // namespace

Result ParseHeader(ByteView header, PduHeader* out) {
  if (header.size() < kHeaderSize) return kRpcProtocolError;
  ByteReader r(header);
  std::uint8_t version = r.U8();
  std::uint8_t minor = r.U8();
  out->type = r.U8();
  out->flags = r.U8();
  std::uint8_t drep0 = r.U8();
  r.Skip(3);
  out->fragLength = r.U16();
  std::uint16_t authLength = r.U16();
  out->callId = r.U32();
  if (version != kVersion || minor != kVersionMinor) return kRpcProtocolError;
  // Integers in big-endian order or characters in EBCDIC are legal but never sent to a client
  // that asked in little-endian ASCII; refusing them keeps one decoder.
  if (drep0 != kLittleEndianAscii) return kRpcProtocolError;
  if (authLength != 0) return kRpcProtocolError;
  if (out->fragLength < kHeaderSize || out->fragLength > kMaxFragment) return kRpcProtocolError;
  return kErrorSuccess;
}

Bytes EncodeBind(std::uint32_t callId, const SyntaxId& interface) {
  ByteWriter w;
  WriteHeader(w, kBind, kFirstFrag | kLastFrag, callId);
  w.U16(kMaxFragment);  // max_xmit_frag
  w.U16(kMaxFragment);  // max_recv_frag
  w.U32(0);             // assoc_group_id
  w.U8(1);              // one presentation context
  w.U8(0);
  w.U16(0);
  w.U16(0);  // context id
  w.U8(1);   // one transfer syntax
  w.U8(0);
  w.Append(interface);
  w.Append(kNdrSyntax);
  w.PutU16At(8, static_cast<std::uint16_t>(w.Size()));
  return w.Take();
}

Result ParseBindAck(ByteView pdu, std::uint32_t callId, std::uint16_t* maxXmit) {
  PduHeader header;
  if (Result r = ParseHeader(pdu, &header); r != kErrorSuccess) return r;
  if (header.fragLength != pdu.size() || header.callId != callId) return kRpcProtocolError;
  if (header.type == kBindNak) {
    ByteReader r(pdu, kHeaderSize);
    std::uint16_t reason = r.U16();  // provider_reject_reason; the versions that follow are unused
    if (!r.Ok()) return kRpcProtocolError;
    switch (reason) {
      case 1:  // temporary congestion
      case 2:  // local limit exceeded
        return kRpcServerTooBusy;
      case 4:  // protocol version not supported
        return kRpcProtocolError;
      default:  // not specified, or the endpoint cannot serve the interface
        return kRpcUnknownIf;
    }
  }
  if (header.type == kFault) return kRpcCallFailed;
  if (header.type != kBindAck) return kRpcProtocolError;
  ByteReader r(pdu, kHeaderSize);
  r.U16();  // the server's max_xmit_frag: limits what it sends, checked per fragment
  std::uint16_t serverRecv = r.U16();
  r.U32();  // assoc_group_id
  std::uint16_t addressLength = r.U16();
  r.Skip(addressLength);
  r.Align(4);
  std::uint8_t results = r.U8();
  r.Skip(3);
  std::uint16_t result = r.U16();
  std::uint16_t reason = r.U16();
  r.Skip(20);  // the transfer syntax it chose
  if (!r.Ok() || results < 1) return kRpcProtocolError;
  if (result != 0) {
    // reason 1: the abstract syntax is not served there.
    return reason == 1 || result == 2 ? kRpcUnknownIf : kRpcCallFailed;
  }
  if (serverRecv < kMinFragment) return kRpcProtocolError;
  *maxXmit = std::min(serverRecv, kMaxFragment);
  return kErrorSuccess;
}

std::vector<Bytes> EncodeRequest(std::uint32_t callId, std::uint16_t opnum, ByteView stub,
                                 std::uint16_t maxXmit) {
  std::vector<Bytes> fragments;
  const std::size_t room = std::max<std::size_t>(maxXmit, kMinFragment) - kRequestHeaderSize;
  std::size_t done = 0;
  do {
    std::size_t part = std::min(room, stub.size() - done);
    std::uint8_t flags = 0;
    if (done == 0) flags |= kFirstFrag;
    if (done + part == stub.size()) flags |= kLastFrag;
    ByteWriter w;
    WriteHeader(w, kRequest, flags, callId);
    w.U32(static_cast<std::uint32_t>(stub.size() - done));  // alloc_hint: what remains
    w.U16(0);                                               // context id
    w.U16(opnum);
    w.Append(stub.subspan(done, part));
    w.PutU16At(8, static_cast<std::uint16_t>(w.Size()));
    fragments.push_back(w.Take());
    done += part;
  } while (done < stub.size());
  return fragments;
}

ResponseAssembler::State ResponseAssembler::Fail(Result code) {
  m_error = code;
  m_stub.clear();
  return State::Failed;
}

ResponseAssembler::State ResponseAssembler::Add(ByteView pdu) {
  if (m_error != kErrorSuccess) return State::Failed;
  PduHeader header;
  if (Result r = ParseHeader(pdu, &header); r != kErrorSuccess) return Fail(r);
  if (header.fragLength != pdu.size()) return Fail(kRpcProtocolError);
  if (header.callId != m_callId) return Fail(kRpcProtocolError);
  if (header.type == kFault) {
    ByteReader r(pdu, kHeaderSize + 8);
    std::uint32_t status = r.U32();
    return Fail(r.Ok() ? MapFaultStatus(status) : kRpcProtocolError);
  }
  if (header.type != kResponse) return Fail(kRpcProtocolError);
  if (pdu.size() < kResponseHeaderSize) return Fail(kRpcProtocolError);
  const bool first = (header.flags & kFirstFrag) != 0;
  if (first == m_started) return Fail(kRpcProtocolError);  // a first fragment, and only one
  m_started = true;
  // Empty fragments would otherwise keep a call going for ever.
  if (++m_fragments > kMaxResponseFragments) return Fail(kRpcProtocolError);
  std::size_t part = pdu.size() - kResponseHeaderSize;
  if (part > kMaxResponseStub - m_stub.size()) return Fail(kRpcProtocolError);
  // The peer's alloc_hint is not trusted for allocation: the stub grows by what arrives.
  m_stub.insert(m_stub.end(), pdu.begin() + kResponseHeaderSize, pdu.end());
  return (header.flags & kLastFrag) != 0 ? State::Done : State::NeedMore;
}

Result MapFaultStatus(std::uint32_t status) {
  switch (status) {
    case 0x00000005:  // access denied
      return kErrorAccessDenied;
    case 0x1C010002:  // nca_s_op_rng_error: the call is not served
    case 0x1C010003:  // nca_s_unk_if
      return kErrorNotSupported;
    case 0x000006F7:  // the peer could not read our stub
    case 0x1C00001A:  // nca_s_fault_ndr
      return kRpcBadStubData;
    case 0x000006D8:  // nca_s_proto_error
      return kRpcProtocolError;
    default:
      return kRpcCallFailed;
  }
}

void WriteVaryingUtf16(ByteWriter& w, const std::u16string& text) {
  const std::uint32_t units = static_cast<std::uint32_t>(text.size() + 1);
  w.U32(units);  // max
  w.U32(0);      // offset
  w.U32(units);  // actual
  for (char16_t c : text) w.U16(c);
  w.U16(0);
  w.PadTo(4);
}

bool ReadVaryingUtf16(ByteReader& r, std::u16string* text, std::uint32_t* offset) {
  const std::uint32_t max = r.U32();
  const std::uint32_t first = r.U32();
  const std::uint32_t actual = r.U32();
  if (!r.Ok() || first > max || actual > max - first) return false;
  if (actual > r.Left() / 2) return false;
  text->resize(actual);
  for (char16_t& unit : *text) unit = static_cast<char16_t>(r.U16());
  if (!r.Ok()) return false;
  if (offset != nullptr) *offset = first;
  return r.Align(4);
}

}  // namespace pw::rpc
