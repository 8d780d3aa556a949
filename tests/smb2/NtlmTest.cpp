// NTLMv2 and its SPNEGO wrapping on byte buffers: the published NTLMv2 example values (user
// "User", domain "Domain", password "Password"), the AUTHENTICATE message we build, and the
// checks on what a server sends.
#include <gtest/gtest.h>

#include <functional>

#include "ServerMessages.h"
#include "platform/smb2/Ntlm.h"
#include "platform/smb2/Spnego.h"

namespace pw::smb2 {
namespace {

// Each byte becomes two lower-case hex digits, high nibble first, so that expected values read as
// strings; for example, byte 0x0c gives "0c", and an empty view gives "".
std::string Hex(ByteView b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Fixed challenges make every computed proof repeatable; the client challenge is also handed to
// the client through FixValues in AuthenticateMessage.
const std::array<std::uint8_t, 8> kServerChallenge = {0x01, 0x23, 0x45, 0x67,
                                                      0x89, 0xab, 0xcd, 0xef};
const std::array<std::uint8_t, 8> kClientChallenge = {0xaa, 0xaa, 0xaa, 0xaa,
                                                      0xaa, 0xaa, 0xaa, 0xaa};
// NetBIOS domain "Domain", computer "Server", end of list.
const Bytes kTargetInfo = {0x02, 0x00, 0x0c, 0x00, 'D',  0,    'o',  0,    'm',  0,    'a',  0,
                           'i',  0,    'n',  0,    0x01, 0x00, 0x0c, 0x00, 'S',  0,    'e',  0,
                           'r',  0,    'v',  0,    'e',  0,    'r',  0,    0x00, 0x00, 0x00, 0x00};

// Each value feeds the next. The NT hash gives the response key. That key, with both challenges
// and the target information, gives the proof, the LM response and the session base key. The base
// key then seals the exported key.
TEST(Ntlm, PublishedV2Values) {
  std::u16string password = u"Password";
  NtlmIdentity id = MakeIdentity(u"User", u"Domain", &password);
  EXPECT_EQ(password, std::u16string(8, u'\0'));  // wiped once hashed
  EXPECT_EQ(Hex(id.ntHash), "a4f49c406510bdcab6824ee7c30fd852");
  Digest16 key = NtOwfV2(id.ntHash, u"User", u"Domain");
  EXPECT_EQ(Hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
  EXPECT_EQ(NtOwfV2(id.ntHash, u"user", u"Domain"), key);  // the name is upper-cased
  EXPECT_NE(NtOwfV2(id.ntHash, u"User", u"DOMAIN"), key);  // the domain is not
  NtlmV2Proof p = ComputeNtlmV2(key, kServerChallenge, kClientChallenge, 0, kTargetInfo, false);
  // Only the first 16 bytes of the NT response are compared, because the bytes after them are the
  // client's blob.
  EXPECT_EQ(Hex(ByteView(p.ntResponse).first(16)), "68cd0ab851e51c96aabc927bebef6a1c");
  // The 24-byte LM response ends with the eight 0xaa bytes of the client challenge.
  EXPECT_EQ(Hex(p.lmResponse), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(Hex(p.sessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
  // The key exchange: the random session key 0x55.. sealed with the session base key.
  Bytes exported(16, 0x55);
  // RC4 works in place, so `exported` now holds the sealed form of the sixteen 0x55 bytes.
  Rc4(p.sessionBaseKey).Crypt(exported.data(), exported.size());
  EXPECT_EQ(Hex(exported), "c5dad2544fc9799094ce1ce90bc9d03e");
}

// Every challenge in these tests carries the same server challenge; only the flags and the target
// information vary.
Bytes Challenge(std::uint32_t flags, const Bytes& targetInfo) {
  return test::NtlmChallenge(flags, kServerChallenge, targetInfo);
}

constexpr std::uint32_t kServerFlags = 0xE2898215;  // what Samba answers with

// Reads a field descriptor at `at`: a 2-byte length, a 2-byte value that is skipped, and a 4-byte
// offset from the message's start. For example, length 8 and offset 88 give bytes 88 to 95. A
// field running past the end fails the test.
ByteView FieldOf(ByteView message, std::size_t at) {
  ByteReader r(message, at);
  std::uint16_t length = r.U16();
  r.U16();
  std::uint32_t offset = r.U32();
  EXPECT_LE(offset + length, message.size());
  return message.subspan(offset, length);
}

// Fixing the client challenge and the exported key makes AUTHENTICATE repeatable, so the test can
// recompute the sealed key and the MIC on its own.
TEST(Ntlm, AuthenticateMessage) {
  std::u16string password = u"Password";
  NtlmClient client(MakeIdentity(u"User", u"Domain", &password));
  NtlmFixedValues fixed;
  fixed.clientChallenge = kClientChallenge;
  fixed.exportedSessionKey.fill(0x55);
  client.FixValues(fixed);
  const Bytes negotiate = client.Negotiate();
  // The negotiate flags at offset 12 must ask for key exchange, since this client has a password.
  EXPECT_EQ(ByteReader(negotiate, 12).U32() & kNtlmKeyExchange, kNtlmKeyExchange);
  const Bytes challenge = Challenge(kServerFlags, kTargetInfo);
  Bytes auth;
  ASSERT_EQ(client.Authenticate(challenge, &auth), kErrorSuccess);
  // The message type sits at offset 8.
  EXPECT_EQ(ByteReader(auth, 8).U32(), 3u);
  // "Domain" is six UTF-16 units, which makes 12 bytes.
  EXPECT_EQ(FieldOf(auth, 28).size(), 12u);  // "Domain"
  EXPECT_EQ(Bytes(FieldOf(auth, 36).begin(), FieldOf(auth, 36).end()), Utf16Bytes(u"User"));
  // The key travels sealed with the session base key: HMAC-MD5 of the NT proof under the
  // response key.
  ByteView nt = FieldOf(auth, 20);
  ASSERT_GE(nt.size(), 16u);
  // The base key is rebuilt here from the password, independently of the client: MD4 of its UTF-16
  // bytes, then the response key, then HMAC-MD5 over the first 16 bytes of the NT response.
  Digest16 baseKey =
      HmacMd5(NtOwfV2(Md4(Utf16Bytes(u"Password")), u"User", u"Domain"), nt.first(16));
  // Unsealing with the rebuilt base key must give back the sixteen 0x55 bytes, which print as 32
  // '5' digits.
  Bytes key(FieldOf(auth, 52).begin(), FieldOf(auth, 52).end());
  ASSERT_EQ(key.size(), 16u);
  Rc4(baseKey).Crypt(key.data(), key.size());
  EXPECT_EQ(Hex(key), std::string(32, '5'));
  EXPECT_EQ(client.SessionKey(), fixed.exportedSessionKey);
  // The NT response's blob carries the server's pairs plus our MIC flag (6: 2), then the end.
  const Bytes micFlag = {0x06, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0};
  // The server's pairs start at 44, that is 16 bytes of proof plus 28 bytes of blob header. They
  // are compared without their 4-byte end of list, because the client adds its MIC flag pair and a
  // new end after them.
  ASSERT_GT(nt.size(), 16u + 28u + kTargetInfo.size());
  EXPECT_TRUE(std::equal(kTargetInfo.begin(), kTargetInfo.end() - 4, nt.begin() + 44));
  EXPECT_TRUE(std::equal(micFlag.begin(), micFlag.end(), nt.end() - 16));
  // The MIC covers all three messages, with its own place zero.
  Bytes zeroed = auth;
  // The MIC occupies bytes 72 to 87, so those bytes are zeroed before hashing. The HMAC is keyed
  // with the exported key and takes the three messages in the order sent.
  std::fill(zeroed.begin() + 72, zeroed.begin() + 88, 0);
  Digest16 mic = HmacMd5(fixed.exportedSessionKey, {negotiate, challenge, zeroed});
  EXPECT_TRUE(std::equal(mic.begin(), mic.end(), auth.begin() + 72));
}

// The target information is rebuilt with its end of list dropped, a type-7 pair of 8 bytes
// appended, and the list closed with four zero bytes. The NT blob must then carry the server's 8
// value bytes at offset 24, and the LM response must be 24 zero bytes.
TEST(Ntlm, ServerTimestampIsUsedAndLmResponseEmptied) {
  Bytes info(kTargetInfo.begin(), kTargetInfo.end() - 4);
  const Bytes timestamp = {0x07, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  info.insert(info.end(), timestamp.begin(), timestamp.end());
  info.insert(info.end(), 4, 0);
  std::u16string password = u"x";
  NtlmClient client(MakeIdentity(u"User", u"", &password));
  client.Negotiate();
  Bytes auth;
  ASSERT_EQ(client.Authenticate(Challenge(kServerFlags, info), &auth), kErrorSuccess);
  EXPECT_EQ(Hex(FieldOf(auth, 12)), std::string(48, '0'));
  ByteView nt = FieldOf(auth, 20);
  EXPECT_TRUE(std::equal(timestamp.begin() + 4, timestamp.end(), nt.begin() + 24));
}

// An identity with empty names and no password asks for anonymous and not key exchange. Its LM
// response is one zero byte, the NT, user and key fields are empty, there is no session key, and
// the MIC stays zero.
TEST(Ntlm, AnonymousCarriesNoProof) {
  NtlmClient client(MakeIdentity(u"", u"", nullptr));
  const Bytes negotiate = client.Negotiate();
  const std::uint32_t flags = ByteReader(negotiate, 12).U32();
  EXPECT_TRUE(flags & kNtlmAnonymous);
  EXPECT_FALSE(flags & kNtlmKeyExchange);
  Bytes auth;
  ASSERT_EQ(client.Authenticate(Challenge(kServerFlags, kTargetInfo), &auth), kErrorSuccess);
  EXPECT_EQ(Hex(FieldOf(auth, 12)), "00");
  EXPECT_TRUE(FieldOf(auth, 20).empty());
  EXPECT_TRUE(FieldOf(auth, 36).empty());
  EXPECT_TRUE(FieldOf(auth, 52).empty());
  EXPECT_FALSE(client.HasSessionKey());
  EXPECT_EQ(Hex(ByteView(auth).subspan(72, 16)), std::string(32, '0'));
}

// Each case spoils a fresh challenge and uses a new client, so no case depends on an earlier one.
// Offsets 40 and 44 are the target information's length and offset, and 58 is the first pair's
// length. "No end of list" shrinks the declared length together with the message, so only the
// missing terminator is at fault.
TEST(Ntlm, MalformedChallengesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  const Case cases[] = {
      {"signature", [](Bytes& m) { m[0] = 'X'; }},
      {"message type", [](Bytes& m) { m[8] = 1; }},
      {"not unicode", [](Bytes& m) { m[20] &= 0xFE; }},
      {"no target info flag", [](Bytes& m) { m[22] &= 0x7F; }},
      {"target info past the end", [](Bytes& m) { m[44] = 0xF0; }},
      {"target info longer than sent", [](Bytes& m) { m[40] = 0xFF; }},
      {"pair longer than the list", [](Bytes& m) { m[56 + 2] = 0xFF; }},
      {"no end of list", [](Bytes& m) { m.resize(m.size() - 4), m[40] -= 4; }},
      {"cut", [](Bytes& m) { m.resize(30); }},
  };
  for (const Case& c : cases) {
    Bytes challenge = Challenge(kServerFlags, kTargetInfo);
    c.spoil(challenge);
    std::u16string password = u"x";
    NtlmClient client(MakeIdentity(u"User", u"", &password));
    client.Negotiate();
    Bytes auth;
    EXPECT_EQ(client.Authenticate(challenge, &auth), kProtocolError) << c.what;
  }
}

TEST(Spnego, TokensAreWellFormedDer) {
  const Bytes token = {1, 2, 3};
  Bytes init = SpnegoInit(token);
  // Application 0 around the SPNEGO object identifier and a negTokenInit.
  ASSERT_GE(init.size(), 10u);
  // The second byte equals the size minus 2, so the whole token fits a one-byte short-form length.
  EXPECT_EQ(init[0], 0x60);
  EXPECT_EQ(init[1], init.size() - 2);
  EXPECT_EQ(Hex(ByteView(init).subspan(2, 8)), "06062b0601050502");
  EXPECT_EQ(Hex(SpnegoMechTypes()), "300c060a2b06010401823702020a");
  // The token ends with {1,2,3} as a three-byte octet string.
  EXPECT_EQ(Hex(ByteView(init).last(5)), "0403010203");
  // A long token takes the long length form, and parses back.
  Bytes big(300, 0x42);
  Bytes answer = SpnegoResponse(big, Bytes{9, 9});
  SpnegoAnswer parsed;
  ASSERT_EQ(ParseSpnegoAnswer(answer, &parsed), kErrorSuccess);
  EXPECT_EQ(parsed.token, big);
  EXPECT_EQ(parsed.mechListMic, (Bytes{9, 9}));
  EXPECT_EQ(parsed.state, NegState::Absent);
}

// The valid answer is changed one byte at a time. Byte 22 is the last byte of the mechanism
// identifier, byte 8 is the negState value, and byte 26 is the token's length: 0x7F runs past the
// message, and 5 runs one byte past its enclosing field.
TEST(Spnego, ServerAnswers) {
  // accept-incomplete, NTLMSSP chosen, a token.
  const Bytes good = {0xa1, 0x1d, 0x30, 0x1b, 0xa0, 0x03, 0x0a, 0x01, 0x01, 0xa1, 0x0c,
                      0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02,
                      0x0a, 0xa2, 0x06, 0x04, 0x04, 'N',  'T',  'L',  'M'};
  SpnegoAnswer a;
  ASSERT_EQ(ParseSpnegoAnswer(good, &a), kErrorSuccess);
  EXPECT_EQ(a.state, NegState::Incomplete);
  EXPECT_TRUE(SpnegoChose(a, Mechanism::Ntlm));
  EXPECT_EQ(a.token, (Bytes{'N', 'T', 'L', 'M'}));
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    Result expected;
  };
  const Case cases[] = {
      {"kerberos chosen", [](Bytes& m) { m[22] = 0x0b; }, kErrorSuccess},
      {"negState out of range", [](Bytes& m) { m[8] = 4; }, kProtocolError},
      {"negState not enumerated", [](Bytes& m) { m[6] = 0x02; }, kProtocolError},
      {"fields out of order", [](Bytes& m) { m[4] = 0xa2; }, kProtocolError},
      {"outer tag", [](Bytes& m) { m[0] = 0xa0; }, kProtocolError},
      {"indefinite length", [](Bytes& m) { m[1] = 0x80; }, kProtocolError},
      {"five-byte length", [](Bytes& m) { m[1] = 0x85; }, kProtocolError},
      {"length past the end", [](Bytes& m) { m[26] = 0x7F; }, kProtocolError},
      {"inner length past its field", [](Bytes& m) { m[26] = 0x05; }, kProtocolError},
      {"token not an octet string", [](Bytes& m) { m[25] = 0x05; }, kProtocolError},
  };
  for (const Case& c : cases) {
    Bytes m = good;
    c.change(m);
    EXPECT_EQ(ParseSpnegoAnswer(m, &a), c.expected) << c.what;
    // The changed mechanism still parses, so the test checks that it no longer counts as choosing
    // NTLM.
    if (c.expected == kErrorSuccess) {
      EXPECT_FALSE(SpnegoChose(a, Mechanism::Ntlm)) << c.what;
    }
  }
  // Every strict prefix must fail, the empty one included.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_EQ(ParseSpnegoAnswer(ByteView(good).first(size), &a), kProtocolError) << size;
  }
}

}  // namespace
}  // namespace pw::smb2
