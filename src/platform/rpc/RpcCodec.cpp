#include "platform/rpc/RpcCodec.h"

#include <algorithm>

namespace pw::rpc {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kVersionMinor = 0;
constexpr std::uint8_t kLittleEndianAscii = 0x10;
constexpr std::size_t kRequestHeaderSize = kHeaderSize + 8;
constexpr std::size_t kResponseHeaderSize = kHeaderSize + 8;
constexpr std::uint16_t kMinFragment = 1432;  // the smallest fragment a peer may insist on

// Interface identifiers in their wire form (first three fields little-endian).
constexpr std::uint8_t kWinregSyntax[20] = {0x01, 0xd0, 0x8c, 0x33, 0x44, 0x22, 0xf1,
                                            0x31, 0xaa, 0xaa, 0x90, 0x00, 0x38, 0x00,
                                            0x10, 0x03, 0x01, 0x00, 0x00, 0x00};  // version 1.0
constexpr std::uint8_t kNdrSyntax[20] = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9,
                                         0x11, 0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10,
                                         0x48, 0x60, 0x02, 0x00, 0x00, 0x00};  // version 2

// Little-endian writer; Align pads relative to the start of the buffer, as NDR aligns
// relative to the start of the stub.
class Writer {
 public:
  void U8(std::uint8_t v) { m_out.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void Raw(const std::uint8_t* data, std::size_t size) {
    m_out.insert(m_out.end(), data, data + size);
  }
  void Align(std::size_t n) {
    while (m_out.size() % n != 0) U8(0);
  }
  void PatchU16(std::size_t at, std::uint16_t v) {
    m_out[at] = static_cast<std::uint8_t>(v);
    m_out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::size_t Size() const { return m_out.size(); }
  Bytes Take() { return std::move(m_out); }

 private:
  Bytes m_out;
};

// Bounds-checked little-endian reader: once a read would pass the end, every later read fails
// and Ok() stays false.
class Reader {
 public:
  explicit Reader(ByteView data, std::size_t start = 0) : m_data(data), m_pos(start) {
    if (start > data.size()) m_ok = false;
  }
  bool Ok() const { return m_ok; }
  std::size_t Pos() const { return m_pos; }
  std::size_t Remaining() const { return m_ok ? m_data.size() - m_pos : 0; }
  bool Skip(std::size_t n) {
    if (!m_ok || n > m_data.size() - m_pos) return m_ok = false;
    m_pos += n;
    return true;
  }
  bool Align(std::size_t n) {
    std::size_t pad = (n - m_pos % n) % n;
    return Skip(pad);
  }
  std::uint8_t U8() {
    if (!Skip(1)) return 0;
    return m_data[m_pos - 1];
  }
  std::uint16_t U16() {
    if (!Skip(2)) return 0;
    return static_cast<std::uint16_t>(m_data[m_pos - 2] | (m_data[m_pos - 1] << 8));
  }
  std::uint32_t U32() {
    std::uint32_t lo = U16();
    std::uint32_t hi = U16();
    return lo | (hi << 16);
  }
  const std::uint8_t* Take(std::size_t n) {
    if (!Skip(n)) return nullptr;
    return m_data.data() + (m_pos - n);
  }

 private:
  ByteView m_data;
  std::size_t m_pos;
  bool m_ok = true;
};

void WriteHeader(Writer& w, PduType type, std::uint8_t flags, std::uint32_t callId) {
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

void WriteHandle(Writer& w, const PolicyHandle& handle) { w.Raw(handle.data(), handle.size()); }

// Reads a conformant varying array of UTF-16 units {max, offset, actual, units} and pads to 4.
bool ReadUtf16Array(Reader& r, std::u16string* text) {
  std::uint32_t max = r.U32();
  std::uint32_t offset = r.U32();
  std::uint32_t actual = r.U32();
  if (!r.Ok() || offset > max || actual > max - offset) return false;
  if (actual > r.Remaining() / 2) return false;
  const std::uint8_t* units = r.Take(std::size_t{actual} * 2);
  if (units == nullptr) return false;
  text->resize(actual);
  for (std::uint32_t i = 0; i < actual; ++i) {
    (*text)[i] = static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8));
  }
  return r.Align(4);
}

// An RRP_UNICODE_STRING counting the terminating zero, then its deferred array.
void WriteCountedName(Writer& w, const std::u16string& name) {
  const std::uint32_t units = static_cast<std::uint32_t>(name.size() + 1);
  const std::uint16_t bytes = static_cast<std::uint16_t>(units * 2);
  w.U16(bytes);
  w.U16(bytes);
  w.U32(0x00020000);  // referent
  w.U32(units);       // max
  w.U32(0);           // offset
  w.U32(units);       // actual
  for (char16_t c : name) w.U16(c);
  w.U16(0);
  w.Align(4);
}

}  // namespace

Result ParseHeader(ByteView header, PduHeader* out) {
  if (header.size() < kHeaderSize) return kRpcProtocolError;
  Reader r(header);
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

Bytes EncodeBind(std::uint32_t callId) {
  Writer w;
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
  w.Raw(kWinregSyntax, sizeof kWinregSyntax);
  w.Raw(kNdrSyntax, sizeof kNdrSyntax);
  w.PatchU16(8, static_cast<std::uint16_t>(w.Size()));
  return w.Take();
}

Result ParseBindAck(ByteView pdu, std::uint32_t callId, std::uint16_t* maxXmit) {
  PduHeader header;
  if (Result r = ParseHeader(pdu, &header); r != kErrorSuccess) return r;
  if (header.fragLength != pdu.size() || header.callId != callId) return kRpcProtocolError;
  if (header.type == kBindNak) {
    Reader r(pdu, kHeaderSize);
    std::uint16_t reason = r.U16();  // provider_reject_reason; the versions that follow are unused
    if (!r.Ok()) return kRpcProtocolError;
    switch (reason) {
      case 1:  // temporary congestion
      case 2:  // local limit exceeded
        return kRpcServerTooBusy;
      case 4:  // protocol version not supported
        return kRpcProtocolError;
      default:  // not specified, or the endpoint cannot serve the call: no remote registry there
        return kPwRemoteRegistryUnavailable;
    }
  }
  if (header.type == kFault) return kRpcCallFailed;
  if (header.type != kBindAck) return kRpcProtocolError;
  Reader r(pdu, kHeaderSize);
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
    // reason 1: the abstract syntax (winreg) is not served there.
    return reason == 1 || result == 2 ? kPwRemoteRegistryUnavailable : kRpcCallFailed;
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
    Writer w;
    WriteHeader(w, kRequest, flags, callId);
    w.U32(static_cast<std::uint32_t>(stub.size() - done));  // alloc_hint: what remains
    w.U16(0);                                               // context id
    w.U16(opnum);
    w.Raw(stub.data() + done, part);
    w.PatchU16(8, static_cast<std::uint16_t>(w.Size()));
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
    Reader r(pdu, kHeaderSize + 8);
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

Bytes EncodeOpenHklm(std::uint32_t access) {
  Writer w;
  w.U32(0);  // system_name: null pointer
  w.U32(access);
  return w.Take();
}

Bytes EncodeOpenKey(const PolicyHandle& parent, const std::u16string& name, std::uint32_t options,
                    std::uint32_t access) {
  Writer w;
  WriteHandle(w, parent);
  WriteCountedName(w, name);
  w.U32(options);
  w.U32(access);
  return w.Take();
}

Bytes EncodeEnumKey(const PolicyHandle& key, std::uint32_t index) {
  constexpr std::uint16_t kNameBytes = 1024;  // room for any registry key name
  Writer w;
  WriteHandle(w, key);
  w.U32(index);
  // name: an empty buffer of 512 units for the server to fill.
  w.U16(0);
  w.U16(kNameBytes);
  w.U32(0x00020000);
  w.U32(kNameBytes / 2);
  w.U32(0);
  w.U32(0);
  // class: a non-null pointer to the same empty form (some servers refuse a null class).
  w.U32(0x00020004);
  w.U16(0);
  w.U16(kNameBytes);
  w.U32(0x00020008);
  w.U32(kNameBytes / 2);
  w.U32(0);
  w.U32(0);
  // last write time: a non-null pointer to a zero FILETIME (two DWORDs, so 4-aligned).
  w.U32(0x0002000C);
  w.U32(0);
  w.U32(0);
  return w.Take();
}

Bytes EncodeCloseKey(const PolicyHandle& key) {
  Writer w;
  WriteHandle(w, key);
  return w.Take();
}

Bytes EncodeQueryValue(const PolicyHandle& key, const std::u16string& name,
                       std::uint32_t bufferBytes) {
  Writer w;
  WriteHandle(w, key);
  WriteCountedName(w, name);  // lpValueName
  w.U32(0x00020004);          // lpType
  w.U32(0);
  w.U32(0x00020008);  // lpData: room for bufferBytes, none of it sent
  w.U32(bufferBytes);
  w.U32(0);
  w.U32(0);
  w.U32(0x0002000C);  // lpcbData
  w.U32(bufferBytes);
  w.U32(0x00020010);  // lpcbLen
  w.U32(0);
  return w.Take();
}

Result DecodeQueryValueResponse(ByteView stub, std::uint32_t bufferBytes,
                                QueryValueAnswer* answer) {
  Reader r(stub);
  const bool hasType = r.U32() != 0;
  const std::uint32_t type = hasType ? r.U32() : 0;
  const bool hasData = r.U32() != 0;
  std::uint32_t actual = 0;
  const std::uint8_t* data = nullptr;
  if (hasData) {
    std::uint32_t max = r.U32();
    std::uint32_t offset = r.U32();
    actual = r.U32();
    // Every count is weighed against the bytes that are there before any is taken.
    if (!r.Ok() || offset != 0 || actual > max || actual > r.Remaining()) return kRpcProtocolError;
    data = r.Take(actual);
    r.Align(4);
  }
  const bool hasSize = r.U32() != 0;
  const std::uint32_t size = hasSize ? r.U32() : 0;
  const bool hasLength = r.U32() != 0;
  const std::uint32_t length = hasLength ? r.U32() : 0;
  const Result code = r.U32();
  if (!r.Ok() || r.Remaining() != 0) return kRpcProtocolError;
  if (code == kErrorMoreData) {
    if (!hasSize || size <= bufferBytes) return kRpcProtocolError;
    answer->type = type;
    answer->data.clear();
    answer->size = size;
    return code;
  }
  if (code != kErrorSuccess) return code;
  // A value must come whole: its type, its bytes and both counts, which agree.
  if (!hasType || !hasSize || !hasLength || length != actual || length > size ||
      actual > bufferBytes || (!hasData && length != 0)) {
    return kRpcProtocolError;
  }
  answer->type = type;
  answer->data.assign(data, data + actual);
  answer->size = length;
  return kErrorSuccess;
}

Result DecodeHandleResponse(ByteView stub, PolicyHandle* handle) {
  Reader r(stub);
  const std::uint8_t* raw = r.Take(handle->size());
  Result code = r.U32();
  // An answer that is not laid out as the call's is garbage: no status is read out of it.
  if (!r.Ok() || r.Remaining() != 0) return kRpcProtocolError;
  if (code == kErrorSuccess) std::copy(raw, raw + handle->size(), handle->begin());
  return code;
}

Result DecodeEnumKeyResponse(ByteView stub, std::u16string* name) {
  Reader r(stub);
  std::u16string decoded;
  std::uint16_t length = r.U16();
  std::uint16_t size = r.U16();
  std::uint32_t referent = r.U32();
  bool ok = r.Ok() && length <= size;
  if (ok && referent != 0) ok = ReadUtf16Array(r, &decoded);
  if (ok && r.U32() != 0) {  // class
    r.U16();
    r.U16();
    std::u16string ignored;
    if (r.U32() != 0) ok = ReadUtf16Array(r, &ignored);
  }
  if (ok && r.U32() != 0) {  // last write time: a FILETIME, two DWORDs
    ok = r.Skip(8);
  }
  Result code = r.U32();
  if (!ok || !r.Ok() || r.Remaining() != 0) return kRpcProtocolError;
  if (code != kErrorSuccess) return code;
  if (referent == 0) return kRpcProtocolError;
  // The count may include the terminating zero; the name ends at the first zero either way.
  std::size_t end = decoded.find(u'\0');
  if (end != std::u16string::npos) decoded.resize(end);
  *name = std::move(decoded);
  return kErrorSuccess;
}

Result DecodeCloseKeyResponse(ByteView stub) {
  PolicyHandle ignored;
  Result code = DecodeHandleResponse(stub, &ignored);
  return code;
}

}  // namespace pw::rpc
