// The messages between the program and its scan processes: what goes in comes out, and
// anything cut short, padded or with a length that does not fit is refused.
#include <gtest/gtest.h>

#include "cli/WorkerMessages.h"

namespace pw {
namespace {

// Builds a result whose three objects cover quotes, tabs, empty fields, an embedded NUL, high
// bytes and a text equal to a header magic, so any escaping or terminator in the encoding would
// show up as a mismatch.
TargetResult SampleResult() {
  TargetResult result;
  result.target = {TargetKind::Remote, "host"};
  result.outcome = ScanOutcome::Incomplete;
  result.error = "part of the registry could not be read";
  result.objects.push_back({"{11111111-1111-1111-1111-111111111111}", "L", "BHO", "good.dll",
                            "Good, \"quoted\"\ttab", "http://example.org/", true});
  result.objects.push_back({"{44444444-4444-4444-4444-444444444444}", "", "", "", "", "", false});
  result.objects.back().registeredName = "Four";
  result.objects.back().module = "%SystemRoot%\\four.dll";
  // Bytes a text must carry as they are: NUL, high bytes, the magic of a header.
  result.objects.push_back({std::string("a\0b", 3), "\xff\xfe", "PWR1", "", "x", "", true});
  result.objects.back().wow64 = true;
  result.objects.back().registeredName = "N";  // the last bytes: "N" and an empty module
  return result;
}

// Compares every field except the target, because DecodeResult is expected to keep the receiver's
// own target rather than take one from the message.
void ExpectSame(const TargetResult& got, const TargetResult& want) {
  EXPECT_EQ(got.outcome, want.outcome);
  EXPECT_EQ(got.error, want.error);
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter list.
  ASSERT_EQ(got.objects.size(), want.objects.size());
  for (std::size_t i = 0; i < got.objects.size(); ++i) {
    const ObjectRecord &a = got.objects[i], &b = want.objects[i];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.risk, b.risk);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.desc, b.desc);
    EXPECT_EQ(a.link, b.link);
    EXPECT_EQ(a.known, b.known);
    EXPECT_EQ(a.wow64, b.wow64);
    EXPECT_EQ(a.registeredName, b.registeredName);
    EXPECT_EQ(a.module, b.module);
  }
}

TEST(WorkerResult, EveryOutcomeAndObjectComesBackAsItWas) {
  for (ScanOutcome outcome :
       {ScanOutcome::Completed, ScanOutcome::LoginFailed, ScanOutcome::RegistryUnavailable,
        ScanOutcome::Incomplete, ScanOutcome::Abandoned}) {
    TargetResult sent = SampleResult();
    sent.outcome = outcome;
    // Pre-filling the target lets the check after decoding tell whether DecodeResult overwrote it.
    TargetResult received;
    received.target = {TargetKind::Remote, "kept"};
    ASSERT_TRUE(DecodeResult(EncodeResult(sent), &received));
    ExpectSame(received, sent);
    EXPECT_EQ(received.target.name, "kept");  // the program's own, not the worker's
  }
  // A default result with no error text and no objects must also survive the round trip.
  TargetResult empty, received;
  ASSERT_TRUE(DecodeResult(EncodeResult(empty), &received));
  ExpectSame(received, empty);
}

// Overwrites the 4-byte little-endian number at `offset`.
std::string WithNumber(std::string bytes, std::size_t offset, std::uint32_t value) {
  // Writes the lowest byte first, so a value of 0x01020304 at offset 4 becomes bytes 04 03 02 01
  // at offsets 4 to 7.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

TEST(WorkerResult, BrokenMessagesAreRefused) {
  const std::string good = EncodeResult(SampleResult());
  // Header (8), outcome (1), error text (4 + 38), object count (4), first id's length (4).
  const std::size_t errorLength = 9, count = 13 + SampleResult().error.size(), firstId = count + 4;
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string badOutcome = good;
  badOutcome[8] = 5;
  // The last object ends: known (1), view (1), name "N" (4 + 1), module "" (4).
  std::string badKnown = good;
  // Counting back from the end over those 11 bytes: the known flag is at size - 11, the view at
  // size - 10, and the module's length field takes the last 4 bytes (size - 4).
  badKnown[good.size() - 11] = 2;
  std::string badView = good;
  badView[good.size() - 10] = 2;
  std::string badMagic = good;
  badMagic[3] = '2';
  // The length field at offset 4 counts the bytes after the 8-byte header, so good.size() is 8 too
  // many and good.size() - 9 is one too few. The sample sends 3 objects, so counts of 4 and 2 each
  // leave bytes that do not fit.
  const std::vector<Case> cases = {
      {"nothing", ""},
      {"half a header", good.substr(0, 5)},
      {"a header alone", good.substr(0, 8)},
      {"cut in the error text", good.substr(0, errorLength + 10)},
      {"cut in an object", good.substr(0, good.size() - 3)},
      {"one byte missing", good.substr(0, good.size() - 1)},
      {"a byte too many", good + "x"},
      {"another message's magic", "PWQ1" + good.substr(4)},
      {"a changed magic", badMagic},
      {"payload length too large", WithNumber(good, 4, std::uint32_t(good.size()))},
      {"payload length too small", WithNumber(good, 4, std::uint32_t(good.size() - 9))},
      {"error length beyond the end", WithNumber(good, errorLength, 0xffffffffu)},
      {"more objects than bytes", WithNumber(good, count, 0x7fffffffu)},
      {"one object more than sent", WithNumber(good, count, 4)},
      {"one object fewer than sent", WithNumber(good, count, 2)},
      {"a text's length beyond the end", WithNumber(good, firstId, 1u << 20)},
      {"an unknown outcome", badOutcome},
      {"a flag that is neither 0 nor 1", badKnown},
      {"a view that is neither 0 nor 1", badView},
      {"a module length beyond the end", WithNumber(good, good.size() - 4, 1)},
  };
  // Every refused message must also leave the output as it was, which shows that DecodeResult
  // writes nothing unless the whole message is accepted.
  for (const Case& c : cases) {
    TargetResult result;
    result.error = "untouched";
    EXPECT_FALSE(DecodeResult(c.bytes, &result)) << c.what;
    EXPECT_EQ(result.error, "untouched") << c.what;
  }
}

// One object sent alone while the walk goes on.
TEST(WorkerObject, ComesBackAsItWasAndBrokenOnesAreRefused) {
  for (const ObjectRecord& sent : SampleResult().objects) {
    const std::string bytes = EncodeObject(sent);
    EXPECT_TRUE(IsObjectMessage(bytes));
    TargetResult wrapped, received;
    wrapped.objects = {sent};
    // The object is decoded into a new element of received.objects, so ExpectSame can compare it
    // as a one-object result against wrapped.
    ASSERT_TRUE(DecodeObject(bytes, &received.objects.emplace_back()));
    ExpectSame(received, wrapped);
    // An object message carries its own magic, so DecodeResult must refuse it even though its
    // fields are well formed.
    EXPECT_FALSE(DecodeResult(bytes, &received)) << "an object is not a result";
  }
  const std::string good = EncodeObject(SampleResult().objects[0]);
  std::string badKnown = good;
  badKnown.back() = 2;
  // The last case is built by EncodeObject itself, so the encoder accepts an oversized object and
  // only the decoder's size limit refuses it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"nothing", ""},
      {"a header alone", good.substr(0, 8)},
      {"one byte missing", good.substr(0, good.size() - 1)},
      {"a byte too many", good + "x"},
      {"a result's magic", "PWR1" + good.substr(4)},
      {"a result", EncodeResult(SampleResult())},
      {"an id's length beyond the end", WithNumber(good, 8, 1u << 20)},
      {"a flag that is neither 0 nor 1", badKnown},
      {"larger than any object",
       EncodeObject({"{big}", "", "", "", std::string(kMaxObjectBytes, 'x'), "", false})},
  };
  for (const auto& [what, bytes] : cases) {
    ObjectRecord object;
    object.id = "untouched";
    EXPECT_FALSE(DecodeObject(bytes, &object)) << what;
    EXPECT_EQ(object.id, "untouched") << what;
  }
  // IsObjectMessage must tell the two message kinds apart by their bytes alone.
  EXPECT_FALSE(IsObjectMessage(EncodeResult(SampleResult())));
}

TEST(WorkerRequest, CarriesTargetCredentialsSettingsAndPassword) {
  WorkerRequest sent{{TargetKind::Remote, "pc-7.corp"},
                     CredentialMode::AdminCredentials,
                     "CORP\\admin",
                     2500,
                     4455,
                     {false, true, false}};
  const std::string password = "p\xe4ss word\t!";
  // The password is passed by pointer, separately from the request; nullptr sends none, as the
  // second request below does.
  std::string bytes = EncodeRequest(sent, &password);
  WorkerRequest received;
  // The password comes back in a Secret rather than in the request, so the checks below read it
  // through Value().
  Secret secret;
  ASSERT_TRUE(DecodeRequest(bytes, &received, secret));
  EXPECT_EQ(received.target.kind, TargetKind::Remote);
  EXPECT_EQ(received.target.name, "pc-7.corp");
  EXPECT_EQ(received.mode, CredentialMode::AdminCredentials);
  EXPECT_EQ(received.userName, "CORP\\admin");
  EXPECT_EQ(received.timeoutMs, 2500u);
  EXPECT_EQ(received.port, std::optional<unsigned>(4455));
  EXPECT_EQ(secret.Value(), password);
  EXPECT_FALSE(received.scan.nativeView);
  EXPECT_TRUE(received.scan.wow64View);
  EXPECT_FALSE(received.scan.classInfo);

  // No port and no password (another credential mode).
  WorkerRequest plain{
      {TargetKind::Remote, "10.0.0.1"}, CredentialMode::NullSession, "", 20000, std::nullopt};
  // received and secret still hold the first decode's values, so these checks also show that a
  // successful decode replaces the mode and port, empties the secret and restores the default scan
  // options.
  ASSERT_TRUE(DecodeRequest(EncodeRequest(plain, nullptr), &received, secret));
  EXPECT_EQ(received.mode, CredentialMode::NullSession);
  EXPECT_EQ(received.port, std::nullopt);
  EXPECT_EQ(secret.Value(), "");
  EXPECT_TRUE(received.scan.nativeView);  // the default: both views, classes read
  EXPECT_TRUE(received.scan.wow64View);
  EXPECT_TRUE(received.scan.classInfo);
}

TEST(WorkerRequest, BrokenRequestsAreRefusedAndLeaveNoPassword) {
  const WorkerRequest request{
      {TargetKind::Remote, "host"}, CredentialMode::AdminCredentials, "admin", 1000, 445};
  const std::string password = "secret";
  const std::string good = EncodeRequest(request, &password);
  // One byte over Secret::kMaxLength, so the request encodes but must not decode.
  const std::string tooLong(Secret::kMaxLength + 1, 'p');
  // Header (8), kind (1), name (4 + 4), mode (1), user (4 + 5), timeout (4), has-port (1),
  // port (4), scan options (1), password (4 + 6).
  const std::size_t kind = 8, mode = 17, timeout = 27, hasPort = 31, port = 32, scan = 36,
                    secret = 37;
  // Offsets for "host" and "admin": kind at 8, mode at 8 + 1 + 4 + 4 = 17, timeout at 27 to 30,
  // port flag at 31, port at 32 to 35, options at 36, and password length at 37. The whole message
  // is 47 bytes, and with() changes just one of them.
  auto with = [&](std::size_t offset, char value) {
    std::string bytes = good;
    bytes[offset] = value;
    return bytes;
  };
  // Clearing the port flag leaves the four port bytes in place as extra bytes, and a password
  // length of 7 asks for one byte more than the 6 that are sent. The oversized case is refused on
  // its length alone, whatever its bytes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"nothing", ""},
      {"cut in the password", good.substr(0, good.size() - 2)},
      {"cut after the header", good.substr(0, 8)},
      {"a byte too many", good + "x"},
      {"a result's magic", "PWR1" + good.substr(4)},
      {"an unknown target kind", with(kind, 7)},
      {"an unknown credential mode", with(mode, 3)},
      {"a zero timeout", WithNumber(good, timeout, 0)},
      {"a port flag of 2", with(hasPort, 2)},
      {"port 0", WithNumber(good, port, 0)},
      {"port 65536", WithNumber(good, port, 65536)},
      {"a port without its flag", with(hasPort, 0)},
      {"a password length beyond the end", WithNumber(good, secret, 7)},
      {"no view to scan", with(scan, 4)},
      {"no view and no classes", with(scan, 0)},
      {"an unknown scan option", with(scan, 8 | 7)},
      {"a password longer than a secret holds", EncodeRequest(request, &tooLong)},
      {"larger than any request", std::string(kMaxRequestBytes + 1, 'P')},
  };
  // After any refusal, the request must keep its fields and the Secret must stay empty, so no part
  // of a password from a broken message is left behind.
  for (const auto& [what, bytes] : cases) {
    WorkerRequest received;
    received.userName = "untouched";
    Secret out;
    EXPECT_FALSE(DecodeRequest(bytes, &received, out)) << what;
    EXPECT_EQ(received.userName, "untouched") << what;
    EXPECT_EQ(out.Value(), "") << what;
  }
}

}  // namespace
}  // namespace pw
