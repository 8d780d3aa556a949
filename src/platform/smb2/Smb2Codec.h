#pragma once
// SMB2/3 messages as a client of pipes and of files opened for reading needs them, one encoder
// per request and one decoder per response, without I/O. Decoders take a whole message (header
// included, no transport framing) and check every length and offset the peer sent against the
// message.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/smb2/Bytes.h"
#include "platform/smb2/Errors.h"

namespace pw::smb2 {

inline constexpr std::size_t kHeaderSize = 64;
// Largest message we accept from a server: our requests ask for at most kMaxTransact bytes.
inline constexpr std::uint32_t kMaxTransact = 65536;
inline constexpr std::size_t kMaxMessage = kMaxTransact + 4096;
// The largest READ of a file we ask for, whatever larger MaxReadSize a server offers (Windows
// and Samba offer 8 MiB); a connection accepts answers this large once negotiated.
inline constexpr std::uint32_t kMaxFileRead = 8 * 1024 * 1024;
// What one credit pays for in a multi-credit request.
inline constexpr std::uint32_t kCreditUnit = 65536;

enum Command : std::uint16_t {
  kNegotiate = 0,
  kSessionSetup = 1,
  kLogoff = 2,
  kTreeConnect = 3,
  kTreeDisconnect = 4,
  kCreate = 5,
  kClose = 6,
  kRead = 8,
  kIoctl = 0x0B,
};

enum Dialect : std::uint16_t {
  kSmb202 = 0x0202,
  kSmb210 = 0x0210,
  kSmb300 = 0x0300,
  kSmb302 = 0x0302,
  kSmb311 = 0x0311,
};

inline constexpr std::uint32_t kFlagServerToRedir = 0x1;
inline constexpr std::uint32_t kFlagAsync = 0x2;
inline constexpr std::uint32_t kFlagSigned = 0x8;

inline constexpr std::uint16_t kSigningEnabled = 0x1;
inline constexpr std::uint16_t kSigningRequired = 0x2;
inline constexpr std::uint32_t kCapLargeMtu = 0x04;
inline constexpr std::uint32_t kCapEncryption = 0x40;

inline constexpr std::uint16_t kSessionGuest = 0x1;
inline constexpr std::uint16_t kSessionNull = 0x2;
inline constexpr std::uint16_t kSessionEncrypt = 0x4;
inline constexpr std::uint32_t kShareEncrypt = 0x8000;
inline constexpr std::uint8_t kShareTypeDisk = 1;
inline constexpr std::uint8_t kShareTypePipe = 2;

// NTSTATUS values the client tells apart.
inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusPending = 0x00000103;
inline constexpr std::uint32_t kStatusBufferOverflow = 0x80000005;
inline constexpr std::uint32_t kStatusNoSuchFile = 0xC000000F;
inline constexpr std::uint32_t kStatusEndOfFile = 0xC0000011;
inline constexpr std::uint32_t kStatusMoreProcessing = 0xC0000016;
inline constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
inline constexpr std::uint32_t kStatusObjectNameInvalid = 0xC0000033;
inline constexpr std::uint32_t kStatusObjectNameNotFound = 0xC0000034;
inline constexpr std::uint32_t kStatusObjectPathNotFound = 0xC000003A;
inline constexpr std::uint32_t kStatusSharingViolation = 0xC0000043;
inline constexpr std::uint32_t kStatusDeletePending = 0xC0000056;
inline constexpr std::uint32_t kStatusLogonFailure = 0xC000006D;
inline constexpr std::uint32_t kStatusFileIsADirectory = 0xC00000BA;
inline constexpr std::uint32_t kStatusNotADirectory = 0xC0000103;
inline constexpr std::uint32_t kStatusPipeNotAvailable = 0xC00000AC;
inline constexpr std::uint32_t kStatusBadNetworkName = 0xC00000CC;
inline constexpr std::uint32_t kStatusPipeBroken = 0xC000014B;
inline constexpr std::uint32_t kStatusPipeDisconnected = 0xC00000B0;
inline constexpr std::uint32_t kStatusUserSessionDeleted = 0xC0000203;
inline constexpr std::uint32_t kStatusNetworkSessionExpired = 0xC000035C;

inline constexpr std::uint32_t kFsctlPipeTransceive = 0x0011C017;
inline constexpr std::uint32_t kFsctlValidateNegotiateInfo = 0x00140204;

struct Header {
  std::uint16_t creditCharge = 0;
  std::uint32_t status = 0;  // in requests: channel sequence, zero
  std::uint16_t command = 0;
  std::uint16_t credits = 0;  // requested, or granted in a response
  std::uint32_t flags = 0;
  std::uint32_t nextCommand = 0;
  std::uint64_t messageId = 0;
  std::uint64_t asyncId = 0;  // when kFlagAsync
  std::uint32_t treeId = 0;
  std::uint64_t sessionId = 0;
  std::array<std::uint8_t, 16> signature{};
};
inline constexpr std::size_t kSignatureOffset = 48;
// A message's signature under the dialect's algorithm (HMAC-SHA256 cut to 16 bytes on 2.x,
// AES-CMAC on 3.x), over the message with its signature field taken as zeros.
std::array<std::uint8_t, 16> MessageSignature(std::uint16_t dialect,
                                              const std::array<std::uint8_t, 16>& key,
                                              ByteView message);

void EncodeHeader(const Header& h, ByteWriter* w);
// kProtocolError unless the message starts with a well-formed SMB2 response header.
Result DecodeHeader(ByteView message, Header* out);

// The 4-byte transport framing in front of each message: zero, then a 24-bit length.
Bytes Frame(ByteView message);
// How long the message behind a frame header is; nullopt when the header is not a valid one.
// limit: the longest message accepted.
std::optional<std::size_t> FrameLength(const std::uint8_t header[4],
                                       std::size_t limit = kMaxMessage);

using Guid = std::array<std::uint8_t, 16>;
using FileId = std::array<std::uint8_t, 16>;

// --- requests: bodies only; the caller puts a header in front ---
struct NegotiateRequest {
  std::vector<std::uint16_t> dialects;
  std::uint16_t securityMode = kSigningEnabled;
  std::uint32_t capabilities = 0;
  Guid clientGuid{};
  std::array<std::uint8_t, 32> salt{};  // for the 3.1.1 integrity context
  std::vector<std::uint16_t> ciphers;   // 3.1.1 encryption context, in our order of preference
};
Bytes EncodeNegotiate(const NegotiateRequest& request);
Bytes EncodeSessionSetup(std::uint16_t securityMode, ByteView token);
// path like \\server\IPC$
Bytes EncodeTreeConnect(std::u16string_view path);
Bytes EncodeCreatePipe(std::u16string_view name);
Bytes EncodeIoctlTransceive(const FileId& file, ByteView input, std::uint32_t maxOutput);
// The 3.0/3.0.2 check that NEGOTIATE was not tampered with: what we offered, to be compared by
// the server, which answers with what it chose.
struct ValidateNegotiateRequest {
  std::uint32_t capabilities = 0;
  Guid clientGuid{};
  std::uint16_t securityMode = 0;
  std::vector<std::uint16_t> dialects;
};
Bytes EncodeIoctlValidateNegotiate(const ValidateNegotiateRequest& request);
// offset: ignored for pipes.
Bytes EncodeRead(const FileId& file, std::uint32_t length, std::uint64_t offset = 0);
Bytes EncodeLogoff();
Bytes EncodeClose(const FileId& file);
Bytes EncodeTreeDisconnect();
// Opens an existing file (never a folder) on a disk share for reading its data and attributes
// only, while others keep every right to read, write and delete it. path: relative to the
// share's root, components separated by backslashes.
Bytes EncodeOpenFileForReading(std::u16string_view path);

// The header in front of an encrypted message.
inline constexpr std::size_t kTransformSize = 52;
inline constexpr std::size_t kTransformAadOffset = 20;  // the nonce onward is authenticated
struct TransformHeader {
  std::array<std::uint8_t, 16> signature{};  // the cipher's tag
  std::array<std::uint8_t, 16> nonce{};
  std::uint32_t originalSize = 0;
  std::uint64_t sessionId = 0;
};
bool IsTransform(ByteView message);
void EncodeTransform(const TransformHeader& t, ByteWriter* w);
// kProtocolError unless the sizes agree and the message is marked encrypted.
Result DecodeTransform(ByteView message, TransformHeader* out);

// --- responses: the whole message, header included ---
struct NegotiateResponse {
  std::uint16_t securityMode = 0;
  std::uint16_t dialect = 0;
  Guid serverGuid{};
  std::uint32_t capabilities = 0;
  std::uint32_t maxTransact = 0;
  std::uint32_t maxRead = 0;
  Bytes securityBlob;
  // 3.1.1 contexts
  bool preauthSha512 = false;
  std::uint16_t cipher = 0;  // 0 when none was chosen
};
Result DecodeNegotiate(ByteView message, NegotiateResponse* out);

struct SessionSetupResponse {
  std::uint16_t sessionFlags = 0;
  Bytes securityBlob;
};
Result DecodeSessionSetup(ByteView message, SessionSetupResponse* out);

struct TreeConnectResponse {
  std::uint8_t shareType = 0;
  std::uint32_t shareFlags = 0;
};
Result DecodeTreeConnect(ByteView message, TreeConnectResponse* out);
Result DecodeCreate(ByteView message, FileId* out);
// A CREATE answer with what it tells of the file.
struct CreateResponse {
  FileId file{};
  std::uint64_t lastWriteTime = 0;  // FILETIME
  std::uint64_t endOfFile = 0;      // the size
  std::uint32_t attributes = 0;
};
Result DecodeCreate(ByteView message, CreateResponse* out);
// IOCTL and READ answers carry data; with STATUS_BUFFER_OVERFLOW the rest waits to be read.
Result DecodeIoctl(ByteView message, Bytes* output);
struct ValidateNegotiateResponse {
  std::uint32_t capabilities = 0;
  Guid serverGuid{};
  std::uint16_t securityMode = 0;
  std::uint16_t dialect = 0;
};
Result DecodeValidateNegotiate(ByteView message, ValidateNegotiateResponse* out);
Result DecodeRead(ByteView message, Bytes* data);

}  // namespace pw::smb2
