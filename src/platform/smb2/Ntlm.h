#pragma once
// The NTLMSSP client side of a login: NEGOTIATE, then AUTHENTICATE (NTLMv2 with MIC and an
// exchanged session key) as the answer to the server's CHALLENGE, for a name and password or
// for the anonymous (null) session.
#include <optional>
#include <string>

#include "platform/smb2/Crypto.h"
#include "platform/smb2/Errors.h"

namespace pw::smb2 {

inline constexpr std::uint32_t kNtlmUnicode = 0x00000001;
inline constexpr std::uint32_t kNtlmRequestTarget = 0x00000004;
inline constexpr std::uint32_t kNtlmSign = 0x00000010;
inline constexpr std::uint32_t kNtlmNtlm = 0x00000200;
inline constexpr std::uint32_t kNtlmAnonymous = 0x00000800;
inline constexpr std::uint32_t kNtlmAlwaysSign = 0x00008000;
inline constexpr std::uint32_t kNtlmExtendedSessionSecurity = 0x00080000;
inline constexpr std::uint32_t kNtlmTargetInfo = 0x00800000;
inline constexpr std::uint32_t kNtlmVersion = 0x02000000;
inline constexpr std::uint32_t kNtlm128 = 0x20000000;
inline constexpr std::uint32_t kNtlmKeyExchange = 0x40000000;
inline constexpr std::uint32_t kNtlm56 = 0x80000000;

// Who logs in. The password is turned into the NT hash at once and then wiped.
struct NtlmIdentity {
  bool anonymous = true;
  std::u16string user;
  std::u16string domain;
  Digest16 ntHash{};
};
// password is overwritten with zeros after hashing.
NtlmIdentity MakeIdentity(std::u16string user, std::u16string domain, std::u16string* password);

// Values a login normally draws at random or from the clock; tests fix them.
struct NtlmFixedValues {
  std::array<std::uint8_t, 8> clientChallenge{};
  std::uint64_t time = 0;  // FILETIME
  Key16 exportedSessionKey{};
};

// The NTLMv2 proofs for one challenge (pure; exposed for tests).
struct NtlmV2Proof {
  Bytes ntResponse;  // NTProofStr followed by the client blob
  Bytes lmResponse;
  Key16 sessionBaseKey{};
};
Digest16 NtOwfV2(const Digest16& ntHash, std::u16string_view user, std::u16string_view domain);
NtlmV2Proof ComputeNtlmV2(const Digest16& responseKey,
                          const std::array<std::uint8_t, 8>& serverChallenge,
                          const std::array<std::uint8_t, 8>& clientChallenge, std::uint64_t time,
                          ByteView targetInfo, bool zeroLmResponse);

struct NtlmChallenge;
struct NtlmAnswerFields;

class NtlmClient {
 public:
  explicit NtlmClient(NtlmIdentity identity) : m_identity(std::move(identity)) {}
  ~NtlmClient();
  void FixValues(const NtlmFixedValues& values) { m_fixed = values; }

  Bytes Negotiate();
  // kProtocolError when the challenge is malformed or lacks what NTLMv2 needs.
  Result Authenticate(ByteView challenge, Bytes* authenticate);

  // After Authenticate: the key SMB signing is derived from (zeros for anonymous).
  const Key16& SessionKey() const { return m_exportedKey; }
  bool HasSessionKey() const { return !m_identity.anonymous; }
  // The NTLMSSP signature of a message, client to server (sequence counts up from zero).
  std::array<std::uint8_t, 16> Sign(ByteView message);
  // Checks a server-to-client signature (sequence counts up from zero).
  bool Verify(ByteView message, ByteView signature);

 private:
  // The NTLMv2 proof for the challenge, and the session key (sent encrypted where exchanged).
  Result Prove(const NtlmChallenge& challenge, std::uint32_t flags, NtlmAnswerFields* fields);
  void DeriveSessionKeys();

  NtlmIdentity m_identity;
  std::optional<NtlmFixedValues> m_fixed;
  Bytes m_negotiate;
  std::uint32_t m_flags = 0;
  Key16 m_exportedKey{};
  std::optional<Rc4> m_clientSeal, m_serverSeal;
  Key16 m_clientSign{}, m_serverSign{};
  std::uint32_t m_clientSeq = 0, m_serverSeq = 0;
};

}  // namespace pw::smb2
