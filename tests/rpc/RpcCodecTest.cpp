// The DCE/RPC and NDR codec on byte buffers, and the channel over a scripted pipe: what we send
// has the layout the peer expects, and whatever the peer sends back, however broken, ends in a
// result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "RecordedPipe.h"
#include "platform/TextEncoding.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/WinregStubs.h"

namespace pw::rpc {
namespace {

using namespace std::string_literals;

// Builds what a server would send.
class Builder {
 public:
  // Appends one byte; every other writer is built on it.
  Builder& U8(std::uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  // Little-endian, low byte first: 0x1234 becomes 34 12.
  Builder& U16(std::uint16_t v) {
    return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8));
  }
  // Two little-endian halves, so 0x00020000 becomes 00 00 02 00.
  Builder& U32(std::uint32_t v) {
    return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16));
  }
  Builder& Zeros(std::size_t n) {
    m_bytes.insert(m_bytes.end(), n, 0);
    return *this;
  }
  // Pads with zeros until the size is a multiple of n, counted from this builder's first byte, so
  // a stub built on its own is aligned relative to the stub's start.
  Builder& Align(std::size_t n) {
    while (m_bytes.size() % n != 0) m_bytes.push_back(0);
    return *this;
  }
  // Writes UTF-16 code units as they are, two bytes each, adding no terminator.
  Builder& Units(const std::u16string& text) {
    for (char16_t c : text) U16(c);
    return *this;
  }
  Builder& Raw(const Bytes& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Moves the bytes out; each builder here is taken once.
  Bytes Take() { return std::move(m_bytes); }

 private:
  Bytes m_bytes;
};

// Little-endian read; at() throws on an offset past the end, so a layout test that looks too far
// fails loudly instead of reading garbage.
std::uint16_t U16At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return U16At(b, at) | (static_cast<std::uint32_t>(U16At(b, at + 2)) << 16);
}

// A 16-byte common header: version 5.0, packet type, flags, data representation 0x10
// (little-endian integers, ASCII characters), frag_length counting header and body, zero
// auth_length, then the call id.
Bytes Header(std::uint8_t type, std::uint8_t flags, std::uint32_t callId, std::size_t bodySize) {
  return Builder()
      .U8(5)
      .U8(0)
      .U8(type)
      .U8(flags)
      .U8(0x10)
      .Zeros(3)
      .U16(static_cast<std::uint16_t>(kHeaderSize + bodySize))
      .U16(0)
      .U32(callId)
      .Take();
}

// Response body: alloc_hint equal to the stub size, context id 0, cancel count 0, one reserved
// byte, then the stub, which so starts 24 bytes into the PDU.
Bytes ResponsePdu(std::uint32_t callId, std::uint8_t flags, const Bytes& stub) {
  Bytes body =
      Builder().U32(static_cast<std::uint32_t>(stub.size())).U16(0).U8(0).U8(0).Raw(stub).Take();
  return Builder().Raw(Header(kResponse, flags, callId, body.size())).Raw(body).Take();
}

// FAULT body: alloc_hint, context id, cancel count, reserved byte, the status the tests map to a
// result, then four reserved bytes; always a single fragment.
Bytes FaultPdu(std::uint32_t callId, std::uint32_t status) {
  Bytes body = Builder().U32(0).U16(0).U8(0).U8(0).U32(status).U32(0).Take();
  return Builder()
      .Raw(Header(kFault, kFirstFrag | kLastFrag, callId, body.size()))
      .Raw(body)
      .Take();
}

// BIND_ACK fields in order: max_xmit, max_recv, association group, secondary address; maxRecv is
// what the client will adopt as its own send size.
Bytes BindAckPdu(std::uint32_t callId, std::uint16_t result, std::uint16_t reason,
                 std::uint16_t maxRecv = 4280) {
  Builder body;
  body.U16(4280).U16(maxRecv).U32(0x1234).U16(4);
  body.U8('4').U8('9').U8('1').U8(0);  // secondary address "491"
  // The results are 4-aligned relative to the PDU: header (16) + 8 + 2 + 4 = 30, pad 2.
  body.Zeros(2).U8(1).Zeros(3).U16(result).U16(reason).Zeros(20);
  Bytes b = body.Take();
  return Builder().Raw(Header(kBindAck, kFirstFrag | kLastFrag, callId, b.size())).Raw(b).Take();
}

// EnumKey's out parameters as a server encodes them.
Bytes EnumKeyStub(const std::u16string& nameWithZero, std::uint32_t werror) {
  // The unit count includes the terminator only when the caller passes one.
  const auto units = static_cast<std::uint32_t>(nameWithZero.size());
  Builder b;
  // The name's length in bytes, its buffer size of 1024 bytes, and a nonzero referent for the name
  // pointer.
  b.U16(static_cast<std::uint16_t>(units * 2)).U16(1024).U32(0x20000);
  // The conformant varying array: max 512, offset 0, actual units, then the units padded to 4.
  b.U32(512).U32(0).U32(units).Units(nameWithZero).Align(4);
  b.U32(0x20004).U16(0).U16(0).U32(0x20008).U32(0).U32(0).U32(0);  // empty class
  b.U32(0x2000c).Zeros(8);                                         // last write time
  // The WERROR status is always the last four bytes.
  b.U32(werror);
  return b.Take();
}

// Each case corrupts one byte of a valid response header; only the untouched header may parse.
TEST(RpcHeader, AcceptsOnlyWhatThisClientSpeaks) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    bool ok;
  };
  const Case cases[] = {
      {"well formed", 0, 5, true},
      {"version 4", 0, 4, false},
      {"minor version 1", 1, 1, false},
      {"big-endian integers", 4, 0x00, false},
      {"EBCDIC characters", 4, 0x11, false},
      {"frag_length below the header", 8, 15, false},
      {"frag_length past our maximum", 9, 0x20, false},
      {"authentication trailer", 10, 8, false},
  };
  for (const Case& c : cases) {
    // A header announcing an 8-byte body, call id 7; frag_length is at offset 8.
    Bytes pdu = Header(kResponse, kFirstFrag | kLastFrag, 7, 8);
    pdu[c.at] = c.value;
    PduHeader header;
    EXPECT_EQ(ParseHeader(pdu, &header) == kErrorSuccess, c.ok) << c.what;
  }
  PduHeader header;
  // Fifteen bytes, one short of a header, is a protocol error.
  EXPECT_EQ(ParseHeader(ByteView(Header(kResponse, 3, 1, 8)).first(15), &header),
            kRpcProtocolError);
}

// The bind request for winreg with the NDR transfer syntax: 72 bytes with the offsets below.
TEST(RpcBind, EncodesWinregOverNdr) {
  Bytes bind = EncodeBind(9, kWinregInterface);
  ASSERT_EQ(bind.size(), 72u);
  EXPECT_EQ(bind[2], kBind);
  EXPECT_EQ(bind[3], kFirstFrag | kLastFrag);
  EXPECT_EQ(U16At(bind, 8), 72);
  EXPECT_EQ(U32At(bind, 12), 9u);
  // max_xmit and max_recv both offer kMaxFragment.
  EXPECT_EQ(U16At(bind, 16), kMaxFragment);
  EXPECT_EQ(U16At(bind, 18), kMaxFragment);
  EXPECT_EQ(bind[24], 1);                   // one context
  EXPECT_EQ(U32At(bind, 32), 0x338cd001u);  // winreg
  EXPECT_EQ(U32At(bind, 48), 1u);           // version 1.0
  EXPECT_EQ(U32At(bind, 52), 0x8a885d04u);  // NDR
  EXPECT_EQ(U32At(bind, 68), 2u);
}

TEST(RpcBind, ReadsTheAnswer) {
  std::uint16_t maxXmit = 0;
  // The client's send size comes from the server's max_recv field.
  EXPECT_EQ(ParseBindAck(BindAckPdu(3, 0, 0, 2048), 3, &maxXmit), kErrorSuccess);
  EXPECT_EQ(maxXmit, 2048);
  EXPECT_EQ(ParseBindAck(BindAckPdu(3, 0, 0, 9000), 3, &maxXmit), kErrorSuccess);
  EXPECT_EQ(maxXmit, kMaxFragment) << "never more than we can send";
  EXPECT_EQ(ParseBindAck(BindAckPdu(3, 2, 1, 4280), 3, &maxXmit), kRpcUnknownIf);
  // A receive size as small as 100 is refused.
  EXPECT_EQ(ParseBindAck(BindAckPdu(3, 0, 0, 100), 3, &maxXmit), kRpcProtocolError);
  // A BIND_ACK for another call id is refused.
  EXPECT_EQ(ParseBindAck(BindAckPdu(4, 0, 0), 3, &maxXmit), kRpcProtocolError) << "call id";
  // A BIND_NAK for each rejection reason: what the user is told about that server.
  struct Nak {
    std::uint16_t reason;
    Result code;
  };
  const Nak naks[] = {
      {0, kRpcUnknownIf},      // reason not specified
      {1, kRpcServerTooBusy},  // temporary congestion
      {2, kRpcServerTooBusy},  // local limit exceeded
      {3, kRpcUnknownIf},      // called presentation address unknown
      {4, kRpcProtocolError},  // protocol version not supported
      {5, kRpcUnknownIf},      // default context not supported
      {6, kRpcUnknownIf},      // user data not readable
      {7, kRpcUnknownIf},      // no presentation service access point
      {8, kRpcUnknownIf},      // authentication type not recognised
      {9, kRpcUnknownIf},      // invalid checksum
      {0xFFFF, kRpcUnknownIf},
  };
  for (const Nak& n : naks) {
    // A BIND_NAK whose header counts 4 body bytes: the reason, then two more bytes.
    Bytes nak = Builder().Raw(Header(kBindNak, 3, 3, 4)).U16(n.reason).U8(1).U8(5).Take();
    EXPECT_EQ(ParseBindAck(nak, 3, &maxXmit), n.code) << n.reason;
    // The same NAK expected for call id 4 instead is a protocol error whatever the reason.
    EXPECT_EQ(ParseBindAck(nak, 4, &maxXmit), kRpcProtocolError) << "call id " << n.reason;
  }
  // A NAK with no body has no reason to read.
  EXPECT_EQ(ParseBindAck(Header(kBindNak, 3, 3, 0), 3, &maxXmit), kRpcProtocolError)
      << "no reason at all";
  // Every truncation (frag_length adjusted to match) is refused, never read past.
  Bytes ack = BindAckPdu(3, 0, 0);
  // The ack is 60 bytes, so frag_length fits its low byte; setting it to n keeps each cut
  // self-consistent and leaves the parser only the missing fields to notice.
  for (std::size_t n = kHeaderSize; n < ack.size(); ++n) {
    Bytes cut(ack.begin(), ack.begin() + static_cast<std::ptrdiff_t>(n));
    cut[8] = static_cast<std::uint8_t>(n);
    EXPECT_NE(ParseBindAck(cut, 3, &maxXmit), kErrorSuccess) << n;
  }
  // The secondary address length, 8 bytes into the body, claims 65535 bytes, far past the PDU.
  Bytes hugeAddress = ack;
  hugeAddress[kHeaderSize + 8] = 0xFF;
  hugeAddress[kHeaderSize + 9] = 0xFF;
  EXPECT_EQ(ParseBindAck(hugeAddress, 3, &maxXmit), kRpcProtocolError);
}

TEST(RpcRequest, FragmentsLargeStubs) {
  Bytes small(100, 0xAB);
  std::vector<Bytes> one = EncodeRequest(5, kOpEnumKey, small, 4280);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0][3], kFirstFrag | kLastFrag);
  // 24-byte request header (16 common, then alloc_hint, context id and opnum) plus the 100-byte
  // stub.
  EXPECT_EQ(U16At(one[0], 8), 124);
  EXPECT_EQ(U32At(one[0], 16), 100u);  // alloc_hint
  EXPECT_EQ(U16At(one[0], 22), kOpEnumKey);

  // With 2000-byte fragments and 24 header bytes in each, a fragment holds at most 1976 stub
  // bytes, so 5000 bytes need three: 1976, 1976, 1048.
  Bytes big(5000);
  // A repeating pattern, so dropped or misordered bytes show when the fragments are joined.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<Bytes> parts = EncodeRequest(6, kOpOpenKey, big, 2000);
  ASSERT_EQ(parts.size(), 3u);
  Bytes joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_LE(parts[i].size(), 2000u);
    EXPECT_EQ(U16At(parts[i], 8), parts[i].size());
    EXPECT_EQ((parts[i][3] & kFirstFrag) != 0, i == 0);
    EXPECT_EQ((parts[i][3] & kLastFrag) != 0, i == parts.size() - 1);
    joined.insert(joined.end(), parts[i].begin() + 24, parts[i].end());
  }
  EXPECT_EQ(joined, big);
  // An empty stub still makes one request.
  EXPECT_EQ(EncodeRequest(7, kOpCloseKey, Bytes{}, 4280).size(), 1u) << "an empty stub is a call";
}

// First, middle (no flags) and last fragments are joined in arrival order.
TEST(RpcResponse, ReassemblesFragmentsInOrder) {
  ResponseAssembler assembler(11);
  EXPECT_EQ(assembler.Add(ResponsePdu(11, kFirstFrag, {1, 2, 3})),
            ResponseAssembler::State::NeedMore);
  EXPECT_EQ(assembler.Add(ResponsePdu(11, 0, {4})), ResponseAssembler::State::NeedMore);
  EXPECT_EQ(assembler.Add(ResponsePdu(11, kLastFrag, {5, 6})), ResponseAssembler::State::Done);
  EXPECT_EQ(assembler.Stub(), (Bytes{1, 2, 3, 4, 5, 6}));
}

// Every case must end Failed with the stated result.
TEST(RpcResponse, RefusesWhatDoesNotBelong) {
  struct Case {
    const char* what;
    std::vector<Bytes> pdus;
    Result expected;
  };
  // Flags 3 are first and last together; the lie is only in frag_length.
  Bytes lying = ResponsePdu(1, 3, {1, 2});
  lying[8] = 200;  // frag_length says more than arrived
  const Case cases[] = {
      {"another call's answer", {ResponsePdu(2, 3, {1})}, kRpcProtocolError},
      {"no first-fragment flag", {ResponsePdu(1, kLastFrag, {1})}, kRpcProtocolError},
      {"a second first fragment",
       {ResponsePdu(1, kFirstFrag, {1}), ResponsePdu(1, 3, {1})},
       kRpcProtocolError},
      {"a request instead",
       {Builder().Raw(Header(kRequest, 3, 1, 8)).Zeros(8).Take()},
       kRpcProtocolError},
      {"shorter than a response header", {Header(kResponse, 3, 1, 0)}, kRpcProtocolError},
      {"frag_length disagrees", {lying}, kRpcProtocolError},
      {"fault: access denied", {FaultPdu(1, 5)}, kErrorAccessDenied},
      {"fault: unknown operation", {FaultPdu(1, 0x1C010002)}, kErrorNotSupported},
      {"fault: bad stub", {FaultPdu(1, 0x6F7)}, kRpcBadStubData},
      {"fault: anything else", {FaultPdu(1, 0xDEAD)}, kRpcCallFailed},
      {"fault without status",
       {Builder().Raw(Header(kFault, 3, 1, 8)).Zeros(8).Take()},
       kRpcProtocolError},
  };
  for (const Case& c : cases) {
    ResponseAssembler assembler(1);
    ResponseAssembler::State state = ResponseAssembler::State::NeedMore;
    for (const Bytes& pdu : c.pdus) state = assembler.Add(pdu);
    EXPECT_EQ(state, ResponseAssembler::State::Failed) << c.what;
    EXPECT_EQ(assembler.Error(), c.expected) << c.what;
  }
}

// Endless empty fragments must fail at the fragment cap; the 100000 limit only stops a broken
// assembler from hanging the test.
TEST(RpcResponse, EndlessOrHugeResponsesEnd) {
  ResponseAssembler empty(1);
  ResponseAssembler::State state = empty.Add(ResponsePdu(1, kFirstFrag, {}));
  std::size_t fragments = 1;
  while (state == ResponseAssembler::State::NeedMore && fragments < 100000) {
    state = empty.Add(ResponsePdu(1, 0, {}));
    ++fragments;
  }
  EXPECT_EQ(state, ResponseAssembler::State::Failed);
  EXPECT_LE(fragments, kMaxResponseFragments + 1);

  ResponseAssembler big(1);
  // Each chunk fills a whole fragment: kMaxFragment less 16 header bytes and 8 response bytes.
  Bytes chunk(kMaxFragment - 24, 0x55);
  state = big.Add(ResponsePdu(1, kFirstFrag, chunk));
  std::size_t total = chunk.size();
  // The stub cap must stop this within one chunk of kMaxResponseStub; four times the cap is only
  // the test's own limit.
  while (state == ResponseAssembler::State::NeedMore && total < 4 * kMaxResponseStub) {
    state = big.Add(ResponsePdu(1, 0, chunk));
    total += chunk.size();
  }
  EXPECT_EQ(state, ResponseAssembler::State::Failed);
  EXPECT_LE(total, kMaxResponseStub + chunk.size());
}

// OpenKey request: the 20-byte parent handle, the name as a counted string with its terminator,
// then options and access mask.
TEST(WinregStubs, OpenKeyLayout) {
  PolicyHandle parent;
  // Handle bytes 1 to 20, so a misplaced or partial copy shows.
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<std::uint8_t>(i + 1);
  Bytes stub = EncodeOpenKey(parent, u"SOFTWARE", 0, 0x0008);
  EXPECT_TRUE(std::equal(parent.begin(), parent.end(), stub.begin()));
  EXPECT_EQ(U16At(stub, 20), 18);  // (8 + 1) * 2, the zero counted
  EXPECT_EQ(U16At(stub, 22), 18);
  EXPECT_NE(U32At(stub, 24), 0u);  // referent
  EXPECT_EQ(U32At(stub, 28), 9u);  // max
  EXPECT_EQ(U32At(stub, 32), 0u);  // offset
  EXPECT_EQ(U32At(stub, 36), 9u);  // actual
  EXPECT_EQ(U16At(stub, 40), u'S');
  EXPECT_EQ(U16At(stub, 54), u'E');
  EXPECT_EQ(U16At(stub, 56), 0);  // terminator, then 2 bytes of padding to 60
  EXPECT_EQ(U32At(stub, 60), 0u);
  EXPECT_EQ(U32At(stub, 64), 0x0008u);
  EXPECT_EQ(stub.size(), 68u);
}

// EnumKey request: handle, index, an empty name buffer of 512 units, non-null class and time
// pointers.
TEST(WinregStubs, EnumKeyLayout) {
  PolicyHandle key{};
  Bytes stub = EncodeEnumKey(key, 42);
  EXPECT_EQ(U32At(stub, 20), 42u);
  EXPECT_EQ(U16At(stub, 26), 1024);  // room for the name
  EXPECT_EQ(U32At(stub, 32), 512u);
  EXPECT_NE(U32At(stub, 44), 0u) << "class pointer must not be null";
  EXPECT_NE(U32At(stub, 68), 0u) << "time pointer";
  // 20 + 4 + 8 + 12 + 4 + 8 + 12 + 4 = 72; the FILETIME (two DWORDs) follows.
  EXPECT_EQ(stub.size(), 80u);
}

// Names decode whatever their characters, with or without a terminator, which is dropped.
TEST(WinregStubs, DecodesEnumKeyNames) {
  struct Case {
    const char* what;
    std::u16string wire;
    std::string utf8;
  };
  const Case cases[] = {
      {"class identifier", u"{AAAA-1}\0"s, "{AAAA-1}"},
      {"without terminator", u"Key", "Key"},
      {"Latin-1 and CJK", u"Caf\u00e9-\u540d\0"s, "Caf\xC3\xA9-\xE5\x90\x8D"},
      {"outside the BMP", u"\U0001F600\0"s, "\xF0\x9F\x98\x80"},
      {"unpaired surrogate", u"a\xD800z\0"s, "a\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) {
    std::u16string name;
    ASSERT_EQ(DecodeEnumKeyResponse(EnumKeyStub(c.wire, 0), &name), kErrorSuccess) << c.what;
    EXPECT_EQ(Utf16ToUtf8(name), c.utf8) << c.what;
  }
  std::u16string name = u"unchanged";
  // Status 259 maps to kErrorNoMoreItems and leaves the name as it was.
  EXPECT_EQ(DecodeEnumKeyResponse(EnumKeyStub(u"", 259), &name), kErrorNoMoreItems);
  EXPECT_EQ(name, u"unchanged");
}

// Reads pairs of hex digits with an optional single space between them; a lone trailing digit is
// ignored.
Bytes FromHex(const char* hex) {
  Bytes bytes;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += (p[2] == ' ' ? 3 : 2)) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return bytes;
}

// A captured answer must decode to SOFTWARE, checking the layout against a real server and not
// only against this file's Builder.
TEST(WinregStubs, DecodesARecordedSambaAnswer) {
  // BaseRegEnumKey(HKLM, 0) as Samba 4.17's rpcd_winreg answered it, captured off the pipe.
  const Bytes recorded = FromHex(
      "12 00 00 04 10 00 02 00 00 02 00 00 00 00 00 00 09 00 00 00 53 00 4f 00 46 00 54 00 57 00 "
      "41 00 52 00 45 00 00 00 00 00 14 00 02 00 00 00 00 04 18 00 02 00 00 02 00 00 00 00 00 00 "
      "00 00 00 00 1c 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00");
  std::u16string name;
  ASSERT_EQ(DecodeEnumKeyResponse(recorded, &name), kErrorSuccess);
  EXPECT_EQ(name, u"SOFTWARE");
}

// Field offsets in the good stub: length and size at 0, name referent at 4, array max at 8, offset
// at 12, actual at 16.
TEST(WinregStubs, MalformedEnumKeyAnswersAreRefused) {
  Bytes good = EnumKeyStub(u"{1234}\0"s, 0);
  std::u16string name;
  // Every truncation: never a read past the end, never a success.
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(DecodeEnumKeyResponse(cut, &name), kErrorSuccess) << n;
  }
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"actual past max", 16, 600},        {"offset past max", 12, 513},
      {"actual past the buffer", 16, 60},  {"huge actual", 16, 0xFFFFFFFF},
      {"length past size", 0, 0x0001FFFF},  // length 0xFFFF > size 1
      {"null name with success", 4, 0},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    // Overwrites four bytes little-endian at the field's offset.
    for (int i = 0; i < 4; ++i) bad[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    EXPECT_NE(DecodeEnumKeyResponse(bad, &name), kErrorSuccess) << c.what;
  }
  // A single byte after the status is refused.
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(DecodeEnumKeyResponse(trailing, &name), kRpcProtocolError);
  Bytes nullName = good;
  for (int i = 0; i < 4; ++i) nullName[4 + i] = 0;
  EXPECT_EQ(DecodeEnumKeyResponse(nullName, &name), kRpcProtocolError);
  // A cut answer's last four bytes are not a status: never "Unknown error ..." from garbage.
  Bytes cutError = EnumKeyStub(u"{1234}\0"s, 0x26CE4C48);
  cutError.erase(cutError.begin() + 30);
  EXPECT_EQ(DecodeEnumKeyResponse(cutError, &name), kRpcProtocolError);
}

// Random bytes as an answer, as a broken or hostile server sends them: a protocol error, never a
// status code read out of the bytes.
TEST(WinregStubs, RandomAnswersAreProtocolErrors) {
  // A fixed-seed linear congruential generator, so the garbage is the same on every run; bits 16
  // to 23 make each byte.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  // Sizes around the layouts' lengths, such as 23, 25 and 28 around the 24-byte handle answer, as
  // well as far shorter and longer ones.
  for (std::size_t size : {1u, 3u, 4u, 8u, 23u, 25u, 28u, 40u, 64u, 100u, 333u}) {
    for (int round = 0; round < 20; ++round) {
      Bytes garbage(size);
      for (std::uint8_t& b : garbage) b = next();
      PolicyHandle handle{};
      std::u16string name;
      EXPECT_EQ(DecodeHandleResponse(garbage, &handle), kRpcProtocolError) << size;
      EXPECT_EQ(DecodeCloseKeyResponse(garbage), kRpcProtocolError) << size;
      EXPECT_EQ(DecodeEnumKeyResponse(garbage, &name), kRpcProtocolError) << size;
    }
  }
}

// A handle answer is the 20-byte handle followed by the status.
TEST(WinregStubs, HandleAnswers) {
  PolicyHandle handle{};
  Bytes ok = Builder().Zeros(4).U32(0xCAFE).Zeros(12).U32(0).Take();
  EXPECT_EQ(DecodeHandleResponse(ok, &handle), kErrorSuccess);
  // 0xCAFE at offset 4 lands low byte first, so handle[4] is 0xFE.
  EXPECT_EQ(handle[4], 0xFE);
  // Status 2 maps to file not found and 5 to access denied, with the layout intact.
  EXPECT_EQ(DecodeHandleResponse(Builder().Zeros(20).U32(2).Take(), &handle), kErrorFileNotFound);
  EXPECT_EQ(DecodeHandleResponse(Builder().Zeros(20).U32(5).Take(), &handle), kErrorAccessDenied);
  // The handle is always there, an error or not; without it the layout is wrong.
  EXPECT_EQ(DecodeHandleResponse(Builder().U32(5).Take(), &handle), kRpcProtocolError);
  EXPECT_EQ(DecodeHandleResponse(Builder().Zeros(10).Take(), &handle), kRpcProtocolError);
  EXPECT_EQ(DecodeHandleResponse(Bytes{}, &handle), kRpcProtocolError);
  // Trailing bytes after the status: refused, and the handle is not taken.
  PolicyHandle kept{};
  // A marker shows that a refused answer leaves the caller's handle untouched.
  kept[0] = 0x77;
  for (std::size_t extra : {1u, 3u, 4u, 8u}) {
    Bytes trailing = Builder().Zeros(4).U32(0xBEEF).Zeros(12).U32(0).Zeros(extra).Take();
    EXPECT_EQ(DecodeHandleResponse(trailing, &kept), kRpcProtocolError) << extra;
    EXPECT_EQ(kept[0], 0x77) << extra;
    EXPECT_EQ(DecodeCloseKeyResponse(trailing), kRpcProtocolError) << extra;
  }
  // CloseKey's answer has the same 24-byte shape; status 0 is success.
  EXPECT_EQ(DecodeCloseKeyResponse(Builder().Zeros(20).U32(0).Take()), kErrorSuccess);
}

// BaseRegQueryInfoKey: the request offers an empty class (its zero alone) with room for 512
// units; the answer's counts are taken only from a stub laid out as the call's answer.
TEST(WinregStubs, QueryInfoKey) {
  PolicyHandle handle{};
  handle[0] = 0xAB;
  const Bytes request = EncodeQueryInfoKey(handle);
  EXPECT_EQ(request, Builder()
                         .U8(0xAB)
                         .Zeros(19)
                         .U16(2)
                         .U16(1024)
                         .U32(0x00020000)
                         .U32(512)
                         .U32(0)
                         .U32(1)
                         .U16(0)
                         .Align(4)
                         .Take());
  // The class either present ("ab" with its zero: 6 bytes in an 8-byte buffer, array max 4, actual
  // 3) or a null pointer; the counts follow either way.
  auto answer = [](bool withClass, std::uint32_t status) {
    Builder b;
    if (withClass) {
      b.U16(6).U16(8).U32(0x00020000).U32(4).U32(0).U32(3).Units(u"ab").U16(0).Align(4);
    } else {
      b.U16(0).U16(0).U32(0);
    }
    // subkeys, longest subkey, longest class, values, longest value name, longest data,
    // security descriptor, last write time, status
    return b.U32(44).U32(76).U32(0).U32(3).U32(20).U32(8).U32(120).Zeros(8).U32(status).Take();
  };
  for (bool withClass : {false, true}) {
    std::uint32_t subKeys = 0, values = 0;
    EXPECT_EQ(DecodeQueryInfoKeyResponse(answer(withClass, 0), &subKeys, &values), kErrorSuccess);
    EXPECT_EQ(subKeys, 44u);
    EXPECT_EQ(values, 3u);
    // Preset to 7 to see that a refusal writes neither count.
    subKeys = values = 7;
    EXPECT_EQ(DecodeQueryInfoKeyResponse(answer(withClass, 5), &subKeys, &values),
              kErrorAccessDenied);
    EXPECT_EQ(subKeys, 7u) << "no count from a refusal";
    Bytes cut = answer(withClass, 0);
    // Empty, four bytes, and one byte short.
    for (std::size_t size : {std::size_t{0}, std::size_t{4}, cut.size() - 1}) {
      EXPECT_EQ(
          DecodeQueryInfoKeyResponse(Bytes(cut.begin(), cut.begin() + size), &subKeys, &values),
          kRpcProtocolError)
          << size;
    }
    // One byte after the status is refused too.
    cut.push_back(0);
    EXPECT_EQ(DecodeQueryInfoKeyResponse(cut, &subKeys, &values), kRpcProtocolError);
  }
}

TEST(WinregStubs, QueryValueLayout) {
  PolicyHandle handle{};
  handle[0] = 0xAB;
  // An empty name is sent as its terminator alone.
  Bytes stub = EncodeQueryValue(handle, u"", 300);
  // handle, the name (2 bytes: the zero alone), its array of one unit padded to 4, then
  // lpType, lpData {max 300, offset 0, count 0}, lpcbData 300, lpcbLen 0.
  ASSERT_EQ(stub.size(), 20u + 8 + 12 + 4 + 8 + 16 + 8 + 8);
  EXPECT_EQ(stub[0], 0xAB);
  EXPECT_EQ(U16At(stub, 20), 2);
  EXPECT_EQ(U16At(stub, 22), 2);
  EXPECT_EQ(U32At(stub, 28), 1u);
  EXPECT_EQ(U32At(stub, 36), 1u);
  EXPECT_EQ(U16At(stub, 40), 0);
  EXPECT_NE(U32At(stub, 44), 0u);    // lpType
  EXPECT_NE(U32At(stub, 52), 0u);    // lpData
  EXPECT_EQ(U32At(stub, 56), 300u);  // its max
  EXPECT_EQ(U32At(stub, 60), 0u);
  EXPECT_EQ(U32At(stub, 64), 0u);
  EXPECT_EQ(U32At(stub, 72), 300u);  // lpcbData
  EXPECT_EQ(U32At(stub, 80), 0u);    // lpcbLen
  // "Ab" with its zero is 6 bytes; the units sit at 40 to 45, and the stub ends on a 4-byte
  // boundary.
  Bytes named = EncodeQueryValue(handle, u"Ab", 8);
  EXPECT_EQ(U16At(named, 20), 6);
  EXPECT_EQ(U16At(named, 40), u'A');
  EXPECT_EQ(U16At(named, 42), u'b');
  EXPECT_EQ(U16At(named, 44), 0);
  EXPECT_EQ(named.size() % 4, 0u);
}

// A BaseRegQueryValue answer: the pointers present or null, the data as given.
struct QueryAnswer {
  // Each pointer flag chooses between a referent with its value and a null referent alone.
  bool type = true;
  std::uint32_t typeValue = 1;
  bool data = true;
  // A max of 0 means the data's size.
  std::uint32_t max = 0, offset = 0;
  std::optional<std::uint32_t> count;  // default: the data's size
  Bytes bytes;
  bool size = true;
  std::optional<std::uint32_t> sizeValue;  // default: the data's size
  bool length = true;
  std::optional<std::uint32_t> lengthValue;
  std::uint32_t status = 0;
  Bytes trailing;  // appended before the status
  // Builds the answer in wire order: type, data array, size, length, any trailing bytes, then the
  // status; referents are distinct and nonzero.
  Bytes Build() const {
    Builder b;
    b.U32(type ? 0x20000 : 0);
    if (type) b.U32(typeValue);
    b.U32(data ? 0x20004 : 0);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    // Data array: max, offset, count, the bytes, padding to 4.
    if (data) b.U32(max != 0 ? max : n).U32(offset).U32(count.value_or(n)).Raw(bytes).Align(4);
    b.U32(size ? 0x20008 : 0);
    if (size) b.U32(sizeValue.value_or(n));
    b.U32(length ? 0x2000C : 0);
    if (length) b.U32(lengthValue.value_or(n));
    b.Raw(trailing);
    return b.U32(status).Take();
  }
};

TEST(WinregStubs, DecodesQueryValueAnswers) {
  // "Nam" and U+00E9 with a terminator, in UTF-16: 10 bytes.
  const Bytes name = {'N', 0, 'a', 0, 'm', 0, 0xE9, 0, 0, 0};
  // Three bytes: the decoder must not insist on whole UTF-16 units.
  const Bytes odd = {'a', 0, 'b'};
  struct Case {
    const char* what;
    QueryAnswer answer;
    Result result;
    std::uint32_t type = 0;
    Bytes data = {};
    std::uint32_t size = 0;
  };
  // Starts each case from the 10-byte string answer and applies one change.
  auto with = [](auto change) {
    QueryAnswer a;
    a.bytes = {'N', 0, 'a', 0, 'm', 0, 0xE9, 0, 0, 0};
    change(a);
    return a;
  };
  const Case cases[] = {
      {"a string", with([](QueryAnswer&) {}), kErrorSuccess, 1, name, 10},
      {"an expandable string", with([](QueryAnswer& a) { a.typeValue = 2; }), kErrorSuccess, 2,
       name, 10},
      {"odd length, as sent", with([&](QueryAnswer& a) { a.bytes = odd; }), kErrorSuccess, 1, odd,
       3},
      {"empty data", with([](QueryAnswer& a) { a.bytes.clear(); }), kErrorSuccess, 1, {}, 0},
      {"null data of no length",
       with([](QueryAnswer& a) {
         a.bytes.clear();
         a.data = false;
       }),
       kErrorSuccess,
       1,
       {},
       0},
      {"max above the count", with([](QueryAnswer& a) { a.max = 64; }), kErrorSuccess, 1, name, 10},
      {"no such value", with([](QueryAnswer& a) {
         a.bytes.clear();
         a.status = kErrorFileNotFound;
       }),
       kErrorFileNotFound},
      {"does not fit",
       with([](QueryAnswer& a) {
         a.bytes.clear();
         // Size 5000 exceeds the 32-byte buffer offered below, so the needed size is reported with
         // no data.
         a.sizeValue = 5000;
         a.status = kErrorMoreData;
       }),
       kErrorMoreData,
       1,
       {},
       5000},
      // Layouts that do not match what the call answers: never a status read from them.
      {"truncated in the data", with([](QueryAnswer& a) {
         // Count and max claim 12 bytes but only 10 follow.
         a.max = 12;
         a.count = 12;
       }),
       kRpcProtocolError},
      {"count past the end", with([](QueryAnswer& a) { a.count = 0x7FFFFFFF; }), kRpcProtocolError},
      {"count above max", with([](QueryAnswer& a) { a.max = 4; }), kRpcProtocolError},
      {"offset", with([](QueryAnswer& a) { a.offset = 2; }), kRpcProtocolError},
      {"extra bytes", with([](QueryAnswer& a) {
         a.trailing = {0, 0, 0, 0};
       }),
       kRpcProtocolError},
      {"extra bytes before an error", with([](QueryAnswer& a) {
         a.trailing = {1, 2, 3, 4};
         a.status = kErrorAccessDenied;
       }),
       kRpcProtocolError},
      {"more data than our buffer", with([](QueryAnswer& a) { a.bytes.resize(40, 'x'); }),
       kRpcProtocolError},
      {"length beyond size", with([](QueryAnswer& a) { a.sizeValue = 4; }), kRpcProtocolError},
      {"length unlike the count", with([](QueryAnswer& a) { a.lengthValue = 8; }),
       kRpcProtocolError},
      {"no type", with([](QueryAnswer& a) { a.type = false; }), kRpcProtocolError},
      {"no length", with([](QueryAnswer& a) { a.length = false; }), kRpcProtocolError},
      {"null data with a length", with([](QueryAnswer& a) {
         a.data = false;
         // A null data pointer with a length of 10 is a contradiction.
         a.lengthValue = 10;
       }),
       kRpcProtocolError},
      {"more data that would fit", with([](QueryAnswer& a) {
         a.bytes.clear();
         // A needed size of 16 fits the 32 offered, so "more data" cannot be true.
         a.sizeValue = 16;
         a.status = kErrorMoreData;
       }),
       kRpcProtocolError},
  };
  for (const Case& c : cases) {
    Bytes stub = c.answer.Build();
    QueryValueAnswer answer;
    // A placeholder byte shows that the decoder replaces the data instead of appending to it.
    answer.data = {0x55};
    // 32 is the buffer size the request offered; data or needed sizes are checked against it.
    EXPECT_EQ(DecodeQueryValueResponse(stub, 32, &answer), c.result) << c.what;
    // Type, data and size are compared only when the decoder reports them.
    if (c.result == kErrorSuccess || c.result == kErrorMoreData) {
      EXPECT_EQ(answer.type, c.type) << c.what;
      EXPECT_EQ(answer.data, c.data) << c.what;
      EXPECT_EQ(answer.size, c.size) << c.what;
    }
  }
  // Every cut of a good answer is refused, never read past.
  Bytes good = with([](QueryAnswer&) {}).Build();
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    QueryValueAnswer answer;
    EXPECT_EQ(DecodeQueryValueResponse(ByteView(good.data(), cut), 32, &answer), kRpcProtocolError)
        << cut;
  }
}

// Strict conversion refuses overlong forms, lone continuation bytes, truncated sequences, encoded
// surrogates and code points past U+10FFFF; whatever it accepts converts back to the same bytes.
TEST(TextConversion, Utf8ToUtf16) {
  struct Case {
    std::string utf8;
    bool ok;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"SOFTWARE", true, u"SOFTWARE"},
      {"Caf\xC3\xA9", true, u"Caf\u00e9"},
      {"\xE5\x90\x8D", true, u"\u540d"},
      {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
      {"\xC0\xAF", false, u""},          // overlong '/'
      {"\xE0\x80\xAF", false, u""},      // overlong, three bytes
      {"\x80", false, u""},              // lone continuation
      {"\xC3", false, u""},              // truncated
      {"\xED\xA0\x80", false, u""},      // an encoded surrogate
      {"\xF4\x90\x80\x80", false, u""},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_EQ(Utf8ToUtf16Strict(c.utf8, &out), c.ok) << c.utf8;
    if (c.ok) {
      EXPECT_EQ(out, c.utf16);
      EXPECT_EQ(Utf16ToUtf8(out), c.utf8) << "round trip";
    }
  }
}

// A pipe whose peer answers from a script of messages.
class ScriptedPipe final : public MessagePipe {
 public:
  // Records each request, even when the send is made to fail, then answers with the next scripted
  // message.
  Result Transceive(ByteView request, Bytes* answer) override {
    sent.emplace_back(request.begin(), request.end());
    if (sendResult != kErrorSuccess) return sendResult;
    return Next(answer);
  }
  // Counts reads, so tests can see how many extra messages a reply took.
  Result Read(Bytes* answer) override {
    ++reads;
    return Next(answer);
  }
  Result Next(Bytes* answer) {
    if (messages.empty()) return kRpcServerUnavailable;  // the peer went away
    *answer = std::move(messages.front());
    messages.pop_front();
    return kErrorSuccess;
  }

  // Handed out in order, one per Transceive or Read; a message may hold part of a PDU.
  std::deque<Bytes> messages;
  std::vector<Bytes> sent;
  Result sendResult = kErrorSuccess;
  int reads = 0;
};

// A bound channel over a scripted pipe.
struct Bound {
  // The bind takes call id 1, so each test's first call is call id 2.
  Bound() {
    pipe.messages.push_back(BindAckPdu(1, 0, 0));
    EXPECT_EQ(channel.Bind(kWinregInterface), kErrorSuccess);
  }
  ScriptedPipe pipe;
  RpcChannel channel{pipe};
};

TEST(RpcChannelTest, CollectsFragmentsFromFurtherMessages) {
  Bound bound;
  ScriptedPipe& pipe = bound.pipe;
  // The first fragment answers the request; the second comes in two reads.
  const Bytes last = ResponsePdu(2, kLastFrag, {3});
  pipe.messages.push_back(ResponsePdu(2, kFirstFrag, {1, 2}));
  pipe.messages.push_back(Bytes(last.begin(), last.begin() + 10));
  pipe.messages.push_back(Bytes(last.begin() + 10, last.end()));
  Bytes stub;
  EXPECT_EQ(bound.channel.Call(kOpEnumKey, Bytes{7}, &stub), kErrorSuccess);
  EXPECT_EQ(stub, (Bytes{1, 2, 3}));
  // Two reads: one per half of the last fragment, the first fragment having come with the request.
  EXPECT_EQ(pipe.reads, 2);
  ASSERT_EQ(pipe.sent.size(), 2u);
  EXPECT_EQ(pipe.sent[1], EncodeRequest(2, kOpEnumKey, Bytes{7}, kMaxFragment).front());
  pipe.messages.push_back(ResponsePdu(3, kFirstFrag | kLastFrag, {9}));
  EXPECT_EQ(bound.channel.Call(kOpEnumKey, Bytes{8}, &stub), kErrorSuccess);
  EXPECT_EQ(stub, Bytes{9});
  // The bind counts as a call: bind plus two calls make 3.
  EXPECT_EQ(bound.channel.Calls(), 3u);
}

// A fault ends only its own call, but a protocol break or a lost peer leaves the channel unusable,
// repeating its error without sending.
TEST(RpcChannelTest, FaultKeepsTheChannelButBrokenPipesStayBroken) {
  ScriptedPipe unbound;
  RpcChannel fresh(unbound);
  Bytes stub;
  // Calling before Bind is refused and sends nothing.
  EXPECT_EQ(fresh.Call(kOpEnumKey, Bytes{}, &stub), kRpcProtocolError) << "not bound";
  EXPECT_TRUE(unbound.sent.empty());

  Bound bound;
  bound.pipe.messages.push_back(FaultPdu(2, 5));
  EXPECT_EQ(bound.channel.Call(kOpOpenKey, Bytes{}, &stub), kErrorAccessDenied);
  bound.pipe.messages.push_back(ResponsePdu(3, 3, {4}));
  EXPECT_EQ(bound.channel.Call(kOpOpenKey, Bytes{}, &stub), kErrorSuccess)
      << "a fault ends one call";
  // A request longer than one message is refused before anything is sent.
  const std::size_t sent = bound.pipe.sent.size();
  // A stub of kMaxFragment bytes cannot fit one fragment with its 24-byte header.
  EXPECT_EQ(bound.channel.Call(kOpOpenKey, Bytes(kMaxFragment, 0), &stub), kErrorInvalidParameter);
  EXPECT_EQ(bound.pipe.sent.size(), sent);
  EXPECT_TRUE(bound.channel.Usable());

  struct Case {
    const char* what;
    std::vector<Bytes> messages;
    Result expected;
  };
  // The header announces 100 body bytes that never arrive before the peer goes away.
  const Case cases[] = {
      {"the peer dies mid-PDU", {Header(kResponse, 3, 2, 100)}, kRpcServerUnavailable},
      {"an empty answer", {Bytes{}}, kRpcProtocolError},
      {"bytes past the last fragment",
       {[] {
         Bytes answer = ResponsePdu(2, 3, {1});
         answer.push_back(0);
         return answer;
       }()},
       kRpcProtocolError},
      {"a FAULT with bytes after it",
       {[] {
         Bytes answer = FaultPdu(2, 5);
         answer.push_back(0);
         return answer;
       }()},
       kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    Bound broken;
    broken.pipe.messages.assign(c.messages.begin(), c.messages.end());
    EXPECT_EQ(broken.channel.Call(kOpEnumKey, Bytes{}, &stub), c.expected) << c.what;
    EXPECT_FALSE(broken.channel.Usable()) << c.what;
    const std::size_t before = broken.pipe.sent.size();
    // A good answer is queued, yet the broken channel must neither send nor read it.
    broken.pipe.messages.push_back(ResponsePdu(3, 3, {1}));
    EXPECT_EQ(broken.channel.Call(kOpEnumKey, Bytes{}, &stub), c.expected) << c.what;
    EXPECT_EQ(broken.pipe.sent.size(), before) << c.what << ": a broken channel sends nothing more";
  }
}

// Every read yields another middle fragment, so only the fragment cap can end the call.
TEST(RpcChannelTest, AnAnswerThatNeverEndsStopsAtTheFragmentCap) {
  // How long each fragment may take is the transport's to say (it restarts its timeout on every
  // answer); the channel's own bound on a peer that keeps sending is the number of fragments.
  class EndlessPipe final : public MessagePipe {
   public:
    Result Transceive(ByteView, Bytes* answer) override {
      // The first exchange is the bind; every later one opens a response that never ends.
      if (!bound) {
        bound = true;
        *answer = BindAckPdu(1, 0, 0);
        return kErrorSuccess;
      }
      *answer = ResponsePdu(2, kFirstFrag, {1});
      return kErrorSuccess;
    }
    Result Read(Bytes* answer) override {
      ++reads;
      *answer = ResponsePdu(2, 0, {1});
      return kErrorSuccess;
    }
    bool bound = false;
    std::size_t reads = 0;
  };
  EndlessPipe pipe;
  RpcChannel channel(pipe);
  ASSERT_EQ(channel.Bind(kWinregInterface), kErrorSuccess);
  Bytes stub;
  EXPECT_EQ(channel.Call(kOpEnumKey, Bytes{}, &stub), kRpcProtocolError);
  EXPECT_LE(pipe.reads, kMaxResponseFragments);
  EXPECT_FALSE(channel.Usable());
}

// A rejected bind, a failed send and an unreadable answer each end Bind with their own result.
TEST(RpcChannelTest, FailedSendOrBindIsReported) {
  ScriptedPipe refused;
  RpcChannel rejected(refused);
  refused.messages.push_back(BindAckPdu(1, 2, 1));
  EXPECT_EQ(rejected.Bind(kWinregInterface), kRpcUnknownIf);
  ASSERT_EQ(refused.sent.size(), 1u);
  // The bind was sent as EncodeBind with call id 1.
  EXPECT_EQ(refused.sent[0], EncodeBind(1, kWinregInterface));

  ScriptedPipe broken;
  broken.sendResult = kErrorTimeout;
  RpcChannel channel(broken);
  EXPECT_EQ(channel.Bind(kWinregInterface), kErrorTimeout);
  // A failed send is reported as is, and no read is attempted after it.
  EXPECT_EQ(broken.reads, 0);

  ScriptedPipe garbage;
  RpcChannel confused(garbage);
  // Sixteen 0xFF bytes are a header of the wrong version.
  garbage.messages.push_back(Bytes(16, 0xFF));
  EXPECT_EQ(confused.Bind(kWinregInterface), kRpcProtocolError);
}

// Calls sent together: each answer is checked against its own call; a FAULT is that call's
// result; anything that leaves the pipe out of step breaks the channel. A pipe that cannot send
// together gets the calls one by one.
TEST(RpcChannelTest, CallsSentTogether) {
  // A pipe that sends every request at once and returns all answers together; Read always fails,
  // so any extra read would show as an error.
  class BatchPipe final : public MessagePipe {
   public:
    Result Transceive(ByteView, Bytes* answer) override {
      *answer = BindAckPdu(1, 0, 0);
      return kErrorSuccess;
    }
    Result Read(Bytes*) override { return kRpcServerUnavailable; }
    bool SendsTogether() const override { return true; }
    Result TransceiveMany(const std::vector<Bytes>& requests, std::vector<Bytes>* out) override {
      sent = requests.size();
      *out = answers;
      return kErrorSuccess;
    }
    std::vector<Bytes> answers;
    std::size_t sent = 0;
  };
  const std::vector<Bytes> stubs = {Bytes{1}, Bytes{2}, Bytes{3}};
  std::vector<std::pair<Result, Bytes>> results;
  {
    BatchPipe pipe;
    RpcChannel channel(pipe);
    ASSERT_TRUE(channel.CanCallMany());
    ASSERT_EQ(channel.Bind(kWinregInterface), kErrorSuccess);
    // Call ids 2, 3 and 4 for the three stubs, the middle one faulting.
    pipe.answers = {ResponsePdu(2, kFirstFrag | kLastFrag, {7}), FaultPdu(3, 5),
                    ResponsePdu(4, kFirstFrag | kLastFrag, {9})};
    ASSERT_EQ(channel.CallMany(kOpEnumKey, stubs, &results), kErrorSuccess);
    EXPECT_EQ(pipe.sent, 3u);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], (std::pair<Result, Bytes>{kErrorSuccess, Bytes{7}}));
    EXPECT_EQ(results[1].first, kErrorAccessDenied);
    EXPECT_EQ(results[2], (std::pair<Result, Bytes>{kErrorSuccess, Bytes{9}}));
    // The bind and three batched calls make 4.
    EXPECT_EQ(channel.Calls(), 4u);
    EXPECT_TRUE(channel.Usable());
  }
  struct Broken {
    const char* what;
    std::vector<Bytes> answers;
  };
  // Each batch leaves the pipe out of step, so the whole CallMany fails and the channel is broken.
  const Broken broken[] = {
      {"an answer short", {ResponsePdu(2, 3, {7}), ResponsePdu(3, 3, {8})}},
      {"answers swapped", {ResponsePdu(3, 3, {8}), ResponsePdu(2, 3, {7}), ResponsePdu(4, 3, {9})}},
      {"a first fragment of several",
       {ResponsePdu(2, 3, {7}), ResponsePdu(3, kFirstFrag, {8}), ResponsePdu(4, 3, {9})}},
      {"two PDUs in one message",
       {ResponsePdu(2, 3, {7}), ResponsePdu(3, 3, {8}),
        [] {
          Bytes two = ResponsePdu(4, 3, {9});
          Bytes more = ResponsePdu(5, 3, {1});
          two.insert(two.end(), more.begin(), more.end());
          return two;
        }()}},
  };
  for (const Broken& c : broken) {
    BatchPipe pipe;
    RpcChannel channel(pipe);
    ASSERT_EQ(channel.Bind(kWinregInterface), kErrorSuccess);
    pipe.answers = c.answers;
    EXPECT_EQ(channel.CallMany(kOpEnumKey, stubs, &results), kRpcProtocolError) << c.what;
    EXPECT_FALSE(channel.Usable()) << c.what;
    Bytes stub;
    // The broken channel refuses later calls too.
    EXPECT_EQ(channel.Call(kOpEnumKey, Bytes{}, &stub), kRpcProtocolError) << c.what;
  }

  // A scripted pipe cannot send together, so CallMany falls back to one call at a time: the bind
  // and three requests.
  Bound plain;
  EXPECT_FALSE(plain.channel.CanCallMany());
  plain.pipe.messages.push_back(ResponsePdu(2, 3, {7}));
  plain.pipe.messages.push_back(FaultPdu(3, 5));
  plain.pipe.messages.push_back(ResponsePdu(4, 3, {9}));
  ASSERT_EQ(plain.channel.CallMany(kOpEnumKey, stubs, &results), kErrorSuccess);
  EXPECT_EQ(plain.pipe.sent.size(), 1u + 3u);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].first, kErrorAccessDenied);
  EXPECT_EQ(results[2].second, Bytes{9});
}

// The fuzz seeds for the value call are what they say: the target starts from answers it
// accepts.
TEST(RpcChannelTest, QueryValueSeedsDecode) {
  // Reads a seed file from the directory the build names in PW_FUZZ_SEEDS; a missing file reads as
  // empty, failing the assertions below.
  auto read = [](const char* name) {
    std::ifstream in(std::string(PW_FUZZ_SEEDS) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  QueryValueAnswer answer;
  Bytes stub = read("query-value-stub");
  ASSERT_EQ(DecodeQueryValueResponse(stub, 512, &answer), kErrorSuccess);
  EXPECT_EQ(answer.type, 1u);
  EXPECT_EQ(answer.data.size(), 32u);

  // A recorded session replayed whole PDU by whole PDU: bind, open, an EnumKey answered with a
  // fault, then a value query.
  const Bytes session = read("query-value-session");
  RecordedPipe pipe(session);
  RpcChannel channel(pipe);
  ASSERT_EQ(channel.Bind(kWinregInterface), kErrorSuccess);
  PolicyHandle handle{};
  ASSERT_EQ(channel.Call(kOpOpenHklm, EncodeOpenHklm(kMaximumAllowed), &stub), kErrorSuccess);
  ASSERT_EQ(DecodeHandleResponse(stub, &handle), kErrorSuccess);
  // That fault maps to kErrorNotSupported and ends only that call, so the query after it still
  // succeeds.
  EXPECT_EQ(channel.Call(kOpEnumKey, EncodeEnumKey(handle, 0), &stub), kErrorNotSupported);
  ASSERT_EQ(channel.Call(kOpQueryValue, EncodeQueryValue(handle, u"", 512), &stub), kErrorSuccess);
  ASSERT_EQ(DecodeQueryValueResponse(stub, 512, &answer), kErrorSuccess);
  EXPECT_EQ(answer.type, 2u);
  EXPECT_EQ(answer.data.size(), 58u);
}

}  // namespace
}  // namespace pw::rpc
