/*
 * Runs the client side of an NTLMv2 login, then signs and checks messages with the keys it
 * produced. Negotiate must come first: it fixes the offered flags and keeps its message for the
 * MIC. Authenticate parses the server's CHALLENGE, adds the MIC flag to the target information,
 * builds the NTLMv2 proof, encodes the AUTHENTICATE message, writes the MIC over all three
 * messages and derives the signing and sealing keys. It then replaces m_flags with the agreed
 * flags. Sign and Verify each keep a sequence number and an RC4 state that carry on from one call
 * to the next, so they must run in the order the server sees the messages.
 */
#include "platform/smb2/Ntlm.h"

#include <chrono>

namespace pw::smb2 {
namespace {

constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint16_t kAvEol = 0, kAvFlags = 6, kAvTimestamp = 7;
constexpr std::uint32_t kAvFlagMic = 0x2;
// Product version 10.0, NTLM revision 15: what a current client says of itself.
constexpr std::uint8_t kVersion[8] = {10, 0, 0, 0, 0, 0, 0, 15};
constexpr std::size_t kAuthenticateHeader = 88;
constexpr std::size_t kMicOffset = 72;

std::uint64_t FileTimeNow() {
  using namespace std::chrono;
  auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // The sum is in 100-nanosecond ticks, the unit of the proof's timestamp: one second after 1970
  // adds 10,000,000 to the constant.
  return static_cast<std::uint64_t>(since1970 / 100) + 116444736000000000ULL;
}

char16_t UpperCase(char16_t c) {
  // Upper-cases ASCII a to z and Latin-1 0xE0 to 0xFE except 0xF7, by subtracting 0x20 (0xE9
  // becomes 0xC9); every other character is returned as it is.
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  return c;
}

// A field's (length, max length, offset) triple, as NTLMSSP describes its payload.
struct Field {
  std::uint16_t length = 0;
  std::uint32_t offset = 0;
};
// The max-length half of the triple is read and dropped.
Field ReadField(ByteReader& r) {
  Field f;
  f.length = r.U16();
  r.U16();
  f.offset = r.U32();
  return f;
}
bool FieldBytes(ByteView message, const Field& f, ByteView* out) {
  // Checks the offset first, so the subtraction cannot wrap: in a 100-byte message, offset 90 with
  // length 20 fails because 20 > 10.
  if (f.offset > message.size() || f.length > message.size() - f.offset) return false;
  *out = message.subspan(f.offset, f.length);
  return true;
}

// MD5 of the 16-byte key followed by the magic string and its terminating NUL.
std::array<std::uint8_t, 16> MagicKey(const Key16& key, const char* magic) {
  Bytes input(key.begin(), key.end());
  input.insert(input.end(), magic, magic + std::strlen(magic) + 1);  // with the NUL
  Digest16 d = Md5(input);
  Wipe(input);
  return d;
}

}  // namespace

// An empty user name makes the identity anonymous, and no hash is computed for it. The password is
// wiped whenever one is given, whether it was used or not.
NtlmIdentity MakeIdentity(std::u16string user, std::u16string domain, std::u16string* password) {
  NtlmIdentity id;
  id.anonymous = user.empty();
  id.user = std::move(user);
  id.domain = std::move(domain);
  if (!id.anonymous && password != nullptr) {
    Bytes bytes = Utf16Bytes(*password);
    id.ntHash = Md4(bytes);
    Wipe(bytes);
  }
  if (password != nullptr) Wipe(*password);
  return id;
}

// Only the user name is upper-cased; the domain goes into the HMAC exactly as given.
Digest16 NtOwfV2(const Digest16& ntHash, std::u16string_view user, std::u16string_view domain) {
  std::u16string text;
  for (char16_t c : user) text.push_back(UpperCase(c));
  text += domain;
  return HmacMd5(ntHash, Utf16Bytes(text));
}

NtlmV2Proof ComputeNtlmV2(const Digest16& responseKey,
                          const std::array<std::uint8_t, 8>& serverChallenge,
                          const std::array<std::uint8_t, 8>& clientChallenge, std::uint64_t time,
                          ByteView targetInfo, bool zeroLmResponse) {
  // The blob is two 1 bytes, 6 zeros, the 8-byte time and the 8-byte client challenge, 4 zeros,
  // the target information and 4 more zeros.
  ByteWriter blob;
  blob.U8(1);
  blob.U8(1);
  blob.Zeros(6);
  blob.U64(time);
  blob.Append(clientChallenge);
  blob.Zeros(4);
  blob.Append(targetInfo);
  blob.Zeros(4);
  NtlmV2Proof proof;
  // The NT proof covers the server challenge followed by the blob; the NT response is that 16-byte
  // proof with the blob appended.
  Digest16 ntProof = HmacMd5(responseKey, {serverChallenge, blob.Data()});
  proof.ntResponse.assign(ntProof.begin(), ntProof.end());
  proof.ntResponse.insert(proof.ntResponse.end(), blob.Data().begin(), blob.Data().end());
  // zeroLmResponse is set when the server gave a timestamp; then the LM response is 24 zeros
  // instead of the 16-byte HMAC plus the 8-byte client challenge.
  if (zeroLmResponse) {
    proof.lmResponse.assign(24, 0);
  } else {
    Digest16 lm = HmacMd5(responseKey, {serverChallenge, clientChallenge});
    proof.lmResponse.assign(lm.begin(), lm.end());
    proof.lmResponse.insert(proof.lmResponse.end(), clientChallenge.begin(), clientChallenge.end());
  }
  proof.sessionBaseKey = HmacMd5(responseKey, ntProof);
  return proof;
}

NtlmClient::~NtlmClient() {
  Wipe(m_identity.ntHash);
  Wipe(m_exportedKey);
  Wipe(m_clientSign);
  Wipe(m_serverSign);
}

Bytes NtlmClient::Negotiate() {
  // The flags offered; Authenticate later keeps only those the server also sets.
  m_flags = kNtlmUnicode | kNtlmRequestTarget | kNtlmNtlm | kNtlmAlwaysSign |
            kNtlmExtendedSessionSecurity | kNtlmTargetInfo | kNtlmVersion | kNtlm128 | kNtlm56;
  m_flags |= m_identity.anonymous ? kNtlmAnonymous : (kNtlmSign | kNtlmKeyExchange);
  ByteWriter w;
  w.Append(kSignature);
  w.U32(1);
  w.U32(m_flags);
  // Both 8-byte field triples are left as zeros.
  w.Zeros(16);  // no domain or workstation supplied
  w.Append(kVersion);
  // Kept, because the MIC in Authenticate covers this exact message.
  m_negotiate = w.Data();
  return m_negotiate;
}

// What the server's CHALLENGE says that the answer needs.
struct NtlmChallenge {
  std::uint32_t flags = 0;
  std::array<std::uint8_t, 8> serverChallenge{};
  // A view into the caller's challenge buffer, valid only as long as that buffer.
  ByteView targetInfo;  // inside the challenge message
};

// The AUTHENTICATE message's payload fields.
struct NtlmAnswerFields {
  Bytes lm, nt, domain, user, encryptedKey;
};

namespace {

Result ReadChallenge(ByteView message, NtlmChallenge* out) {
  ByteReader r(message);
  // The fixed part of the message is 48 bytes. The reader's state is checked once, after the last
  // read and before any value read is used.
  ByteView signature = r.Span(8);
  std::uint32_t type = r.U32();
  ReadField(r);  // target name: not needed
  out->flags = r.U32();
  ByteView serverChallenge = r.Span(8);
  r.Skip(8);
  Field infoField = ReadField(r);
  if (!r.Ok() || !std::equal(signature.begin(), signature.end(), kSignature) || type != 2) {
    return kProtocolError;
  }
  if (!FieldBytes(message, infoField, &out->targetInfo)) return kProtocolError;
  std::copy(serverChallenge.begin(), serverChallenge.end(), out->serverChallenge.begin());
  return kErrorSuccess;
}

// The server's target information with our MIC flag added, and its timestamp, when it gives
// one (then that is the time the proof uses).
Result TargetInfoWithMic(ByteView targetInfo, Bytes* out, std::optional<std::uint64_t>* time) {
  ByteWriter info;
  bool flagsSeen = false, ended = false;
  ByteReader pairs(targetInfo);
  // Copies each AV pair until the end-of-list pair. Pairs after that one are dropped; a list with
  // no end pair is refused.
  while (pairs.Left() > 0 && !ended) {
    std::uint16_t id = pairs.U16();
    std::uint16_t length = pairs.U16();
    ByteView value = pairs.Span(length);
    if (!pairs.Ok()) return kProtocolError;
    if (id == kAvEol) {
      ended = true;
      break;
    }
    info.U16(id);
    info.U16(length);
    // A 4-byte flags pair is written back with the MIC bit ORed in, so 0 becomes 0x2; continue
    // skips copying the old value.
    if (id == kAvFlags && length == 4) {
      ByteReader v(value);
      info.U32(v.U32() | kAvFlagMic);
      flagsSeen = true;
      continue;
    }
    if (id == kAvTimestamp && length == 8) *time = ByteReader(value).U64();
    info.Append(value);
  }
  if (!ended) return kProtocolError;
  if (!flagsSeen) {
    info.U16(kAvFlags);
    info.U16(4);
    info.U32(kAvFlagMic);
  }
  // Writes the end-of-list pair: id 0 and length 0.
  info.U32(0);  // end of the list
  *out = info.Take();
  return kErrorSuccess;
}

// The fixed part, then the payload in the usual order; the MIC's place left zero.
Result EncodeAuthenticate(const NtlmAnswerFields& f, std::uint32_t flags, Bytes* out) {
  // Only the two responses are checked against the 16-bit length fields.
  if (f.lm.size() > 0xFFFF || f.nt.size() > 0xFFFF) return kProtocolError;
  ByteWriter w;
  w.Append(kSignature);
  w.U32(3);
  // The 88-byte header is: signature and type (12 bytes), six 8-byte field triples (48), flags
  // (4), version (8) and MIC (16). kMicOffset is 72 for the same reason. Payload offsets begin at
  // 88 and grow by each field's size: lm of 24 sits at 88, an nt of 100 at 112, and the domain at
  // 212.
  std::uint32_t offset = kAuthenticateHeader;
  auto field = [&](const Bytes& b) {
    w.U16(static_cast<std::uint16_t>(b.size()));
    w.U16(static_cast<std::uint16_t>(b.size()));
    w.U32(offset);
    offset += static_cast<std::uint32_t>(b.size());
  };
  // The empty workstation gets a triple of length 0 but no payload bytes, so it shares its offset
  // with the encrypted key.
  const Bytes workstation;
  for (const Bytes* b : {&f.lm, &f.nt, &f.domain, &f.user, &workstation, &f.encryptedKey}) {
    field(*b);
  }
  w.U32(flags);
  w.Append(kVersion);
  w.Zeros(16);  // MIC
  for (const Bytes* b : {&f.lm, &f.nt, &f.domain, &f.user, &f.encryptedKey}) w.Append(*b);
  *out = w.Take();
  return kErrorSuccess;
}

}  // namespace

Result NtlmClient::Prove(const NtlmChallenge& challenge, std::uint32_t flags,
                         NtlmAnswerFields* fields) {
  // NTLMv2 needs the server's target information to build the blob.
  if (!(challenge.flags & kNtlmTargetInfo) || challenge.targetInfo.empty()) return kProtocolError;
  Bytes info;
  std::optional<std::uint64_t> serverTime;
  if (Result r = TargetInfoWithMic(challenge.targetInfo, &info, &serverTime); r != kErrorSuccess) {
    return r;
  }
  NtlmFixedValues values;
  if (m_fixed) {
    values = *m_fixed;
  } else {
    if (!RandomBytes(values.clientChallenge.data(), values.clientChallenge.size()) ||
        !RandomBytes(values.exportedSessionKey.data(), values.exportedSessionKey.size())) {
      // A failure of the random source is reported as kErrorNotEnoughMemory.
      return kErrorNotEnoughMemory;
    }
    values.time = FileTimeNow();
  }
  // A server timestamp replaces the time in every case, fixed values included.
  if (serverTime) values.time = *serverTime;
  Digest16 responseKey = NtOwfV2(m_identity.ntHash, m_identity.user, m_identity.domain);
  Wipe(m_identity.ntHash);  // one login per client: no need to keep it
  NtlmV2Proof proof = ComputeNtlmV2(responseKey, challenge.serverChallenge, values.clientChallenge,
                                    values.time, info, serverTime.has_value());
  Wipe(responseKey);
  fields->lm = proof.lmResponse;
  fields->nt = proof.ntResponse;
  // With key exchange, a random exported key is sent RC4-encrypted under the session base key;
  // without it, the session base key itself is the exported key.
  if (flags & kNtlmKeyExchange) {
    m_exportedKey = values.exportedSessionKey;
    fields->encryptedKey.assign(m_exportedKey.begin(), m_exportedKey.end());
    Rc4(proof.sessionBaseKey).Crypt(fields->encryptedKey.data(), fields->encryptedKey.size());
  } else {
    m_exportedKey = proof.sessionBaseKey;
  }
  Wipe(proof.sessionBaseKey);
  Wipe(values.exportedSessionKey);
  fields->domain = Utf16Bytes(m_identity.domain);
  fields->user = Utf16Bytes(m_identity.user);
  return kErrorSuccess;
}

void NtlmClient::DeriveSessionKeys() {
  m_clientSign =
      MagicKey(m_exportedKey, "session key to client-to-server signing key magic constant");
  m_serverSign =
      MagicKey(m_exportedKey, "session key to server-to-client signing key magic constant");
  Key16 clientSeal =
      MagicKey(m_exportedKey, "session key to client-to-server sealing key magic constant");
  Key16 serverSeal =
      MagicKey(m_exportedKey, "session key to server-to-client sealing key magic constant");
  m_clientSeal.emplace(clientSeal);
  m_serverSeal.emplace(serverSeal);
  Wipe(clientSeal);
  Wipe(serverSeal);
}

Result NtlmClient::Authenticate(ByteView challenge, Bytes* out) {
  NtlmChallenge parsed;
  if (Result r = ReadChallenge(challenge, &parsed); r != kErrorSuccess) return r;
  if (!(parsed.flags & kNtlmUnicode)) return kProtocolError;
  // What both sides agreed on; the session key exchange only when the server does it too.
  const std::uint32_t flags = m_flags & (parsed.flags | kNtlmAnonymous | kNtlmVersion);

  NtlmAnswerFields fields;
  // An anonymous answer is a single zero LM byte, no NT response, no MIC and no session keys.
  if (m_identity.anonymous) {
    fields.lm.assign(1, 0);
  } else if (Result r = Prove(parsed, flags, &fields); r != kErrorSuccess) {
    return r;
  }
  Bytes message;
  const Result encoded = EncodeAuthenticate(fields, flags, &message);
  Wipe(fields.nt);
  if (encoded != kErrorSuccess) return encoded;
  if (!m_identity.anonymous) {
    // The MIC covers all three messages.
    Digest16 mic = HmacMd5(m_exportedKey, {m_negotiate, challenge, message});
    std::copy(mic.begin(), mic.end(), message.begin() + kMicOffset);
    DeriveSessionKeys();
  }
  // From here on, Sign and Verify see only the agreed flags.
  m_flags = flags;
  *out = std::move(message);
  return kErrorSuccess;
}

std::array<std::uint8_t, 16> NtlmClient::Sign(ByteView message) {
  std::array<std::uint8_t, 16> sig{};
  ByteWriter seq;
  seq.U32(m_clientSeq);
  Digest16 mac = HmacMd5(m_clientSign, {seq.Data(), message});
  // The 8-byte MAC is encrypted only under key exchange. The RC4 state advances with every call,
  // so signatures must be made in the order they are sent.
  if ((m_flags & kNtlmKeyExchange) && m_clientSeal) m_clientSeal->Crypt(mac.data(), 8);
  // The signature is the little-endian version 1, 8 bytes of MAC, then the 4-byte sequence number;
  // the sequence number goes up by one per call.
  sig[0] = 1;
  std::copy_n(mac.begin(), 8, sig.begin() + 4);
  std::copy_n(seq.Data().begin(), 4, sig.begin() + 12);
  ++m_clientSeq;
  return sig;
}

bool NtlmClient::Verify(ByteView message, ByteView signature) {
  if (signature.size() != 16 || !m_serverSeal) return false;
  ByteWriter seq;
  // The sequence number and the RC4 state advance even when the check fails, so one bad signature
  // shifts every check after it.
  seq.U32(m_serverSeq++);
  Digest16 mac = HmacMd5(m_serverSign, {seq.Data(), message});
  if (m_flags & kNtlmKeyExchange) m_serverSeal->Crypt(mac.data(), 8);
  ByteWriter expected;
  expected.U32(1);
  expected.Append(ByteView(mac.data(), 8));
  expected.Append(seq.Data());
  return std::equal(signature.begin(), signature.end(), expected.Data().begin());
}

}  // namespace pw::smb2
