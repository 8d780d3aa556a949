#include <gtest/gtest.h>

#include "platform/smb2/Ntlm.h"

namespace pw::smb2 {
namespace {

std::string Hex(ByteView b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

TEST(Ntlm, Vectors) {
  std::u16string password = u"Password";
  NtlmIdentity id = MakeIdentity(u"User", u"Domain", &password);
  EXPECT_EQ(Hex(id.ntHash), "a4f49c406510bdcab6824ee7c30fd852");
  Digest16 key = NtOwfV2(id.ntHash, u"User", u"Domain");
  EXPECT_EQ(Hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
  const std::uint8_t info[] = {0x02, 0x00, 0x0c, 0x00, 'D',  0,    'o',  0,    'm', 0, 'a', 0,
                               'i',  0,    'n',  0,    0x01, 0x00, 0x0c, 0x00, 'S', 0, 'e', 0,
                               'r',  0,    'v',  0,    'e',  0,    'r',  0,    0,   0, 0,   0};
  NtlmV2Proof p = ComputeNtlmV2(key, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
                                {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa}, 0, info, false);
  EXPECT_EQ(Hex(ByteView(p.ntResponse).first(16)), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(Hex(p.lmResponse), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(Hex(p.sessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

}  // namespace
}  // namespace pw::smb2
