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

namespace {

std::array<std::uint8_t, 16> Aead(bool seal, std::uint16_t cipher, const Key16& key, ByteView nonce,
                                  ByteView aad, std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 16> tag{};
  if (cipher == kCipherAes128Gcm) {
    gcm_aes128_ctx ctx;
    gcm_aes128_set_key(&ctx, key.data());
    gcm_aes128_set_iv(&ctx, nonce.size(), nonce.data());
    gcm_aes128_update(&ctx, aad.size(), aad.data());
    if (seal) {
      gcm_aes128_encrypt(&ctx, size, data, data);
    } else {
      gcm_aes128_decrypt(&ctx, size, data, data);
    }
    gcm_aes128_digest(&ctx, tag.size(), tag.data());
    Wipe(&ctx, sizeof ctx);
  } else {
    ccm_aes128_ctx ctx;
    ccm_aes128_set_key(&ctx, key.data());
    ccm_aes128_set_nonce(&ctx, nonce.size(), nonce.data(), aad.size(), size, tag.size());
    ccm_aes128_update(&ctx, aad.size(), aad.data());
    if (seal) {
      ccm_aes128_encrypt(&ctx, size, data, data);
    } else {
      ccm_aes128_decrypt(&ctx, size, data, data);
    }
    ccm_aes128_digest(&ctx, tag.size(), tag.data());
    Wipe(&ctx, sizeof ctx);
  }
  return tag;
}

}  // namespace

std::array<std::uint8_t, 16> AeadSeal(std::uint16_t cipher, const Key16& key, ByteView nonce,
                                      ByteView aad, std::uint8_t* data, std::size_t size) {
  return Aead(true, cipher, key, nonce, aad, data, size);
}

bool AeadOpen(std::uint16_t cipher, const Key16& key, ByteView nonce, ByteView aad,
              std::uint8_t* data, std::size_t size, ByteView tag) {
  if (tag.size() != 16) return false;
  auto expected = Aead(false, cipher, key, nonce, aad, data, size);
  return memeql_sec(expected.data(), tag.data(), expected.size()) != 0;
}

Key16 DeriveKey(const Key16& key, ByteView label, ByteView context) {
  static constexpr std::uint8_t kCounter[4] = {0, 0, 0, 1};
  static constexpr std::uint8_t kSeparator[1] = {0};
  static constexpr std::uint8_t kLength[4] = {0, 0, 0, 128};
  auto mac = HmacSha256(key, {kCounter, label, kSeparator, context, kLength});
  Key16 out;
  std::copy_n(mac.begin(), out.size(), out.begin());
  Wipe(mac);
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
