/*
 * Builds SMB2 request bodies and reads response bodies, along with the 64-byte header, the 4-byte
 * TCP frame, the transform header and message signatures. Encoders write the fixed fields in wire
 * order and set buffer offsets from the message start, as the header size plus the body position.
 * Decoders check the structure size through Body and read fixed fields with ByteReader, checking
 * Ok once after the reads. They take variable buffers through Slice, which keeps each buffer
 * inside the message and past the fixed part. Any mismatch gives kProtocolError.
 */
#include "platform/smb2/Smb2Codec.h"

#include <algorithm>

#include "platform/smb2/Crypto.h"

namespace pw::smb2 {
namespace {

constexpr std::uint8_t kProtocolId[4] = {0xFE, 'S', 'M', 'B'};
constexpr std::uint16_t kContextPreauth = 1, kContextEncryption = 2;
constexpr std::uint16_t kHashSha512 = 1;
constexpr std::uint16_t kLastCipher = 4;  // AES-128-CCM, -128-GCM, -256-CCM, -256-GCM
constexpr std::uint8_t kTransformId[4] = {0xFD, 'S', 'M', 'B'};

// The response body after the header, with its structure size checked; bodies may be shorter
// than the fixed part by the one variable byte the size counts.
bool Body(ByteView message, std::uint16_t structureSize, ByteReader* body) {
  // The structure size's low bit counts one variable byte. For example, 9 gives an 8-byte fixed
  // part and 65 gives 64.
  std::size_t fixed = structureSize & ~1u;
  if (message.size() < kHeaderSize + fixed) return false;
  // Reading starts right after the header, and the first field read is the structure size itself.
  ByteReader r(message, kHeaderSize);
  if (r.U16() != structureSize) return false;
  *body = r;
  return true;
}

// A buffer the response points at: within the message and not overlapping the fixed part.
bool Slice(ByteView message, std::size_t offset, std::size_t length, std::size_t fixedEnd,
           ByteView* out) {
  // An empty buffer is accepted whatever its offset, so an offset of zero with a length of zero
  // does not fail the fixedEnd check.
  if (length == 0) {
    *out = ByteView();
    return true;
  }
  // The length is compared with the room left after the offset, not offset plus length with the
  // size, so the sum cannot overflow. For example, size 100, offset 90 and length 20 fails because
  // 20 > 10.
  if (offset < fixedEnd || offset > message.size() || length > message.size() - offset) {
    return false;
  }
  *out = message.subspan(offset, length);
  return true;
}

}  // namespace

void EncodeHeader(const Header& h, ByteWriter* w) {
  // Only the synchronous layout is written: the reserved process id, then the tree id. No async id
  // is ever encoded here.
  w->Append(kProtocolId);
  w->U16(64);
  w->U16(h.creditCharge);
  w->U32(h.status);
  w->U16(h.command);
  w->U16(h.credits);
  w->U32(h.flags);
  w->U32(h.nextCommand);
  w->U64(h.messageId);
  w->U32(0);  // process id (reserved)
  w->U32(h.treeId);
  w->U64(h.sessionId);
  w->Append(h.signature);
}

// The async flag picks the layout: an 8-byte async id takes the place of the reserved word and the
// tree id, so treeId keeps its default for async responses.
Result DecodeHeader(ByteView message, Header* out) {
  ByteReader r(message);
  ByteView id = r.Span(4);
  std::uint16_t size = r.U16();
  Header h;
  h.creditCharge = r.U16();
  h.status = r.U32();
  h.command = r.U16();
  h.credits = r.U16();
  h.flags = r.U32();
  h.nextCommand = r.U32();
  h.messageId = r.U64();
  if (h.flags & kFlagAsync) {
    h.asyncId = r.U64();
  } else {
    r.U32();
    h.treeId = r.U32();
  }
  h.sessionId = r.U64();
  ByteView sig = r.Span(16);
  // All checks come after the reads. A short message fails on Ok, and only a server-to-client
  // message with the right protocol id and a size of 64 passes.
  if (!r.Ok() || !std::equal(id.begin(), id.end(), kProtocolId) || size != 64 ||
      !(h.flags & kFlagServerToRedir)) {
    return kProtocolError;
  }
  std::copy(sig.begin(), sig.end(), h.signature.begin());
  *out = h;
  return kErrorSuccess;
}

// Direct TCP framing is a zero byte, then a 24-bit big-endian length. For example, a 300-byte
// message gets 00 00 01 2C. The first byte stays zero from the value-initialised vector.
Bytes Frame(ByteView message) {
  // Sized once and filled in place: GCC 12 at -O3 misreads an insert after a list initialiser.
  Bytes out(4 + message.size());
  out[1] = static_cast<std::uint8_t>(message.size() >> 16);
  out[2] = static_cast<std::uint8_t>(message.size() >> 8);
  out[3] = static_cast<std::uint8_t>(message.size());
  std::copy(message.begin(), message.end(), out.begin() + 4);
  return out;
}

// A nonzero first byte, a length shorter than one SMB2 header, or a length over limit all give
// nullopt, so the caller can reject the stream before buffering anything.
std::optional<std::size_t> FrameLength(const std::uint8_t header[4], std::size_t limit) {
  if (header[0] != 0) return std::nullopt;
  std::size_t length = static_cast<std::size_t>(header[1]) << 16 |
                       static_cast<std::size_t>(header[2]) << 8 | header[3];
  if (length < kHeaderSize || length > limit) return std::nullopt;
  return length;
}

Bytes EncodeNegotiate(const NegotiateRequest& request) {
  // Negotiate contexts are added only when 3.1.1 is offered. In that case the 8 bytes after the
  // GUID hold the context offset and count; otherwise they stay zero.
  const bool smb311 = std::find(request.dialects.begin(), request.dialects.end(), kSmb311) !=
                      request.dialects.end();
  ByteWriter w;
  w.U16(36);
  w.U16(static_cast<std::uint16_t>(request.dialects.size()));
  w.U16(request.securityMode);
  w.U16(0);
  w.U32(request.capabilities);
  w.Append(request.clientGuid);
  const std::size_t contextOffsetAt = w.Size();
  w.Zeros(8);  // context offset and count (3.1.1), else the client start time
  for (std::uint16_t d : request.dialects) w.U16(d);
  if (smb311) {
    // The body follows a 64-byte header, so body alignment is message alignment.
    w.PadTo(8);
    // The offset is counted from the message start and patched in once the end of the padded
    // dialect list is known.
    w.PutU32At(contextOffsetAt, static_cast<std::uint32_t>(kHeaderSize + w.Size()));
    std::uint16_t count = 1;
    // The preauth integrity context holds one hash algorithm, the salt length, SHA-512 and then
    // the salt, so its data length is 6 plus the salt size; for example, 38 for a 32-byte salt.
    w.U16(kContextPreauth);
    w.U16(static_cast<std::uint16_t>(6 + request.salt.size()));
    w.U32(0);
    w.U16(1);
    w.U16(static_cast<std::uint16_t>(request.salt.size()));
    w.U16(kHashSha512);
    w.Append(request.salt);
    // The encryption context is sent only when ciphers are offered. Like every context after the
    // first, it is padded to 8 bytes, and it raises the patched count to 2.
    if (!request.ciphers.empty()) {
      w.PadTo(8);
      w.U16(kContextEncryption);
      w.U16(static_cast<std::uint16_t>(2 + 2 * request.ciphers.size()));
      w.U32(0);
      w.U16(static_cast<std::uint16_t>(request.ciphers.size()));
      for (std::uint16_t c : request.ciphers) w.U16(c);
      ++count;
    }
    w.PutU16At(contextOffsetAt + 4, count);
  }
  return std::move(w.Data());
}

Bytes EncodeSessionSetup(std::uint16_t securityMode, ByteView token) {
  ByteWriter w;
  // The fixed part is 24 bytes (structure size 25), so the token starts at header size + 24.
  w.U16(25);
  w.U8(0);  // not binding
  w.U8(static_cast<std::uint8_t>(securityMode));
  w.U32(0);  // capabilities
  w.U32(0);  // channel
  w.U16(static_cast<std::uint16_t>(kHeaderSize + 24));
  w.U16(static_cast<std::uint16_t>(token.size()));
  w.U64(0);  // previous session
  w.Append(token);
  return std::move(w.Data());
}

Bytes EncodeTreeConnect(std::u16string_view path) {
  Bytes name = Utf16Bytes(path);
  ByteWriter w;
  w.U16(9);
  w.U16(0);
  // The path buffer follows the 8-byte fixed part, and its length field counts bytes of the UTF-16
  // name.
  w.U16(static_cast<std::uint16_t>(kHeaderSize + 8));
  w.U16(static_cast<std::uint16_t>(name.size()));
  w.Append(name);
  return std::move(w.Data());
}

namespace {

// A CREATE of an existing file or pipe (FILE_OPEN), with no oplock (nothing is cached, and no
// break can reach us) and no create contexts.
Bytes EncodeCreate(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t options) {
  Bytes name = Utf16Bytes(path);
  ByteWriter w;
  w.U16(57);
  w.U8(0);   // security flags
  w.U8(0);   // no oplock
  w.U32(2);  // impersonation
  w.U64(0);  // create flags
  w.U64(0);  // reserved
  w.U32(access);
  w.U32(0);  // file attributes
  w.U32(share);
  w.U32(1);  // FILE_OPEN: an existing one, never a new one
  w.U32(options);
  w.U16(static_cast<std::uint16_t>(kHeaderSize + 56));
  w.U16(static_cast<std::uint16_t>(name.size()));
  w.U32(0);  // no create contexts
  w.U32(0);
  w.Append(name);
  // The length field stays 0 while one pad byte keeps the buffer present after the 56-byte fixed
  // part.
  if (name.empty()) w.U8(0);  // the buffer is never empty
  return std::move(w.Data());
}

}  // namespace

Bytes EncodeCreatePipe(std::u16string_view pipeName) {
  // read, write, append, attributes, EAs, read control, synchronize; shared for reading and
  // writing; no options.
  return EncodeCreate(pipeName, 0x0012019F, 3, 0);
}

Bytes EncodeIoctlTransceive(const FileId& file, ByteView input, std::uint32_t maxOutput) {
  ByteWriter w;
  w.U16(57);
  w.U16(0);
  // The input goes right after the 56-byte fixed part, and maxOutput caps how much answer the
  // server may return in this one IOCTL.
  w.U32(kFsctlPipeTransceive);
  w.Append(file);
  w.U32(static_cast<std::uint32_t>(kHeaderSize + 56));  // input offset
  w.U32(static_cast<std::uint32_t>(input.size()));
  w.U32(0);  // max input response
  w.U32(0);  // output offset
  w.U32(0);  // output count
  w.U32(maxOutput);
  w.U32(1);  // an FSCTL
  w.U32(0);
  w.Append(input);
  return std::move(w.Data());
}

Bytes EncodeIoctlValidateNegotiate(const ValidateNegotiateRequest& request) {
  ByteWriter w;
  w.U16(57);
  w.U16(0);
  w.U32(kFsctlValidateNegotiateInfo);
  w.Append(Bytes(16, 0xFF));  // no file: the connection is what is asked about
  w.U32(static_cast<std::uint32_t>(kHeaderSize + 56));
  // The input count is patched after the data is written: 24 bytes (4 capabilities, 16 GUID, 2
  // mode, 2 count) plus 2 per dialect, so 4 dialects give 32.
  const std::size_t inputCountAt = w.Size();
  w.U32(0);
  w.U32(0);   // max input response
  w.U32(0);   // output offset
  w.U32(0);   // output count
  w.U32(24);  // the answer's size
  w.U32(1);   // an FSCTL
  w.U32(0);
  const std::size_t start = w.Size();
  w.U32(request.capabilities);
  w.Append(request.clientGuid);
  w.U16(request.securityMode);
  w.U16(static_cast<std::uint16_t>(request.dialects.size()));
  for (std::uint16_t d : request.dialects) w.U16(d);
  w.PutU32At(inputCountAt, static_cast<std::uint32_t>(w.Size() - start));
  return std::move(w.Data());
}

Bytes EncodeRead(const FileId& file, std::uint32_t length, std::uint64_t offset) {
  ByteWriter w;
  w.U16(49);
  w.U8(0x50);  // data right after the response's fixed part
  w.U8(0);
  w.U32(length);
  w.U64(offset);
  w.Append(file);
  w.U32(0);  // minimum count
  w.U32(0);  // channel
  w.U32(0);  // remaining
  w.U16(0);
  w.U16(0);
  // One byte of empty buffer follows the 48-byte fixed part, matching structure size 49.
  w.U8(0);
  return std::move(w.Data());
}

// The logoff body, like the tree disconnect body, is only structure size 4 and a reserved word.
Bytes EncodeLogoff() { return {4, 0, 0, 0}; }

Bytes EncodeClose(const FileId& file) {
  ByteWriter w;
  w.U16(24);
  w.U16(0);  // flags: no attributes wanted back
  w.U32(0);
  w.Append(file);
  return std::move(w.Data());
}

Bytes EncodeTreeDisconnect() { return {4, 0, 0, 0}; }

Bytes EncodeOpenFileForReading(std::u16string_view path) {
  // FILE_READ_DATA, FILE_READ_ATTRIBUTES, SYNCHRONIZE: nothing that writes; shared for reading,
  // writing and deleting: nobody is locked out meanwhile; FILE_NON_DIRECTORY_FILE.
  return EncodeCreate(path, 0x00100081, 7, 0x00000040);
}

// Only the 4-byte id is checked, so a caller can tell an encrypted message from a plain one before
// decoding anything.
bool IsTransform(ByteView message) {
  return message.size() >= 4 && std::equal(message.begin(), message.begin() + 4, kTransformId);
}

void EncodeTransform(const TransformHeader& t, ByteWriter* w) {
  w->Append(kTransformId);
  w->Append(t.signature);
  w->Append(t.nonce);
  w->U32(t.originalSize);
  w->U16(0);
  w->U16(1);  // encrypted
  w->U64(t.sessionId);
}

Result DecodeTransform(ByteView message, TransformHeader* out) {
  ByteReader r(message);
  r.Skip(4);
  ByteView signature = r.Span(16);
  ByteView nonce = r.Span(16);
  TransformHeader t;
  t.originalSize = r.U32();
  r.U16();
  std::uint16_t flags = r.U16();
  t.sessionId = r.U64();
  // originalSize must equal exactly the bytes after the transform header and cover at least one
  // SMB2 header. The flags field must be 1, the same value EncodeTransform writes.
  if (!r.Ok() || !IsTransform(message) || flags != 1 ||
      t.originalSize != message.size() - kTransformSize || t.originalSize < kHeaderSize) {
    return kProtocolError;
  }
  std::copy(signature.begin(), signature.end(), t.signature.begin());
  std::copy(nonce.begin(), nonce.end(), t.nonce.begin());
  *out = t;
  return kErrorSuccess;
}

Result DecodeNegotiate(ByteView message, NegotiateResponse* out) {
  ByteReader r(message);
  if (!Body(message, 65, &r)) return kProtocolError;
  NegotiateResponse n;
  n.securityMode = r.U16();
  n.dialect = r.U16();
  std::uint16_t contextCount = r.U16();
  ByteView guid = r.Span(16);
  n.capabilities = r.U32();
  n.maxTransact = r.U32();
  n.maxRead = r.U32();
  r.U32();  // MaxWriteSize: nothing is written
  r.U64();
  r.U64();
  std::uint16_t blobOffset = r.U16();
  std::uint16_t blobLength = r.U16();
  std::uint32_t contextOffset = r.U32();
  if (!r.Ok()) return kProtocolError;
  std::copy(guid.begin(), guid.end(), n.serverGuid.begin());
  // The fixed part ends 64 bytes into the body, so the security blob and the contexts must start
  // at or after header size + 64.
  const std::size_t fixedEnd = kHeaderSize + 64;
  ByteView blob;
  if (!Slice(message, blobOffset, blobLength, fixedEnd, &blob)) return kProtocolError;
  n.securityBlob.assign(blob.begin(), blob.end());

  // Contexts are parsed only for 3.1.1. There, at least one is required, and after the loop the
  // preauth context must have been seen.
  if (n.dialect == kSmb311) {
    if (contextCount == 0 || contextOffset < fixedEnd || contextOffset > message.size()) {
      return kProtocolError;
    }
    ByteReader c(message, contextOffset);
    for (std::uint16_t i = 0; i < contextCount; ++i) {
      if (i > 0) {
        // Every context after the first is first padded to an 8-byte boundary; running out of
        // bytes during the padding is a protocol error.
        std::size_t pad = (8 - c.Pos() % 8) % 8;
        if (!c.Skip(pad)) return kProtocolError;
      }
      std::uint16_t type = c.U16();
      std::uint16_t length = c.U16();
      c.U32();
      ByteView data = c.Span(length);
      if (!c.Ok()) return kProtocolError;
      ByteReader d(data);
      if (type == kContextPreauth) {
        std::uint16_t algorithms = d.U16();
        std::uint16_t saltLength = d.U16();
        std::uint16_t algorithm = d.U16();
        d.Skip(saltLength);
        // Exactly one algorithm, SHA-512, is accepted. The salt is skipped unread, but it must fit
        // inside the context.
        if (!d.Ok() || algorithms != 1 || algorithm != kHashSha512) return kProtocolError;
        n.preauthSha512 = true;
      } else if (type == kContextEncryption) {
        std::uint16_t ciphers = d.U16();
        std::uint16_t cipher = d.U16();
        // The server must name exactly one cipher. Any value up to kLastCipher passes, zero
        // included, and is stored as given.
        if (!d.Ok() || ciphers != 1 || cipher > kLastCipher) {
          return kProtocolError;
        }
        n.cipher = cipher;
      }
      // Contexts we did not offer carry nothing we use.
    }
    if (!n.preauthSha512) return kProtocolError;
  }
  *out = std::move(n);
  return kErrorSuccess;
}

Result DecodeSessionSetup(ByteView message, SessionSetupResponse* out) {
  ByteReader r(message);
  // The fixed part is 8 bytes, so the security token must start at or after header size + 8.
  if (!Body(message, 9, &r)) return kProtocolError;
  SessionSetupResponse s;
  s.sessionFlags = r.U16();
  std::uint16_t offset = r.U16();
  std::uint16_t length = r.U16();
  ByteView blob;
  if (!r.Ok() || !Slice(message, offset, length, kHeaderSize + 8, &blob)) {
    return kProtocolError;
  }
  s.securityBlob.assign(blob.begin(), blob.end());
  *out = std::move(s);
  return kErrorSuccess;
}

Result DecodeTreeConnect(ByteView message, TreeConnectResponse* out) {
  ByteReader r(message);
  if (!Body(message, 16, &r)) return kProtocolError;
  // Of the fixed part, only share type and share flags are read.
  out->shareType = r.U8();
  r.U8();
  out->shareFlags = r.U32();
  return r.Ok() ? kErrorSuccess : kProtocolError;
}

Result DecodeCreate(ByteView message, FileId* out) {
  ByteReader r(message);
  if (!Body(message, 89, &r)) return kProtocolError;
  // This skips oplock, flags and action (6 bytes), six 8-byte times and sizes (48), attributes and
  // reserved (8): 62 bytes to the file id.
  r.Skip(62);
  ByteView id = r.Span(16);
  if (!r.Ok()) return kProtocolError;
  std::copy(id.begin(), id.end(), out->begin());
  return kErrorSuccess;
}

// Walks the same 62 bytes field by field, keeping last write time, end of file and attributes as
// well as the file id.
Result DecodeCreate(ByteView message, CreateResponse* out) {
  ByteReader r(message);
  if (!Body(message, 89, &r)) return kProtocolError;
  r.Skip(6);  // oplock, flags, create action
  r.U64();    // creation
  r.U64();    // last access
  const std::uint64_t lastWrite = r.U64();
  r.U64();  // change
  r.U64();  // allocation
  const std::uint64_t endOfFile = r.U64();
  const std::uint32_t attributes = r.U32();
  r.U32();
  ByteView id = r.Span(16);
  if (!r.Ok()) return kProtocolError;
  std::copy(id.begin(), id.end(), out->file.begin());
  out->lastWriteTime = lastWrite;
  out->endOfFile = endOfFile;
  out->attributes = attributes;
  return kErrorSuccess;
}

namespace {

// The output of an IOCTL answer to the control we sent.
bool IoctlOutput(ByteView message, std::uint32_t expectedCode, ByteView* data) {
  ByteReader r(message);
  if (!Body(message, 49, &r)) return false;
  r.U16();
  // The code is compared with the control that was sent, so an answer to another control is
  // refused.
  std::uint32_t code = r.U32();
  r.Skip(16);
  r.U32();  // input offset
  std::uint32_t inputCount = r.U32();
  std::uint32_t offset = r.U32();
  std::uint32_t count = r.U32();
  // An answer that echoes input is refused, and the output must lie past the 48-byte fixed part.
  return r.Ok() && code == expectedCode && inputCount == 0 &&
         Slice(message, offset, count, kHeaderSize + 48, data);
}

}  // namespace

Result DecodeIoctl(ByteView message, Bytes* output) {
  ByteView data;
  if (!IoctlOutput(message, kFsctlPipeTransceive, &data)) return kProtocolError;
  output->assign(data.begin(), data.end());
  return kErrorSuccess;
}

Result DecodeValidateNegotiate(ByteView message, ValidateNegotiateResponse* out) {
  ByteView data;
  if (!IoctlOutput(message, kFsctlValidateNegotiateInfo, &data)) return kProtocolError;
  ByteReader r(data);
  ValidateNegotiateResponse v;
  v.capabilities = r.U32();
  ByteView guid = r.Span(16);
  v.securityMode = r.U16();
  v.dialect = r.U16();
  // The output must be exactly 24 bytes: 4 capabilities, 16 GUID, 2 security mode and 2 dialect.
  if (!r.Ok() || r.Left() != 0) return kProtocolError;
  std::copy(guid.begin(), guid.end(), v.serverGuid.begin());
  *out = v;
  return kErrorSuccess;
}

Result DecodeRead(ByteView message, Bytes* data) {
  ByteReader r(message);
  if (!Body(message, 17, &r)) return kProtocolError;
  // The data offset is a single byte, so data must start within the first 255 bytes and past the
  // 16-byte fixed part.
  std::uint8_t offset = r.U8();
  r.U8();
  std::uint32_t length = r.U32();
  ByteView bytes;
  if (!r.Ok() || !Slice(message, offset, length, kHeaderSize + 16, &bytes)) {
    return kProtocolError;
  }
  data->assign(bytes.begin(), bytes.end());
  return kErrorSuccess;
}

std::array<std::uint8_t, 16> MessageSignature(std::uint16_t dialect,
                                              const std::array<std::uint8_t, 16>& key,
                                              ByteView message) {
  // The signature is computed over a copy with its field zeroed. A message too short to hold the
  // field is signed as it is.
  Bytes zeroed(message.begin(), message.end());
  if (zeroed.size() >= kSignatureOffset + 16) {
    std::fill_n(zeroed.begin() + kSignatureOffset, 16, 0);
  }
  // Dialect 3.0 and later sign with AES-CMAC. Earlier dialects use HMAC-SHA256 cut to its first 16
  // bytes.
  if (dialect >= kSmb300) return AesCmac(key, zeroed);
  const auto mac = HmacSha256(key, {zeroed});
  std::array<std::uint8_t, 16> signature;
  std::copy_n(mac.begin(), signature.size(), signature.begin());
  return signature;
}

}  // namespace pw::smb2
