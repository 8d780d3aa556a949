/*
 * Checks the digest helpers against known vectors for each algorithm. It also checks that a
 * message fed in several pieces hashes the same as the whole text. Further tests confirm the
 * Sha256 shortcut agrees with the general digest and cover the Base64 and LowerHex encoders.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Digest.h"

namespace pw {
namespace {

// One case: the algorithm, the message, and the expected digest in lowercase hex.
struct Vector {
  DigestAlgorithm algorithm;
  std::string message;
  const char* hex;
};

// The published test vectors of FIPS 180 (one block, two blocks, empty, a million letters).
std::vector<Vector> KnownVectors() {
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1000000, 'a');
  return {
      {DigestAlgorithm::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::kSha1, twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {DigestAlgorithm::kSha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgorithm::kSha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::kSha256, twoBlocks,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {DigestAlgorithm::kSha256, million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {DigestAlgorithm::kSha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {DigestAlgorithm::kSha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
}

TEST(DigestTest, KnownVectors) {
  for (const Vector& v : KnownVectors()) {
    SCOPED_TRACE(v.hex);
    const std::string raw = DigestOf(v.algorithm, {v.message});
    // The raw digest is binary, and its length must match what DigestSize reports for the
    // algorithm.
    EXPECT_EQ(raw.size(), DigestSize(v.algorithm));
    EXPECT_EQ(LowerHex(raw), v.hex);
  }
}

TEST(DigestTest, PiecesHashAsOneText) {
  for (const Vector& v : KnownVectors()) {
    SCOPED_TRACE(v.hex);
    const std::string_view whole = v.message;
    // Cut at every kind of place: empty pieces, inside a block, across block boundaries.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, whole.size() / 2, whole.size()}) {
      // Cuts can pass the end only for short messages. For the empty message, size is 0, so the
      // cut of 1 is skipped.
      if (cut > whole.size()) {
        continue;
      }
      // An empty piece sits between the two halves, so empty inputs must leave the running state
      // unchanged.
      const std::vector<std::string_view> pieces = {whole.substr(0, cut), std::string_view(),
                                                    whole.substr(cut)};
      EXPECT_EQ(LowerHex(DigestOf(v.algorithm, pieces)), v.hex);
    }
  }
}

TEST(DigestTest, Sha256MatchesTheGeneralDigest) {
  const Sha256Digest digest = Sha256("abc");
  EXPECT_EQ(LowerHex(digest.data(), digest.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestTest, Base64OfRfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [plain, encoded] : cases) {
    // Base64 takes bytes. The last case holds a NUL byte, so its string was built with an explicit
    // length of 3.
    EXPECT_EQ(Base64(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), encoded)
        << plain;
  }
}

TEST(DigestTest, LowerHexOfEveryNibble) {
  const std::uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x00, 0xff};
  EXPECT_EQ(LowerHex(bytes, sizeof bytes), "0123456789abcdef00ff");
  // A length of zero yields an empty string.
  EXPECT_EQ(LowerHex(bytes, 0), "");
}

}  // namespace
}  // namespace pw
