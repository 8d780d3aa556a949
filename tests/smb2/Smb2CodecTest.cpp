// The SMB2 message codec and the connection's state machine on byte buffers: what we send is
// laid out as the protocol says, and whatever a peer sends is checked before it is used.
#include <gtest/gtest.h>

#include <functional>

#include "ServerMessages.h"
#include "platform/smb2/Crypto.h"
#include "platform/smb2/Smb2Codec.h"
#include "platform/smb2/Smb2Connection.h"

namespace pw::smb2 {
namespace {

// Reads a 16-bit field at a byte offset of a body or a whole message. The layout checks below can
// then name each field by its offset alone.
std::uint16_t U16At(ByteView b, std::size_t at) { return ByteReader(b, at).U16(); }
std::uint32_t U32At(ByteView b, std::size_t at) { return ByteReader(b, at).U32(); }

// Builds a whole answer as a server would send it: the encoded 64-byte header, then the body. The
// defaults give 8 credits and the server-to-client flag. HeaderChecks reads the fixed session id
// back.
Bytes Message(std::uint16_t command, std::uint32_t status, std::uint64_t messageId,
              const Bytes& body, std::uint16_t credits = 8,
              std::uint32_t flags = kFlagServerToRedir) {
  Header h;
  h.command = command;
  h.status = status;
  h.messageId = messageId;
  h.credits = credits;
  h.flags = flags;
  h.sessionId = 0x1122334455667788ULL;
  ByteWriter w;
  EncodeHeader(h, &w);
  w.Append(body);
  return std::move(w.Data());
}

// An integrity context for a 3.1.1 NEGOTIATE answer: type 1, a data length of 38 (hash count, salt
// length, one algorithm id and a 32-byte salt), four reserved bytes, then the data. The count is
// written as given but only one algorithm follows, so a count of 2 claims more than the context
// holds.
Bytes PreauthContext(std::uint16_t count = 1, std::uint16_t algorithm = 1) {
  ByteWriter w;
  w.U16(1);
  w.U16(static_cast<std::uint16_t>(6 + 32));
  w.U32(0);
  w.U16(count);
  w.U16(32);
  w.U16(algorithm);
  w.Zeros(32);
  return std::move(w.Data());
}
// An encryption context: type 2, four bytes of data holding a cipher count of one and the single
// cipher id.
Bytes CipherContext(std::uint16_t cipher) {
  ByteWriter w;
  w.U16(2);
  w.U16(4);
  w.U32(0);
  w.U16(1);
  w.U16(cipher);
  return std::move(w.Data());
}

// A NEGOTIATE answer body. Its fixed part adds up to 64 bytes, so the blob offset of header plus
// 64 points just past it. The context offset is written as zero at first and patched once the blob
// is placed and padded. With no contexts it stays zero, as in a pre-3.1.1 answer.
Bytes NegotiateBody(std::uint16_t dialect, const Bytes& blob, const std::vector<Bytes>& contexts) {
  ByteWriter w;
  w.U16(65);
  w.U16(kSigningEnabled);
  w.U16(dialect);
  w.U16(static_cast<std::uint16_t>(contexts.size()));
  w.Zeros(16);   // server guid
  w.U32(0);      // capabilities
  w.U32(65536);  // max transact
  w.U32(65536);  // max read
  w.U32(65536);  // max write
  w.Zeros(16);   // times
  w.U16(static_cast<std::uint16_t>(kHeaderSize + 64));
  w.U16(static_cast<std::uint16_t>(blob.size()));
  // Remembered so the context offset, at body byte 60, can be filled in once the blob's length is
  // known.
  const std::size_t contextOffsetAt = w.Size();
  w.U32(0);
  w.Append(blob);
  if (!contexts.empty()) {
    // Padding the body to 8 also aligns the offset within the message, because the 64-byte header
    // is a multiple of 8. The stored offset counts the header too.
    w.PadTo(8);
    w.PutU32At(contextOffsetAt, static_cast<std::uint32_t>(kHeaderSize + w.Size()));
    for (std::size_t i = 0; i < contexts.size(); ++i) {
      // Each later context also starts 8-aligned.
      if (i > 0) w.PadTo(8);
      w.Append(contexts[i]);
    }
  }
  return std::move(w.Data());
}

// The answer the happy paths use: dialect 3.1.1, a three-byte blob, a SHA-512 integrity context
// and an encryption context naming cipher 2.
Bytes Negotiate311(std::uint64_t messageId = 0) {
  return Message(
      kNegotiate, 0, messageId,
      NegotiateBody(kSmb311, Bytes{0x60, 0x00, 0x01}, {PreauthContext(), CipherContext(2)}));
}

TEST(Smb2Codec, HeaderChecks) {
  Bytes good = Message(kNegotiate, 0, 7, {});
  Header h;
  ASSERT_EQ(DecodeHeader(good, &h), kErrorSuccess);
  EXPECT_EQ(h.messageId, 7u);
  EXPECT_EQ(h.credits, 8);
  EXPECT_EQ(h.sessionId, 0x1122334455667788ULL);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  // Each case spoils one byte or the length of a valid answer, and DecodeHeader must refuse it.
  // 0xFF at byte 0 is no SMB2 protocol id, and 0xFD is the encrypted transform form. Byte 4 is the
  // structure size, which must be 64. Clearing byte 16 drops the server-to-client flag. 63 or 0
  // bytes cannot hold a header.
  const Case cases[] = {
      {"protocol id", [](Bytes& m) { m[0] = 0xFF; }},
      {"encrypted form", [](Bytes& m) { m[0] = 0xFD; }},
      {"structure size", [](Bytes& m) { m[4] = 65; }},
      {"a request", [](Bytes& m) { m[16] = 0; }},
      {"cut", [](Bytes& m) { m.resize(63); }},
      {"empty", [](Bytes& m) { m.clear(); }},
  };
  for (const Case& c : cases) {
    Bytes m = good;
    c.spoil(m);
    EXPECT_EQ(DecodeHeader(m, &h), kProtocolError) << c.what;
  }
  // An async answer carries its async id where a sync one has the tree id.
  Bytes async = Message(kIoctl, kStatusPending, 9, {}, 1, kFlagServerToRedir | kFlagAsync);
  // With the async flag set, bytes 32 to 39 hold the async id, so the tree id must read back as
  // zero.
  async[32] = 0x42;
  ASSERT_EQ(DecodeHeader(async, &h), kErrorSuccess);
  EXPECT_EQ(h.asyncId, 0x42u);
  EXPECT_EQ(h.treeId, 0u);
}

// A frame starts with a zero byte and a 24-bit big-endian length. 0x011000 is 65536 + 4096 =
// 69632, the largest length taken, so one more is refused. Also refused: anything under a 64-byte
// header, and any first byte other than zero.
TEST(Smb2Codec, FrameLengths) {
  struct Case {
    std::uint8_t header[4];
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {{0, 0, 0, 64}, 64},
      {{0, 0, 0x10, 0x00}, 4096},
      {{0, 0x01, 0x10, 0x00}, 65536 + 4096},
      {{0, 0x01, 0x10, 0x01}, std::nullopt},  // over our limit
      {{0, 0, 0, 63}, std::nullopt},          // shorter than a header
      {{0x85, 0, 0, 64}, std::nullopt},       // a session keep-alive, not a message
  };
  for (const Case& c : cases) EXPECT_EQ(FrameLength(c.header), c.length);
  // Frame adds the four-byte prefix, so 300 message bytes become 304, and the prefix reads back as
  // 300.
  Bytes framed = Frame(Bytes(300, 7));
  EXPECT_EQ(framed.size(), 304u);
  EXPECT_EQ(FrameLength(framed.data()), 300u);
}

// The fixed part is checked field by field. It holds structure size 36, a dialect count of 5, and
// a security mode of 3 from the two bits set. The context offset is at byte 28, the context count
// of 2 at byte 32, and the dialect list starts at byte 36.
TEST(Smb2Codec, NegotiateRequestLayout) {
  NegotiateRequest r;
  r.dialects = {kSmb202, kSmb210, kSmb300, kSmb302, kSmb311};
  r.securityMode = kSigningEnabled | kSigningRequired;
  r.salt.fill(0xAB);
  r.ciphers = {2, 1};
  Bytes body = EncodeNegotiate(r);
  EXPECT_EQ(U16At(body, 0), 36);
  EXPECT_EQ(U16At(body, 2), 5);
  EXPECT_EQ(U16At(body, 4), 3);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(U16At(body, 36 + 2 * i), r.dialects[i]);
  // Contexts start 8-aligned in the message, the offset counted from the header.
  const std::uint32_t offset = U32At(body, 28);
  EXPECT_EQ(offset % 8, 0u);
  EXPECT_EQ(U16At(body, 32), 2);
  // The offset counts from the header's start, so subtracting the header size turns it into a body
  // index.
  const std::size_t at = offset - kHeaderSize;
  ASSERT_GE(body.size(), at + 8 + 38);
  EXPECT_EQ(U16At(body, at), 1);       // integrity
  EXPECT_EQ(U16At(body, at + 2), 38);  // count, salt length, one algorithm, the salt
  EXPECT_EQ(U16At(body, at + 12), 1);  // SHA-512
  EXPECT_EQ(body[at + 14], 0xAB);
  // The cipher context follows the 46-byte integrity context, rounded up to 8. If the first
  // context starts at body byte 48, it ends at 94 and the second starts at 96.
  const std::size_t cipherAt = (at + 8 + 38 + 7) / 8 * 8;
  EXPECT_EQ(U16At(body, cipherAt), 2);
  EXPECT_EQ(U16At(body, cipherAt + 2), 6);  // count and two ciphers
  EXPECT_EQ(U16At(body, cipherAt + 8), 2);
  EXPECT_EQ(U16At(body, cipherAt + 10), 2);  // GCM first, as asked
  EXPECT_EQ(U16At(body, cipherAt + 12), 1);
  // The cipher context ends the body, with no trailing padding.
  EXPECT_EQ(cipherAt + 8 + 6, body.size());
  r.ciphers.clear();
  // With no ciphers, only the integrity context is counted.
  EXPECT_EQ(U16At(EncodeNegotiate(r), 32), 1);  // no encryption context then

  // Without 3.1.1 the body is the 36-byte fixed part plus two 2-byte dialects.
  r.dialects = {kSmb202, kSmb210};
  body = EncodeNegotiate(r);
  EXPECT_EQ(body.size(), 36u + 4u);  // no contexts without 3.1.1
}

// Each request holds an offset, counted from the header, and a length for its variable buffer.
// Each case names where these fields sit and whether they are 16 or 32 bits wide. The slice they
// point at must equal the bytes given to the encoder.
TEST(Smb2Codec, RequestsPointAtTheirBuffers) {
  FileId file;
  file.fill(0x5A);
  const Bytes input = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    Bytes body;
    std::size_t offsetAt, lengthAt;
    bool offset32, length32;
    Bytes expected;
  };
  const Case cases[] = {
      {"session setup", EncodeSessionSetup(1, input), 12, 14, false, false, input},
      {"tree connect", EncodeTreeConnect(u"\\\\h\\IPC$"), 4, 6, false, false,
       Utf16Bytes(u"\\\\h\\IPC$")},
      {"create", EncodeCreatePipe(u"winreg"), 44, 46, false, false, Utf16Bytes(u"winreg")},
      {"ioctl", EncodeIoctlTransceive(file, input, 4280), 24, 28, true, true, input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t offset = c.offset32 ? U32At(c.body, c.offsetAt) : U16At(c.body, c.offsetAt);
    std::size_t length = c.length32 ? U32At(c.body, c.lengthAt) : U16At(c.body, c.lengthAt);
    // Both bounds are asserted before slicing, so a wrong offset fails the check instead of
    // reading past the body.
    ASSERT_GE(offset, kHeaderSize);
    ASSERT_LE(offset - kHeaderSize + length, c.body.size());
    EXPECT_EQ(Bytes(c.body.begin() + static_cast<std::ptrdiff_t>(offset - kHeaderSize),
                    c.body.begin() + static_cast<std::ptrdiff_t>(offset - kHeaderSize + length)),
              c.expected);
  }
  Bytes ioctl = EncodeIoctlTransceive(file, input, 4280);
  // Byte 4 holds the control code and byte 8 starts the 16-byte file id, all 0x5A here. The output
  // limit passed as 4280 sits at byte 44.
  EXPECT_EQ(U32At(ioctl, 4), kFsctlPipeTransceive);
  EXPECT_EQ(U32At(ioctl, 44), 4280u);  // max output
  EXPECT_EQ(U32At(ioctl, 48), 1u);     // an FSCTL
  EXPECT_EQ(ioctl[8], 0x5A);
  // A READ request is its 48-byte fixed part plus a one-byte buffer, 49 bytes in all.
  EXPECT_EQ(EncodeRead(file, 100).size(), 49u);
}

// A good 3.1.1 answer yields its dialect, the SHA-512 choice, the cipher, the blob and the
// transact limit. After that, each case breaks one rule and must be refused.
TEST(Smb2Codec, NegotiateAnswerIsChecked) {
  NegotiateResponse n;
  ASSERT_EQ(DecodeNegotiate(Negotiate311(), &n), kErrorSuccess);
  EXPECT_EQ(n.dialect, kSmb311);
  EXPECT_TRUE(n.preauthSha512);
  EXPECT_EQ(n.cipher, 2);
  EXPECT_EQ(n.securityBlob, (Bytes{0x60, 0x00, 0x01}));
  EXPECT_EQ(n.maxTransact, 65536u);

  const std::size_t body = kHeaderSize;
  struct Case {
    const char* what;
    Bytes message;
  };
  // Copies the good answer and writes value into width bytes at a message offset, low byte first.
  // body is the message offset where the body starts.
  auto patched = [](std::size_t at, std::uint32_t value, int width) {
    Bytes m = Negotiate311();
    for (int i = 0; i < width; ++i) m[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return m;
  };
  // Body bytes 56, 58 and 60 hold the blob offset, the blob length and the context offset; byte 6
  // holds the context count. An offset of header plus 8 lands in the fixed part, a context offset
  // of 8 lands in the header, and a count of 3 claims one more context than the two present. The
  // integrity context must exist and name only algorithm 1. Cipher 9 is refused.
  const Case cases[] = {
      {"structure size", patched(body, 64, 2)},
      {"blob past the end", patched(body + 56, 0xFFF0, 2)},
      {"blob longer than the message", patched(body + 58, 0x4000, 2)},
      {"blob inside the fixed part", patched(body + 56, kHeaderSize + 8, 2)},
      {"no contexts", patched(body + 6, 0, 2)},
      {"more contexts than sent", patched(body + 6, 3, 2)},
      {"context offset past the end", patched(body + 60, 0x10000, 4)},
      {"context offset into the header", patched(body + 60, 8, 4)},
      {"SHA-256 is not ours",
       Message(kNegotiate, 0, 0, NegotiateBody(kSmb311, {}, {PreauthContext(1, 2)}))},
      {"two algorithms",
       Message(kNegotiate, 0, 0, NegotiateBody(kSmb311, {}, {PreauthContext(2, 1)}))},
      {"no integrity context",
       Message(kNegotiate, 0, 0, NegotiateBody(kSmb311, {}, {CipherContext(1)}))},
      {"unknown cipher",
       Message(kNegotiate, 0, 0, NegotiateBody(kSmb311, {}, {PreauthContext(), CipherContext(9)}))},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeNegotiate(c.message, &n), kProtocolError) << c.what;
  // Cut anywhere, the answer is refused and nothing past the cut is read.
  const Bytes whole = Negotiate311();
  // Every prefix, from empty to one byte short, must be refused.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(DecodeNegotiate(cut, &n), kProtocolError) << size;
  }
  // Before 3.1.1 the context fields mean nothing.
  Bytes old = Message(kNegotiate, 0, 0, NegotiateBody(kSmb210, {}, {}));
  ASSERT_EQ(DecodeNegotiate(old, &n), kErrorSuccess);
  EXPECT_EQ(n.dialect, kSmb210);
}

using test::IoctlBody;
using test::kStatusNotSupported;
using test::ReadBody;

// at is the offset just past the header and a 48-byte fixed part, where the good IOCTL case finds
// its data. The bad cases move the count, the offset or the control code, so the data would run
// past the end, start in the header or fixed part, or answer another control. Added to the offset,
// the huge count and the near-2^32 offset would pass 32 bits.
TEST(Smb2Codec, DataAnswersStayInsideTheMessage) {
  const Bytes data = {9, 8, 7, 6};
  const std::uint32_t at = kHeaderSize + 48;
  struct Case {
    const char* what;
    Bytes message;
    bool read;
    Result expected;
  };
  const Case cases[] = {
      {"ioctl", Message(kIoctl, 0, 0, IoctlBody(at, 4, data)), false, kErrorSuccess},
      {"ioctl empty", Message(kIoctl, 0, 0, IoctlBody(0, 0, {})), false, kErrorSuccess},
      {"ioctl count past the end", Message(kIoctl, 0, 0, IoctlBody(at, 5, data)), false,
       kProtocolError},
      {"ioctl offset past the end", Message(kIoctl, 0, 0, IoctlBody(0xFFFFFFF0, 4, data)), false,
       kProtocolError},
      {"ioctl huge count", Message(kIoctl, 0, 0, IoctlBody(at, 0xFFFFFFFF, data)), false,
       kProtocolError},
      {"ioctl data in the fixed part", Message(kIoctl, 0, 0, IoctlBody(kHeaderSize, 4, data)),
       false, kProtocolError},
      {"ioctl of another control", Message(kIoctl, 0, 0, IoctlBody(at, 4, data, 0x00140204)), false,
       kProtocolError},
      {"read", Message(kRead, 0, 0, ReadBody(kHeaderSize + 16, 4, data)), true, kErrorSuccess},
      {"read past the end", Message(kRead, 0, 0, ReadBody(kHeaderSize + 16, 5, data)), true,
       kProtocolError},
      {"read from the header", Message(kRead, 0, 0, ReadBody(0, 4, data)), true, kProtocolError},
      {"read offset past the end", Message(kRead, 0, 0, ReadBody(0xFF, 1, data)), true,
       kProtocolError},
  };
  for (const Case& c : cases) {
    Bytes out;
    Result r = c.read ? DecodeRead(c.message, &out) : DecodeIoctl(c.message, &out);
    EXPECT_EQ(r, c.expected) << c.what;
    // Only non-empty output is compared, since the empty IOCTL case succeeds with no data.
    if (r == kErrorSuccess && !out.empty()) {
      EXPECT_EQ(out, data) << c.what;
    }
  }
}

// A tree connect answer is a 16-byte fixed part: structure size, share type, a reserved byte,
// share flags and 8 more bytes. A three-byte body is refused.
TEST(Smb2Codec, FixedAnswers) {
  ByteWriter tree;
  tree.U16(16);
  tree.U8(kShareTypePipe);
  tree.U8(0);
  tree.U32(kShareEncrypt);
  tree.Zeros(8);
  TreeConnectResponse t;
  ASSERT_EQ(DecodeTreeConnect(Message(kTreeConnect, 0, 0, tree.Data()), &t), kErrorSuccess);
  EXPECT_EQ(t.shareType, kShareTypePipe);
  EXPECT_EQ(t.shareFlags, kShareEncrypt);
  EXPECT_EQ(DecodeTreeConnect(Message(kTreeConnect, 0, 0, {16, 0, 2}), &t), kProtocolError);

  // A CREATE answer is structure size 89, then 62 bytes up to the 16-byte file id at body byte 64,
  // then 8 more bytes. Cut to 70 bytes, the file id would run past the end.
  ByteWriter create;
  create.U16(89);
  create.Zeros(62);
  for (std::uint8_t i = 0; i < 16; ++i) create.U8(i);
  create.Zeros(8);
  FileId file;
  ASSERT_EQ(DecodeCreate(Message(kCreate, 0, 0, create.Data()), &file), kErrorSuccess);
  EXPECT_EQ(file[0], 0);
  EXPECT_EQ(file[15], 15);
  Bytes cut = create.Data();
  cut.resize(70);
  EXPECT_EQ(DecodeCreate(Message(kCreate, 0, 0, cut), &file), kProtocolError);
}

// A file opened for reading: what it may do and what it leaves others, and what its answer tells.
TEST(Smb2Codec, AFileOpenedForReadingOnly) {
  // Structure size 57, then 22 bytes skipped to the desired access at body byte 24. The file
  // attributes after it are read and ignored.
  const Bytes request = EncodeOpenFileForReading(u"Windows\\x.dll");
  ByteReader r(request);
  EXPECT_EQ(r.U16(), 57);
  r.Skip(22);
  EXPECT_EQ(r.U32(), 0x00100081u);  // FILE_READ_DATA, FILE_READ_ATTRIBUTES, SYNCHRONIZE
  r.U32();
  EXPECT_EQ(r.U32(), 7u);     // others may read, write and delete meanwhile
  EXPECT_EQ(r.U32(), 1u);     // FILE_OPEN: never created
  EXPECT_EQ(r.U32(), 0x40u);  // not a folder
  // The name starts at body byte 56. Its 13 characters take 26 bytes.
  EXPECT_EQ(r.U16(), kHeaderSize + 56);
  EXPECT_EQ(r.U16(), 26);  // the name in UTF-16, no terminator
  EXPECT_EQ(ByteReader(request, 56).U16(), u'W');

  // Each 8-byte time slot gets a different value. The decoder must take the third as the last
  // write time, and the size, attributes and file id from their own slots at body bytes 48, 56 and
  // 64.
  ByteWriter create;
  create.U16(89);
  create.Zeros(6);
  create.U64(1);  // creation
  create.U64(2);  // last access
  create.U64(0x01DB0000AAAABBBBull);
  create.U64(4);  // change
  create.U64(4096);
  create.U64(12345);
  create.U32(0x20);
  create.U32(0);
  for (std::uint8_t i = 0; i < 16; ++i) create.U8(i);
  create.Zeros(8);
  CreateResponse opened;
  ASSERT_EQ(DecodeCreate(Message(kCreate, 0, 0, create.Data()), &opened), kErrorSuccess);
  EXPECT_EQ(opened.lastWriteTime, 0x01DB0000AAAABBBBull);
  EXPECT_EQ(opened.endOfFile, 12345u);
  EXPECT_EQ(opened.attributes, 0x20u);
  EXPECT_EQ(opened.file[15], 15);
  Bytes cut = create.Data();
  cut.resize(70);
  EXPECT_EQ(DecodeCreate(Message(kCreate, 0, 0, cut), &opened), kProtocolError);

  // Skipping 4 bytes passes the structure size, padding and flags. Then come the 32-bit length and
  // the 64-bit file offset.
  const Bytes readRequest = EncodeRead(opened.file, 65536, 0x123456789ull);
  ByteReader read(readRequest);
  read.Skip(4);
  EXPECT_EQ(read.U32(), 65536u);
  EXPECT_EQ(read.U64(), 0x123456789ull);
}

// The transform header encodes to kTransformSize bytes with the encrypted flag at byte 42. Then
// 100 bytes are appended to match originalSize.
TEST(Smb2Codec, TransformHeader) {
  TransformHeader t;
  t.signature.fill(0x11);
  t.nonce.fill(0x22);
  t.originalSize = 100;
  t.sessionId = 0x0102030405060708ULL;
  ByteWriter w;
  EncodeTransform(t, &w);
  ASSERT_EQ(w.Size(), kTransformSize);
  EXPECT_EQ(U16At(w.Data(), 42), 1);  // encrypted
  w.Zeros(100);
  TransformHeader back;
  ASSERT_EQ(DecodeTransform(w.Data(), &back), kErrorSuccess);
  EXPECT_EQ(back.sessionId, t.sessionId);
  EXPECT_EQ(back.nonce, t.nonce);
  EXPECT_EQ(back.signature, t.signature);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  // The original size at byte 36 must equal the bytes after the header exactly, so both 101 and 99
  // are refused. Ten bytes after the header are refused even with a matching size, since no
  // 64-byte header fits. 40 bytes is short of a transform header.
  const Case cases[] = {
      {"size larger than sent", [](Bytes& m) { m[36] = 101; }},
      {"size smaller than sent", [](Bytes& m) { m[36] = 99; }},
      {"not marked encrypted", [](Bytes& m) { m[42] = 0; }},
      {"too small for a header", [](Bytes& m) { m.resize(kTransformSize + 10), m[36] = 10; }},
      {"cut", [](Bytes& m) { m.resize(40); }},
  };
  for (const Case& c : cases) {
    Bytes m = w.Data();
    c.spoil(m);
    EXPECT_EQ(DecodeTransform(m, &back), kProtocolError) << c.what;
  }
}

TEST(Smb2Crypto, AuthenticatedCiphers) {
  // AES-128-GCM, zero key and nonce, one zero block (the cipher's first published example).
  Key16 zero{};
  // AeadSeal encrypts the buffer in place and returns the 16-byte tag. Fixed expected outputs are
  // checked for both GCM key sizes, then a round trip runs for each cipher.
  Bytes block(16, 0);
  const std::uint8_t nonce12[12] = {};
  auto tag = AeadSeal(kCipherAes128Gcm, zero, nonce12, {}, block.data(), block.size());
  const Bytes expectedCipher = {0x03, 0x88, 0xda, 0xce, 0x60, 0xb6, 0xa3, 0x92,
                                0xf3, 0x28, 0xc2, 0xb9, 0x71, 0xb2, 0xfe, 0x78};
  const std::array<std::uint8_t, 16> expectedTag = {0xab, 0x6e, 0x47, 0xd4, 0x2c, 0xec, 0x13, 0xbd,
                                                    0xf5, 0x3a, 0x67, 0xb2, 0x12, 0x57, 0xbd, 0xdf};
  EXPECT_EQ(block, expectedCipher);
  EXPECT_EQ(tag, expectedTag);
  // AES-256-GCM, the same example with a zero 256-bit key.
  const Bytes zero32(32, 0);
  block.assign(16, 0);
  tag = AeadSeal(kCipherAes256Gcm, zero32, nonce12, {}, block.data(), block.size());
  EXPECT_EQ(block, (Bytes{0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e, 0x07, 0x4e, 0xc5, 0xd3,
                          0xba, 0xf3, 0x9d, 0x18}));
  EXPECT_EQ(tag, (std::array<std::uint8_t, 16>{0xd0, 0xd1, 0xc8, 0xa7, 0x99, 0x99, 0x6b, 0xf0, 0x26,
                                               0x5b, 0x98, 0xb5, 0xd4, 0x8a, 0xb9, 0x19}));
  // Every cipher opens what it sealed, and only that; AES-256-CCM's output as OpenSSL gives it.
  for (std::uint16_t cipher :
       {kCipherAes128Ccm, kCipherAes128Gcm, kCipherAes256Ccm, kCipherAes256Gcm}) {
    SCOPED_TRACE(cipher);
    // The key and nonce sizes come from the cipher id, so one loop serves all four ciphers.
    const Bytes key(CipherKeySize(cipher), 0x42);
    const Bytes nonce(CipherNonceSize(cipher), 0x07);
    const Bytes aad(32, 0x33);
    const Bytes plain = {'w', 'i', 'n', 'r', 'e', 'g', 0, 1, 2, 3};
    Bytes data = plain;
    auto t = AeadSeal(cipher, key, nonce, aad, data.data(), data.size());
    EXPECT_NE(data, plain);
    if (cipher == kCipherAes256Ccm) {
      EXPECT_EQ(data, (Bytes{0x60, 0x93, 0x28, 0x62, 0xd3, 0x0b, 0xe9, 0xfa, 0xce, 0xa3}));
      EXPECT_EQ(t, (std::array<std::uint8_t, 16>{0x09, 0x5a, 0x82, 0x82, 0x09, 0xde, 0xe5, 0xdb,
                                                 0x2d, 0xcd, 0xe6, 0x7f, 0xef, 0x6b, 0xea, 0xe2}));
    }
    // A key of the other size is refused, not stretched or cut.
    const Bytes otherKey(48 - key.size(), 0x42);
    // otherKey has 48 minus the key's size bytes: 32 for a 16-byte key, 16 for a 32-byte one.
    Bytes refused = data;
    EXPECT_FALSE(AeadOpen(cipher, otherKey, nonce, aad, refused.data(), refused.size(), t));
    Bytes notSealed = plain;
    // Sealing with the wrong-sized key must leave the buffer zeroed rather than holding the
    // plaintext.
    AeadSeal(cipher, otherKey, nonce, aad, notSealed.data(), notSealed.size());
    EXPECT_EQ(notSealed, Bytes(plain.size(), 0));  // wiped, never sent in the clear
    Bytes opened = data;
    ASSERT_TRUE(AeadOpen(cipher, key, nonce, aad, opened.data(), opened.size(), t));
    EXPECT_EQ(opened, plain);
    // Flipping one bit of the additional data, of the ciphertext or of the tag must each make
    // opening fail.
    Bytes otherAad = aad;
    otherAad[31] ^= 1;
    opened = data;
    EXPECT_FALSE(AeadOpen(cipher, key, nonce, otherAad, opened.data(), opened.size(), t));
    opened = data;
    opened[0] ^= 1;
    EXPECT_FALSE(AeadOpen(cipher, key, nonce, aad, opened.data(), opened.size(), t));
    t[15] ^= 1;
    opened = data;
    EXPECT_FALSE(AeadOpen(cipher, key, nonce, aad, opened.data(), opened.size(), t));
  }
}

TEST(Smb2Crypto, KeyDerivation) {
  // Values from Python's hmac module over the same inputs (an independent implementation of the
  // counter-mode construction): the 3.1.1 cipher keys for session key 0x55.. and hash 00 01 ...
  static constexpr std::uint8_t kClientToServer[] = "SMBC2SCipherKey";
  static constexpr std::uint8_t kServerToClient[] = "SMBS2CCipherKey";
  const Key16 sessionKey = [] {
    Key16 k;
    k.fill(0x55);
    return k;
  }();
  Digest64 preauth;
  // The preauth hash is the bytes 0, 1, 2 up to 63.
  for (std::size_t i = 0; i < preauth.size(); ++i) preauth[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(DeriveKey(sessionKey, kClientToServer, preauth),
            (Key16{0x19, 0x74, 0xe6, 0x58, 0x7a, 0x66, 0x8a, 0x8f, 0x21, 0x53, 0x93, 0x97, 0x0c,
                   0xec, 0xf6, 0x16}));
  // The 256-bit key is not the 128-bit one lengthened: the length is part of what is MACed.
  EXPECT_EQ(DeriveKey256(sessionKey, kClientToServer, preauth),
            (CipherKey{0xb3, 0xfb, 0xce, 0x7d, 0x88, 0x0a, 0xe9, 0x46, 0x2b, 0x54, 0x68,
                       0x17, 0xef, 0xbe, 0xd8, 0x9a, 0xc6, 0xd3, 0x4b, 0xb8, 0xb9, 0xc3,
                       0xec, 0xaf, 0x3a, 0x34, 0x88, 0xa7, 0x76, 0x81, 0x15, 0x9d}));
  EXPECT_EQ(DeriveKey256(sessionKey, kServerToClient, preauth),
            (CipherKey{0xbd, 0xa8, 0x46, 0x0f, 0x33, 0x7f, 0x83, 0x5f, 0x68, 0x05, 0xef,
                       0x56, 0x46, 0xd0, 0x03, 0x29, 0x77, 0xd9, 0xa8, 0x3f, 0xc4, 0x1a,
                       0xa0, 0xed, 0x88, 0x46, 0x7a, 0x06, 0x17, 0xfe, 0xe8, 0xea}));
}

// --- the state machine, fed by hand ---

ConnectionOptions Options(std::vector<std::uint16_t> dialects = {}) {
  ConnectionOptions o;
  o.server = u"127.0.0.2";
  o.pipe = u"winreg";
  // An empty list keeps the dialects ConnectionOptions starts with.
  if (!dialects.empty()) o.dialects = std::move(dialects);
  return o;
}

Bytes Framed(const Bytes& message) { return Frame(message); }

// The messages the connection has queued, unframed.
std::vector<Bytes> TakeOutput(Smb2Connection& c) {
  // Everything queued is copied and marked sent. It is then cut into messages at each frame's
  // four-byte prefix; a trailing piece under four bytes is left out.
  std::vector<Bytes> out;
  Bytes all(c.Output().begin(), c.Output().end());
  c.OutputSent(all.size());
  for (std::size_t at = 0; at + 4 <= all.size();) {
    std::size_t length = *FrameLength(all.data() + at);
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     all.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
  }
  return out;
}

TEST(Smb2ConnectionMachine, NegotiateLeadsToSessionSetup) {
  Smb2Connection c(Options(), MakeIdentity(u"", u"", nullptr));
  c.Start();
  std::vector<Bytes> sent = TakeOutput(c);
  ASSERT_EQ(sent.size(), 1u);
  // Byte 12 of a header is the command.
  EXPECT_EQ(U16At(sent[0], 12), kNegotiate);
  EXPECT_TRUE(c.Busy());
  // Answers may arrive in pieces of any size.
  Bytes answer = Framed(Negotiate311());
  // Feeding one byte per Input call shows that partial frames are kept across calls.
  for (std::size_t i = 0; i < answer.size(); ++i) {
    ASSERT_EQ(c.Input(ByteView(&answer[i], 1)), kErrorSuccess) << i;
  }
  EXPECT_EQ(c.CurrentPhase(), Smb2Connection::Phase::SessionSetup);
  EXPECT_EQ(c.Dialect(), kSmb311);
  sent = TakeOutput(c);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(U16At(sent[0], 12), kSessionSetup);
  // After NEGOTIATE's id 0, SESSION_SETUP carries message id 1 at header byte 24.
  EXPECT_EQ(ByteReader(sent[0], 24).U64(), 1u);  // the next message id
}

TEST(Smb2ConnectionMachine, BadAnswersFail) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> dialects;
    Bytes input;
    Result expected;
  };
  // A STATUS_PENDING interim answer: async, one credit, and the nine-byte error body. The final
  // answer must still be accepted after it.
  Bytes interim = Message(kNegotiate, kStatusPending, 0, {9, 0, 0, 0, 0, 0, 0, 0, 0}, 1,
                          kFlagServerToRedir | kFlagAsync);
  Bytes interimThenAnswer = Framed(interim);
  Bytes answer = Framed(Negotiate311());
  interimThenAnswer.insert(interimThenAnswer.end(), answer.begin(), answer.end());
  // A message id of all ones, arriving ahead of the real answer, is passed over, and the answer
  // after it is still taken.
  Bytes unsolicited = Framed(Message(kNegotiate, 0, 0xFFFFFFFFFFFFFFFFULL, {}));
  unsolicited.insert(unsolicited.end(), answer.begin(), answer.end());
  Bytes noCredits = Framed(
      Message(kNegotiate, 0, 0, NegotiateBody(kSmb311, {}, {PreauthContext()}), /*credits=*/0));
  Bytes compound = Negotiate311();
  // Byte 20 is the next-command offset; a non-zero value makes the answer compound.
  compound[20] = 0x80;  // a next-command offset in an answer to a single request
  // A 64-byte frame whose message starts with the transform protocol id, zero-filled after it.
  Bytes transform = {0, 0, 0, 64, 0xFD, 'S', 'M', 'B'};
  transform.resize(68, 0);
  // An unoffered dialect or a refused NEGOTIATE gives kErrorNotSupported. The following give
  // kProtocolError: a message id other than 0, another command, zero credits, a compound answer,
  // or a bare keep-alive frame. An encrypted frame gives kPwEncryptionRequired.
  const Case cases[] = {
      {"interim then answer", {}, interimThenAnswer, kErrorSuccess},
      {"unsolicited then answer", {}, unsolicited, kErrorSuccess},
      {"a dialect we did not offer", {kSmb202, kSmb210}, answer, kErrorNotSupported},
      {"negotiate refused",
       {},
       Framed(Message(kNegotiate, kStatusNotSupported, 0, {9, 0, 0, 0, 0, 0, 0, 0, 0})),
       kErrorNotSupported},
      {"a stranger's message id", {}, Framed(Negotiate311(5)), kProtocolError},
      {"another command", {}, Framed(Message(kCreate, 0, 0, {})), kProtocolError},
      {"no credits left", {}, noCredits, kProtocolError},
      {"compound", {}, Framed(compound), kProtocolError},
      {"encrypted", {}, transform, kPwEncryptionRequired},
      {"not a frame", {}, Bytes{0x85, 0, 0, 0}, kProtocolError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Smb2Connection conn(Options(c.dialects), MakeIdentity(u"", u"", nullptr));
    conn.Start();
    TakeOutput(conn);
    Result r = conn.Input(c.input);
    EXPECT_EQ(r, c.expected);
    // Success leaves the connection in SessionSetup; any failure moves it to Failed and keeps the
    // error.
    if (c.expected == kErrorSuccess) {
      EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::SessionSetup);
    } else {
      EXPECT_EQ(conn.CurrentPhase(), Smb2Connection::Phase::Failed);
      EXPECT_EQ(conn.Error(), c.expected);
      // Once failed, it stays failed whatever comes next.
      EXPECT_EQ(conn.Input(Framed(Negotiate311())), c.expected);
    }
  }
}

// Calls are refused before Start and while NEGOTIATE is outstanding. If input closes before any
// answer arrives, the result is kErrorBadNetPath, and later calls get that same error.
TEST(Smb2ConnectionMachine, CallsOnlyWhenReady) {
  Smb2Connection c(Options(), MakeIdentity(u"", u"", nullptr));
  EXPECT_EQ(c.StartTransceive(Bytes{1}), kProtocolError);
  c.Start();
  EXPECT_EQ(c.StartTransceive(Bytes{1}), kProtocolError);
  EXPECT_EQ(c.StartRead(), kProtocolError);
  EXPECT_EQ(c.InputClosed(), kErrorBadNetPath);  // gone before it said a word
  EXPECT_EQ(c.StartTransceive(Bytes{1}), kErrorBadNetPath);
}

}  // namespace
}  // namespace pw::smb2
