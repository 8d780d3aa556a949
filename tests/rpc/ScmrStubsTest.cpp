// The service control stubs: requests laid out as the server reads them, answers decoded, and
// every malformed answer (cut short, a count past the end, bytes left over) a protocol error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/ServiceControl.h"
#include "platform/rpc/ScmrStubs.h"

namespace pw::rpc {
namespace {

Bytes FromHex(const char* hex) {
  Bytes bytes;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

PolicyHandle SomeHandle() {
  PolicyHandle h;
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(0xA0 + i);
  return h;
}

const char kHandleHex[] = "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0 b1 b2 b3";

TEST(ScmrStubs, RequestsAreLaidOutAsTheServerReadsThem) {
  struct Case {
    const char* what;
    Bytes encoded;
    std::string hex;
  };
  const PolicyHandle h = SomeHandle();
  const std::string handle = kHandleHex;
  const Case cases[] = {
      // unique pointer, {max 3, offset 0, actual 3} "PC\0" padded to 4, null database, access
      {"open manager", EncodeOpenScManager(u"PC", kScManagerConnect),
       "00 00 02 00 03 00 00 00 00 00 00 00 03 00 00 00 50 00 43 00 00 00 00 00 "
       "00 00 00 00 01 00 00 00"},
      // a reference pointer: the array at once, no referent
      {"open service", EncodeOpenService(h, u"Svc", 0x37),
       handle + " 04 00 00 00 00 00 00 00 04 00 00 00 53 00 76 00 63 00 00 00 37 00 00 00"},
      {"status", EncodeQueryServiceStatus(h), handle},
      {"config", EncodeQueryServiceConfig(h, kMaxServiceConfigBytes), handle + " 00 20 00 00"},
      {"change start type", EncodeChangeStartType(h, 3),
       // no change to type and error control; nine null pointers and zero sizes
       handle + " ff ff ff ff 03 00 00 00 ff ff ff ff" + Repeat(" 00 00 00 00", 9)},
      {"start", EncodeStartService(h), handle + " 00 00 00 00 00 00 00 00"},
      {"stop", EncodeControlService(h, kServiceControlStop), handle + " 01 00 00 00"},
      {"close", EncodeCloseServiceHandle(h), handle},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encoded, FromHex(c.hex.c_str())) << c.what;
}

// A status and a configuration answer as a server sends them (the strings as Samba fills them).
Bytes StatusAnswer(std::uint32_t state, std::uint32_t code) {
  ByteWriter w;
  for (std::uint32_t v : {0x20u, state, 0x1u, 0u, 0u, 0u, 0u}) w.U32(v);
  w.U32(code);
  return w.Take();
}

const char kConfigAnswer[] =
    // type 0x20, start type 4 (disabled), error control 1; five pointers, tag 0
    "20 00 00 00 04 00 00 00 01 00 00 00 00 00 02 00 04 00 02 00 00 00 00 00 08 00 02 00 "
    "0c 00 02 00 10 00 02 00 "
    // binary path "a" (2 units, padded), load order group "" (1 unit, padded)
    "02 00 00 00 00 00 00 00 02 00 00 00 61 00 00 00 "
    "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
    // dependencies "", start name "LocalSystem"
    "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
    "0c 00 00 00 00 00 00 00 0c 00 00 00 4c 00 6f 00 63 00 61 00 6c 00 53 00 79 00 73 00 74 00 "
    "65 00 6d 00 00 00 "
    // display name "Remote Registry"
    "10 00 00 00 00 00 00 00 10 00 00 00 52 00 65 00 6d 00 6f 00 74 00 65 00 20 00 52 00 65 00 "
    "67 00 69 00 73 00 74 00 72 00 79 00 00 00 "
    // bytes needed, status
    "a8 00 00 00 00 00 00 00";

TEST(ScmrStubs, DecodesWellFormedAnswers) {
  ServiceConfig config;
  ASSERT_EQ(DecodeQueryServiceConfigResponse(FromHex(kConfigAnswer), &config), kErrorSuccess);
  EXPECT_EQ(config.startType, 4u);
  EXPECT_EQ(config.serviceType, 0x20u);
  EXPECT_EQ(config.displayName, u"Remote Registry");

  ServiceStatus status;
  ASSERT_EQ(DecodeServiceStatusResponse(StatusAnswer(4, 0), &status), kErrorSuccess);
  EXPECT_EQ(status.currentState, 4u);
  // A refused stop still carries the status block; the call's code comes back.
  EXPECT_EQ(DecodeServiceStatusResponse(StatusAnswer(1, kErrorServiceNotActive), &status),
            kErrorServiceNotActive);

  EXPECT_EQ(DecodeChangeServiceConfigResponse(FromHex("00 00 00 00 00 00 00 00")), kErrorSuccess);
  EXPECT_EQ(DecodeChangeServiceConfigResponse(FromHex("00 00 02 00 07 00 00 00 05 00 00 00")),
            kErrorAccessDenied);
  EXPECT_EQ(DecodeStartServiceResponse(FromHex("22 04 00 00")), kErrorServiceDisabled);

  // A configuration refused for want of room: the block with null pointers, then the code.
  Bytes small = FromHex(
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 a8 00 00 00 7a 00 00 00");
  EXPECT_EQ(DecodeQueryServiceConfigResponse(small, &config), 122u);
  EXPECT_EQ(config.startType, 4u) << "a failed answer leaves the result alone";
}

TEST(ScmrStubs, MalformedAnswersAreProtocolErrors) {
  ServiceConfig config;
  ServiceStatus status;
  const std::function<Result(const Bytes&)> decoders[] = {
      [&](const Bytes& b) { return DecodeQueryServiceConfigResponse(b, &config); },
      [&](const Bytes& b) { return DecodeServiceStatusResponse(b, &status); },
      [&](const Bytes& b) { return DecodeChangeServiceConfigResponse(b); },
      [&](const Bytes& b) { return DecodeStartServiceResponse(b); },
  };
  const Bytes good[] = {FromHex(kConfigAnswer), StatusAnswer(4, 0),
                        FromHex("00 00 02 00 07 00 00 00 00 00 00 00"), FromHex("00 00 00 00")};
  for (std::size_t d = 0; d < std::size(decoders); ++d) {
    ASSERT_EQ(decoders[d](good[d]), kErrorSuccess) << d;
    // Every truncation and a byte left over: a protocol error, never a status read from garbage.
    for (std::size_t n = 0; n < good[d].size(); ++n) {
      Bytes cut(good[d].begin(), good[d].begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(decoders[d](cut), kRpcProtocolError) << d << " cut at " << n;
    }
    Bytes longer = good[d];
    longer.push_back(0);
    EXPECT_EQ(decoders[d](longer), kRpcProtocolError) << d;
  }
  // Counts in the configuration's strings that do not add up.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"actual past max", 44, 3},
      {"offset not zero", 40, 1},
      {"actual past the end", 44, 0x1000},
      {"huge actual", 44, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    Bytes bad = FromHex(kConfigAnswer);
    for (int i = 0; i < 4; ++i) bad[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    EXPECT_EQ(DecodeQueryServiceConfigResponse(bad, &config), kRpcProtocolError) << c.what;
  }
  // A pointer said null while its string follows leaves bytes over.
  Bytes nullPointer = FromHex(kConfigAnswer);
  for (int i = 0; i < 4; ++i) nullPointer[32 + i] = 0;
  EXPECT_EQ(DecodeQueryServiceConfigResponse(nullPointer, &config), kRpcProtocolError);
}

}  // namespace
}  // namespace pw::rpc
