// The connection's keys: the signing and sealing keys derived from the login's session key for
// the dialect spoken, and the signature and sealing of each message with them.
#include <algorithm>

#include "platform/smb2/Smb2Connection.h"

namespace pw::smb2 {
namespace {

constexpr std::uint8_t kLabelCmac[] = "SMB2AESCMAC";  // sizes include the NUL
constexpr std::uint8_t kContextSign[] = "SmbSign";
constexpr std::uint8_t kLabelSigning311[] = "SMBSigningKey";
constexpr std::uint8_t kLabelCcm[] = "SMB2AESCCM";
constexpr std::uint8_t kContextServerIn[] = "ServerIn ";
constexpr std::uint8_t kContextServerOut[] = "ServerOut";
constexpr std::uint8_t kLabelClientToServer311[] = "SMBC2SCipherKey";
constexpr std::uint8_t kLabelServerToClient311[] = "SMBS2CCipherKey";

}  // namespace

Result Smb2Connection::StartEncrypting() {
  if (!m_haveKey || m_cipher == 0) return Fail(kPwEncryptionRequired);
  m_encrypt = true;
  return kErrorSuccess;
}

void Smb2Connection::Seal(Bytes* message) {
  TransformHeader t;
  ++m_nonce;  // unique for the session's key
  for (int i = 0; i < 8; ++i) t.nonce[i] = static_cast<std::uint8_t>(m_nonce >> (8 * i));
  t.originalSize = static_cast<std::uint32_t>(message->size());
  t.sessionId = m_sessionId;
  ByteWriter w;
  EncodeTransform(t, &w);
  Bytes& sealed = w.Data();
  sealed.insert(sealed.end(), message->begin(), message->end());
  auto tag =
      AeadSeal(m_cipher, ByteView(m_encryptKey).first(CipherKeySize(m_cipher)),
               ByteView(t.nonce).first(CipherNonceSize(m_cipher)),
               ByteView(sealed).subspan(kTransformAadOffset, kTransformSize - kTransformAadOffset),
               sealed.data() + kTransformSize, message->size());
  std::copy(tag.begin(), tag.end(), sealed.begin() + 4);
  *message = std::move(sealed);
}

void Smb2Connection::DeriveKeys() {
  // A cipher key: 256-bit ones from the full session key (NTLM's is 16 bytes: all of it),
  // 128-bit ones from its first 16 bytes, in the first half of the slot.
  auto cipherKey = [&](ByteView label, ByteView context) {
    if (CipherKeySize(m_cipher) == 32) {
      const ByteView full = m_fullSessionKey.empty() ? ByteView(m_sessionKey) : m_fullSessionKey;
      return DeriveKey256(full, label, context);
    }
    Key16 key = DeriveKey(m_sessionKey, label, context);
    CipherKey slot{};
    std::copy(key.begin(), key.end(), slot.begin());
    Wipe(key);
    return slot;
  };
  m_encryptKey = {};
  m_decryptKey = {};
  if (m_dialect == kSmb311) {
    m_encryptKey = cipherKey(kLabelClientToServer311, m_preauth);
    m_decryptKey = cipherKey(kLabelServerToClient311, m_preauth);
  } else if (m_dialect >= kSmb300) {
    m_encryptKey = cipherKey(kLabelCcm, kContextServerIn);
    m_decryptKey = cipherKey(kLabelCcm, kContextServerOut);
  }
  if (m_dialect >= kSmb300) {
    if (m_dialect == kSmb311) {
      m_signingKey = DeriveKey(m_sessionKey, kLabelSigning311, m_preauth);
    } else {
      m_signingKey = DeriveKey(m_sessionKey, kLabelCmac, kContextSign);
    }
  } else {
    m_signingKey = m_sessionKey;
  }
}

void Smb2Connection::Sign(Bytes* message) {
  Bytes& m = *message;
  constexpr std::size_t kFlagsOffset = 16;
  const std::uint32_t flags = ByteReader(m, kFlagsOffset).U32() | kFlagSigned;
  ByteWriter w;
  w.U32(flags);
  std::copy(w.Data().begin(), w.Data().end(), m.begin() + kFlagsOffset);
  const auto sig = MessageSignature(m_dialect, m_signingKey, m);
  std::copy(sig.begin(), sig.end(), m.begin() + kSignatureOffset);
}

bool Smb2Connection::VerifySignature(ByteView message) const {
  if (message.size() < kHeaderSize || !(message[16] & kFlagSigned)) return false;
  const auto expected = MessageSignature(m_dialect, m_signingKey, message);
  // Constant time: the comparison must not tell an attacker how much of a forgery was right.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < 16; ++i)
    diff = static_cast<std::uint8_t>(diff | (expected[i] ^ message[kSignatureOffset + i]));
  return diff == 0;
}

}  // namespace pw::smb2
