/*
 * Turns worker requests, scan results and single objects into byte messages and back. Each message
 * is a four-byte magic, a four-byte little-endian payload length and the payload, written field by
 * field with PutNumber and PutText. The encoders work out the payload size first, so the buffer is
 * reserved once and the header carries the exact length. The decoders go through OpenMessage,
 * which checks the size limit, the magic and the exact length, and then through a Reader that
 * checks what is left before each field. They write to their outputs only after every field and
 * range check has passed. PayloadLength and IsObjectMessage let a stream reader judge the
 * eight-byte header before the rest of the message arrives.
 */
#include "cli/WorkerMessages.h"

#include <array>

namespace pw {
namespace {

// Only the first four characters of each magic go on the wire; the terminating null is never
// written or compared.
constexpr char kRequestMagic[] = "PWQ1";
constexpr char kResultMagic[] = "PWR1";
constexpr char kObjectMagic[] = "PWO1";
// Eight texts, the "known" flag and the view.
constexpr std::size_t kMinObjectBytes = 8 * 4 + 2;

// The scan options as one byte: native view, 32-bit view, class reads.
constexpr std::uint8_t kScanNative = 1;
constexpr std::uint8_t kScanWow64 = 2;
constexpr std::uint8_t kScanClassInfo = 4;

// Packs the options into bits 1, 2 and 4: the native view with class reads gives 5. DecodeRequest
// refuses any other bit, and also a byte with neither view bit set.
std::uint8_t ScanFlags(const ScanOptions& scan) {
  return static_cast<std::uint8_t>((scan.nativeView ? kScanNative : 0) |
                                   (scan.wow64View ? kScanWow64 : 0) |
                                   (scan.classInfo ? kScanClassInfo : 0));
}

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void PutNumber(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// An empty text is just four zero bytes; there is no terminator, so a text may hold any byte,
// including nulls.
void PutText(std::string& out, std::string_view text) {
  PutNumber(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// Must match what PutText writes, because the encoders announce the payload length from these
// sizes before writing a byte.
std::size_t TextBytes(std::string_view text) { return 4 + text.size(); }

// Reads a payload front to back; every read checks what is left first.
class Reader {
 public:
  // The Reader only views the bytes, so the caller's buffer must outlive it and every string_view
  // that Text hands out.
  explicit Reader(std::string_view bytes) : m_rest(bytes) {}

  bool Byte(std::uint8_t* value) {
    if (m_rest.empty()) return false;
    *value = static_cast<std::uint8_t>(m_rest[0]);
    m_rest.remove_prefix(1);
    return true;
  }
  bool Number(std::uint32_t* value) {
    if (m_rest.size() < 4) return false;
    std::uint32_t v = 0;
    // Rebuilds the little-endian number starting from its last byte: 04 03 02 01 gives 0x01020304.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(m_rest[i]);
    m_rest.remove_prefix(4);
    *value = v;
    return true;
  }
  bool Text(std::string_view* text) {
    std::uint32_t length = 0;
    // The claimed length is checked against what follows the length field, so a text that runs
    // past the payload fails rather than reading beyond it.
    if (!Number(&length) || length > m_rest.size()) return false;
    *text = m_rest.substr(0, length);
    m_rest.remove_prefix(length);
    return true;
  }
  bool Text(std::string* text) {
    std::string_view view;
    if (!Text(&view)) return false;
    text->assign(view);
    return true;
  }
  // The decoders require this to be zero, so trailing bytes after the last field make a message
  // invalid.
  std::size_t Left() const { return m_rest.size(); }

 private:
  std::string_view m_rest;
};

// payload must equal the number of bytes appended after the header, or OpenMessage will refuse the
// message.
void PutHeader(std::string& out, const char* magic, std::size_t payload) {
  out.append(magic, 4);
  PutNumber(out, static_cast<std::uint32_t>(payload));
}

// The payload after a header that must carry `magic` and the payload's exact length.
bool OpenMessage(std::string_view bytes, const char* magic, std::size_t limit,
                 std::string_view* payload) {
  // limit bounds the whole message, header included.
  if (bytes.size() < kMessageHeaderBytes || bytes.size() > limit) return false;
  if (bytes.substr(0, 4) != std::string_view(magic, 4)) return false;
  Reader header(bytes.substr(4, 4));
  std::uint32_t length = 0;
  // The length must equal exactly the bytes after the header, so a truncated or padded message is
  // refused.
  if (!header.Number(&length) || length != bytes.size() - kMessageHeaderBytes) return false;
  *payload = bytes.substr(kMessageHeaderBytes);
  return true;
}

// A value's index here is its code on the wire (Incomplete is 3), so reordering this array changes
// the format.
constexpr std::array<ScanOutcome, 5> kOutcomes = {ScanOutcome::Completed, ScanOutcome::LoginFailed,
                                                  ScanOutcome::RegistryUnavailable,
                                                  ScanOutcome::Incomplete, ScanOutcome::Abandoned};

std::uint8_t OutcomeCode(ScanOutcome outcome) {
  for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
    if (kOutcomes[i] == outcome) return static_cast<std::uint8_t>(i);
  }
  // An outcome missing from the table is sent as 5, which DecodeResult refuses because it is not
  // below kOutcomes.size().
  return static_cast<std::uint8_t>(kOutcomes.size());  // refused by the reader
}

// Six texts, two flag bytes and two more texts, in the order PutObject writes them; any mismatch
// would make the announced length wrong.
std::size_t ObjectBytes(const ObjectRecord& o) {
  return TextBytes(o.id) + TextBytes(o.risk) + TextBytes(o.type) + TextBytes(o.file) +
         TextBytes(o.desc) + TextBytes(o.link) + 1 + 1 + TextBytes(o.registeredName) +
         TextBytes(o.module);
}

void PutObject(std::string& out, const ObjectRecord& o) {
  for (const std::string* text : {&o.id, &o.risk, &o.type, &o.file, &o.desc, &o.link}) {
    PutText(out, *text);
  }
  out.push_back(o.known ? 1 : 0);
  out.push_back(o.wow64 ? 1 : 0);
  PutText(out, o.registeredName);
  PutText(out, o.module);
}

// On failure, fields already read stay in o; every caller decodes into a fresh record and drops it
// on failure.
bool ReadObject(Reader& reader, ObjectRecord* o) {
  std::uint8_t known = 0, wow64 = 0;
  if (!reader.Text(&o->id) || !reader.Text(&o->risk) || !reader.Text(&o->type) ||
      !reader.Text(&o->file) || !reader.Text(&o->desc) || !reader.Text(&o->link) ||
      !reader.Byte(&known) || known > 1 || !reader.Byte(&wow64) || wow64 > 1 ||
      !reader.Text(&o->registeredName) || !reader.Text(&o->module)) {
    return false;
  }
  o->known = known == 1;
  o->wow64 = wow64 == 1;
  return true;
}

}  // namespace

// Checks only the magic, so a header with just its first four bytes is enough.
bool IsObjectMessage(std::string_view header) {
  return header.size() >= 4 && header.substr(0, 4) == std::string_view(kObjectMagic, 4);
}

std::string EncodeObject(const ObjectRecord& object) {
  std::string out;
  out.reserve(kMessageHeaderBytes + ObjectBytes(object));
  PutHeader(out, kObjectMagic, ObjectBytes(object));
  PutObject(out, object);
  return out;
}

bool DecodeObject(std::string_view bytes, ObjectRecord* object) {
  std::string_view payload;
  if (!OpenMessage(bytes, kObjectMagic, kMaxObjectBytes, &payload)) return false;
  Reader reader(payload);
  ObjectRecord decoded;
  // A valid object followed by extra bytes is refused.
  if (!ReadObject(reader, &decoded) || reader.Left() != 0) return false;
  *object = std::move(decoded);
  return true;
}

// Does not look at the magic. Because limit covers the whole message, the header is subtracted:
// with kMaxObjectBytes, a payload of 1048568 bytes passes and 1048569 fails.
std::optional<std::size_t> PayloadLength(std::string_view header, std::size_t limit) {
  if (header.size() != kMessageHeaderBytes) return std::nullopt;
  Reader reader(header.substr(4));
  std::uint32_t length = 0;
  if (!reader.Number(&length) || length > limit - kMessageHeaderBytes) return std::nullopt;
  return length;
}

std::string EncodeRequest(const WorkerRequest& request, const std::string* password) {
  // Without a password the secret field is an empty text, so the layout is the same in every mode.
  std::string_view secret = password != nullptr ? std::string_view(*password) : "";
  // Kind byte, name, mode byte, user name, timeout, port flag, port, scan byte and secret, in the
  // order DecodeRequest reads them.
  const std::size_t payload = 1 + TextBytes(request.target.name) + 1 + TextBytes(request.userName) +
                              4 + 1 + 4 + 1 + TextBytes(secret);
  std::string out;
  out.reserve(kMessageHeaderBytes + payload);
  PutHeader(out, kRequestMagic, payload);
  out.push_back(static_cast<char>(request.target.kind));
  PutText(out, request.target.name);
  out.push_back(static_cast<char>(request.mode));
  PutText(out, request.userName);
  PutNumber(out, request.timeoutMs);
  out.push_back(request.port ? 1 : 0);
  // The port number is always written; it is 0 when there is none, which DecodeRequest requires.
  PutNumber(out, request.port.value_or(0));
  out.push_back(static_cast<char>(ScanFlags(request.scan)));
  PutText(out, secret);
  return out;
}

bool DecodeRequest(std::string_view bytes, WorkerRequest* request, Secret& password) {
  // Wiped first so that a failed decode never leaves an earlier password in the Secret.
  password.Wipe();
  std::string_view payload;
  if (!OpenMessage(bytes, kRequestMagic, kMaxRequestBytes, &payload)) return false;
  Reader reader(payload);
  std::uint8_t kind = 0, mode = 0, hasPort = 0, scan = 0;
  std::uint32_t timeoutMs = 0, port = 0;
  WorkerRequest decoded;
  // A view into bytes; it is copied into password only after every check has passed.
  std::string_view secret;
  if (!reader.Byte(&kind) || !reader.Text(&decoded.target.name) || !reader.Byte(&mode) ||
      !reader.Text(&decoded.userName) || !reader.Number(&timeoutMs) || !reader.Byte(&hasPort) ||
      !reader.Number(&port) || !reader.Byte(&scan) || !reader.Text(&secret) || reader.Left() != 0) {
    return false;
  }
  // Kind and mode must not exceed their last enumerators, the timeout must be nonzero, and the
  // port must be 1 to 65535 when present and 0 otherwise. The scan byte must use only known bits
  // and at least one view, so a byte of 4 (class reads only) fails.
  if (kind > static_cast<std::uint8_t>(TargetKind::Hive) ||
      mode > static_cast<std::uint8_t>(CredentialMode::AdminCredentials) || hasPort > 1 ||
      timeoutMs == 0 || (hasPort == 1 && (port == 0 || port > 65535)) ||
      (hasPort == 0 && port != 0) || scan > (kScanNative | kScanWow64 | kScanClassInfo) ||
      (scan & (kScanNative | kScanWow64)) == 0) {
    return false;
  }
  for (char c : secret) {
    // When the Secret refuses a character, the partial password is wiped and the whole request is
    // refused.
    if (!password.Append(c)) {
      password.Wipe();
      return false;
    }
  }
  decoded.target.kind = static_cast<TargetKind>(kind);
  decoded.mode = static_cast<CredentialMode>(mode);
  decoded.timeoutMs = timeoutMs;
  if (hasPort == 1) decoded.port = port;
  decoded.scan.nativeView = (scan & kScanNative) != 0;
  decoded.scan.wow64View = (scan & kScanWow64) != 0;
  decoded.scan.classInfo = (scan & kScanClassInfo) != 0;
  *request = std::move(decoded);
  return true;
}

std::string EncodeResult(const TargetResult& result) {
  // The outcome byte, the error text, the object count, and then each object.
  std::size_t payload = 1 + TextBytes(result.error) + 4;
  for (const ObjectRecord& o : result.objects) payload += ObjectBytes(o);
  std::string out;
  out.reserve(kMessageHeaderBytes + payload);
  PutHeader(out, kResultMagic, payload);
  out.push_back(static_cast<char>(OutcomeCode(result.outcome)));
  PutText(out, result.error);
  PutNumber(out, static_cast<std::uint32_t>(result.objects.size()));
  for (const ObjectRecord& o : result.objects) PutObject(out, o);
  return out;
}

bool DecodeResult(std::string_view bytes, TargetResult* result) {
  std::string_view payload;
  if (!OpenMessage(bytes, kResultMagic, kMaxResultBytes, &payload)) return false;
  Reader reader(payload);
  std::uint8_t outcome = 0;
  std::uint32_t count = 0;
  std::string error;
  if (!reader.Byte(&outcome) || outcome >= kOutcomes.size() || !reader.Text(&error) ||
      !reader.Number(&count) || count > reader.Left() / kMinObjectBytes) {
    return false;
  }
  std::vector<ObjectRecord> objects(count);
  for (ObjectRecord& o : objects) {
    if (!ReadObject(reader, &o)) return false;
  }
  if (reader.Left() != 0) return false;
  // result->target is never assigned here.
  result->outcome = kOutcomes[outcome];
  result->error = std::move(error);
  result->objects = std::move(objects);
  return true;
}

}  // namespace pw
