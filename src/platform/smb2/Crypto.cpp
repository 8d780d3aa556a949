// nettle rather than OpenSSL 3: NTLM needs MD4 (the NT hash) and RC4 (the key exchange), which
// OpenSSL 3 keeps in its legacy provider — a separate module that must be loaded at run time
// and that system crypto policies may leave out — while nettle has both in the library itself,
// next to HMAC, SHA-512 and AES-CMAC. nettle is already on every machine with Samba's client
// (GnuTLS is built on it), so it adds no new shared library to the process.
#include "platform/smb2/Crypto.h"

#include <nettle/arcfour.h>
#include <nettle/ccm.h>
#include <nettle/cmac.h>
#include <nettle/gcm.h>
#include <nettle/hmac.h>
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>

namespace pw::smb2 {

static_assert(sizeof(arcfour_ctx) <= sizeof(std::uint8_t[264]));

Digest16 Md4(ByteView data) {
  md4_ctx ctx;
  md4_init(&ctx);
  md4_update(&ctx, data.size(), data.data());
  Digest16 out;
  md4_digest(&ctx, out.size(), out.data());
  Wipe(&ctx, sizeof ctx);
  return out;
}

Digest16 Md5(ByteView data) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), data.data());
  Digest16 out;
  md5_digest(&ctx, out.size(), out.data());
  return out;
}

Digest16 HmacMd5(ByteView key, std::initializer_list<ByteView> pieces) {
  hmac_md5_ctx ctx;
  hmac_md5_set_key(&ctx, key.size(), key.data());
  for (ByteView piece : pieces) hmac_md5_update(&ctx, piece.size(), piece.data());
  Digest16 out;
  hmac_md5_digest(&ctx, out.size(), out.data());
  Wipe(&ctx, sizeof ctx);
  return out;
}

Digest16 HmacMd5(ByteView key, ByteView data) { return HmacMd5(key, {data}); }

std::array<std::uint8_t, 32> HmacSha256(ByteView key, std::initializer_list<ByteView> pieces) {
  hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, key.size(), key.data());
  for (ByteView piece : pieces) hmac_sha256_update(&ctx, piece.size(), piece.data());
  std::array<std::uint8_t, 32> out;
  hmac_sha256_digest(&ctx, out.size(), out.data());
  Wipe(&ctx, sizeof ctx);
  return out;
}

Digest64 Sha512(std::initializer_list<ByteView> pieces) {
  sha512_ctx ctx;
  sha512_init(&ctx);
  for (ByteView piece : pieces) sha512_update(&ctx, piece.size(), piece.data());
  Digest64 out;
  sha512_digest(&ctx, out.size(), out.data());
  return out;
}

Digest16 AesCmac(const Key16& key, ByteView data) {
  cmac_aes128_ctx ctx;
  cmac_aes128_set_key(&ctx, key.data());
  cmac_aes128_update(&ctx, data.size(), data.data());
  Digest16 out;
  cmac_aes128_digest(&ctx, out.size(), out.data());
  Wipe(&ctx, sizeof ctx);
  return out;
}

Rc4::Rc4(ByteView key) {
  arcfour_set_key(reinterpret_cast<arcfour_ctx*>(m_state), key.size(), key.data());
}
Rc4::~Rc4() { Wipe(m_state, sizeof m_state); }
void Rc4::Crypt(std::uint8_t* data, std::size_t size) {
  arcfour_crypt(reinterpret_cast<arcfour_ctx*>(m_state), size, data, data);
}

std::size_t CipherKeySize(std::uint16_t cipher) {
  switch (cipher) {
    case kCipherAes128Ccm:
    case kCipherAes128Gcm:
      return 16;
    case kCipherAes256Ccm:
    case kCipherAes256Gcm:
      return 32;
    default:
      return 0;
  }
}

std::size_t CipherNonceSize(std::uint16_t cipher) {
  return cipher == kCipherAes128Ccm || cipher == kCipherAes256Ccm ? 11 : 12;
}

namespace {

template <typename Context, typename SetKey, typename SetIv, typename Update, typename Crypt,
          typename Digest>
std::array<std::uint8_t, 16> Gcm(SetKey setKey, SetIv setIv, Update update, Crypt crypt,
                                 Digest digest, ByteView key, ByteView nonce, ByteView aad,
                                 std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 16> tag{};
  Context ctx;
  setKey(&ctx, key.data());
  setIv(&ctx, nonce.size(), nonce.data());
  update(&ctx, aad.size(), aad.data());
  crypt(&ctx, size, data, data);
  digest(&ctx, tag.size(), tag.data());
  Wipe(&ctx, sizeof ctx);
  return tag;
}

template <typename Context, typename SetKey, typename SetNonce, typename Update, typename Crypt,
          typename Digest>
std::array<std::uint8_t, 16> Ccm(SetKey setKey, SetNonce setNonce, Update update, Crypt crypt,
                                 Digest digest, ByteView key, ByteView nonce, ByteView aad,
                                 std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 16> tag{};
  Context ctx;
  setKey(&ctx, key.data());
  setNonce(&ctx, nonce.size(), nonce.data(), aad.size(), size, tag.size());
  update(&ctx, aad.size(), aad.data());
  crypt(&ctx, size, data, data);
  digest(&ctx, tag.size(), tag.data());
  Wipe(&ctx, sizeof ctx);
  return tag;
}

std::array<std::uint8_t, 16> Aead(bool seal, std::uint16_t cipher, ByteView key, ByteView nonce,
                                  ByteView aad, std::uint8_t* data, std::size_t size) {
  switch (cipher) {
    case kCipherAes128Gcm:
      return Gcm<gcm_aes128_ctx>(gcm_aes128_set_key, gcm_aes128_set_iv, gcm_aes128_update,
                                 seal ? gcm_aes128_encrypt : gcm_aes128_decrypt, gcm_aes128_digest,
                                 key, nonce, aad, data, size);
    case kCipherAes256Gcm:
      return Gcm<gcm_aes256_ctx>(gcm_aes256_set_key, gcm_aes256_set_iv, gcm_aes256_update,
                                 seal ? gcm_aes256_encrypt : gcm_aes256_decrypt, gcm_aes256_digest,
                                 key, nonce, aad, data, size);
    case kCipherAes128Ccm:
      return Ccm<ccm_aes128_ctx>(ccm_aes128_set_key, ccm_aes128_set_nonce, ccm_aes128_update,
                                 seal ? ccm_aes128_encrypt : ccm_aes128_decrypt, ccm_aes128_digest,
                                 key, nonce, aad, data, size);
    default:
      return Ccm<ccm_aes256_ctx>(ccm_aes256_set_key, ccm_aes256_set_nonce, ccm_aes256_update,
                                 seal ? ccm_aes256_encrypt : ccm_aes256_decrypt, ccm_aes256_digest,
                                 key, nonce, aad, data, size);
  }
}

void Kdf(ByteView key, ByteView label, ByteView context, std::uint8_t* out, std::size_t size) {
  static constexpr std::uint8_t kCounter[4] = {0, 0, 0, 1};
  static constexpr std::uint8_t kSeparator[1] = {0};
  const std::uint32_t bits = static_cast<std::uint32_t>(size * 8);
  const std::uint8_t length[4] = {
      static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
      static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
  auto mac = HmacSha256(key, {kCounter, label, kSeparator, context, length});
  std::copy_n(mac.begin(), size, out);
  Wipe(mac);
}

}  // namespace

std::array<std::uint8_t, 16> AeadSeal(std::uint16_t cipher, ByteView key, ByteView nonce,
                                      ByteView aad, std::uint8_t* data, std::size_t size) {
  // A wrong key size is a caller's fault: the data is wiped rather than left in the clear.
  if (CipherKeySize(cipher) == 0 || key.size() != CipherKeySize(cipher)) {
    Wipe(data, size);
    return {};
  }
  return Aead(true, cipher, key, nonce, aad, data, size);
}

bool AeadOpen(std::uint16_t cipher, ByteView key, ByteView nonce, ByteView aad, std::uint8_t* data,
              std::size_t size, ByteView tag) {
  if (tag.size() != 16 || CipherKeySize(cipher) == 0 || key.size() != CipherKeySize(cipher)) {
    return false;
  }
  auto expected = Aead(false, cipher, key, nonce, aad, data, size);
  return memeql_sec(expected.data(), tag.data(), expected.size()) != 0;
}

Key16 DeriveKey(ByteView key, ByteView label, ByteView context) {
  Key16 out;
  Kdf(key, label, context, out.data(), out.size());
  return out;
}

CipherKey DeriveKey256(ByteView key, ByteView label, ByteView context) {
  CipherKey out;
  Kdf(key, label, context, out.data(), out.size());
  return out;
}

bool RandomBytes(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = getrandom(data, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace pw::smb2
