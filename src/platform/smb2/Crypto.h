#pragma once
// The hashes, MACs and ciphers the SMB2 client needs, all from nettle (see Crypto.cpp for why
// nettle rather than OpenSSL). Thin wrappers: no algorithm is implemented here.
#include <array>
#include <cstdint>

#include "platform/smb2/Bytes.h"

namespace pw::smb2 {

using Key16 = std::array<std::uint8_t, 16>;
using Digest16 = std::array<std::uint8_t, 16>;
using Digest64 = std::array<std::uint8_t, 64>;

Digest16 Md4(ByteView data);
Digest16 Md5(ByteView data);
Digest16 HmacMd5(ByteView key, ByteView data);
// HMAC-MD5 over several pieces, as if they were one buffer.
Digest16 HmacMd5(ByteView key, std::initializer_list<ByteView> pieces);
std::array<std::uint8_t, 32> HmacSha256(ByteView key, std::initializer_list<ByteView> pieces);
Digest64 Sha512(std::initializer_list<ByteView> pieces);
Digest16 AesCmac(const Key16& key, ByteView data);
// RC4 in place (NTLMSSP key exchange and its checksums only).
class Rc4 {
 public:
  explicit Rc4(ByteView key);
  ~Rc4();
  void Crypt(std::uint8_t* data, std::size_t size);

 private:
  alignas(8) std::uint8_t m_state[264];
};

// The SMB 3 ciphers: AES-CCM (11-byte nonce) and AES-GCM (12-byte nonce) with 128- or 256-bit
// keys and a 16-byte tag. Seal encrypts in place and gives the tag (with a key of the wrong size
// it wipes the data); Open decrypts in place and is false (the data then meaningless) when the
// tag does not match or the key has the wrong size.
inline constexpr std::uint16_t kCipherAes128Ccm = 1;
inline constexpr std::uint16_t kCipherAes128Gcm = 2;
inline constexpr std::uint16_t kCipherAes256Ccm = 3;
inline constexpr std::uint16_t kCipherAes256Gcm = 4;
// Room for either key size; a 128-bit cipher uses the first 16 bytes.
using CipherKey = std::array<std::uint8_t, 32>;
// 16 or 32 bytes; 0 for a cipher we do not know.
std::size_t CipherKeySize(std::uint16_t cipher);
std::size_t CipherNonceSize(std::uint16_t cipher);
std::array<std::uint8_t, 16> AeadSeal(std::uint16_t cipher, ByteView key, ByteView nonce,
                                      ByteView aad, std::uint8_t* data, std::size_t size);
bool AeadOpen(std::uint16_t cipher, ByteView key, ByteView nonce, ByteView aad, std::uint8_t* data,
              std::size_t size, ByteView tag);

// The counter-mode key derivation with HMAC-SHA256 (one block) that SMB 3 uses, for a 128-bit
// key (signing, and the 128-bit ciphers) or a 256-bit one (the 256-bit ciphers: the output
// length is part of what is MACed, so the two are unrelated); label and context are passed
// exactly as they go into the MAC.
Key16 DeriveKey(ByteView key, ByteView label, ByteView context);
CipherKey DeriveKey256(ByteView key, ByteView label, ByteView context);

// Cryptographically random bytes from the kernel; false if none could be had.
bool RandomBytes(std::uint8_t* data, std::size_t size);

}  // namespace pw::smb2
