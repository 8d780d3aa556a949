#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/memory/InMemoryRegistry.h"
#include "scan/ScanRun.h"
#include "xml/XmlError.h"

namespace pw {
namespace {

constexpr char kBhoPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// One recorded network call; user and password stay empty optionals when the caller passed none.
struct Call {
  std::string what;  // "add" or "cancel"
  std::string remoteName;
  std::optional<std::string> user, password;
  std::uint32_t flags = 0;
  bool force = false;
};

class FakeNetwork : public NetworkService {
 public:
  Result AddConnection(const std::string& remoteName, std::optional<std::string_view> password,
                       std::optional<std::string_view> userName, std::uint32_t flags) override {
    // Optionals are copied only when present, so current credentials (nothing passed) differ from
    // a null session (empty strings passed).
    Call call{"add", remoteName, {}, {}, flags, false};
    if (userName) call.user = std::string(*userName);
    if (password) call.password = std::string(*password);
    calls.push_back(call);
    // Tests set addResult to make the connection, and so the login, fail.
    return addResult;
  }
  Result CancelConnection(const std::string& remoteName, std::uint32_t flags, bool force) override {
    calls.push_back(Call{"cancel", remoteName, {}, {}, flags, force});
    return kErrorSuccess;
  }
  std::vector<Call> calls;
  Result addResult = kErrorSuccess;
};

// Raises the navigator's error from inside the walk, as a DOM failure would.
class ThrowingRegistry : public test::ForwardingRegistry {
 public:
  using ForwardingRegistry::ForwardingRegistry;
  // Every enumeration throws, while the wrapped registry is still checked afterwards for open
  // handles.
  Result EnumKey(RegKey, std::uint32_t, std::string*) override {
    throw XmlError(kEOutOfMemory, "simulated");
  }
};

class ScanRunTest : public ::testing::Test {
 protected:
  // Network is declared before connection, which holds it; the two keys under kBhoPath make a
  // complete walk yield {A} then {B}.
  ScanRunTest() : connection(network) {
    for (const char* id : {"{A}", "{B}"}) registry.AddKey(std::string(kBhoPath) + "\\" + id);
  }
  ScanOutcome Run(RegistryService& reg, const std::string& address, CredentialMode mode,
                  const std::string& user = "admin", const std::string& password = "s3cret") {
    // A fresh scanner each run over the registry passed in, so a wrapping registry can replace the
    // plain one.
    ObjectScanner scanner(reg, messages, notifier);
    results.SetDocument("");
    rows.clear();
    return RunScan({scanner, connection, results, notifier}, address, mode, user, password,
                   [this](const ObjectRecord& r) { rows.push_back(r.id); });
  }

  InMemoryRegistry registry;
  FakeNetwork network;
  ShareConnection connection;
  test::FakeMessages messages;
  test::RecordingNotifier notifier;
  XmlNavigator results;
  std::vector<std::string> rows;
};

TEST_F(ScanRunTest, LocalAddressMakesNoConnection) {
  for (CredentialMode mode : {CredentialMode::NullSession, CredentialMode::CurrentCredentials,
                              CredentialMode::AdminCredentials}) {
    EXPECT_EQ(Run(registry, "127.0.0.1", mode), ScanOutcome::Completed);
    EXPECT_EQ(rows, (std::vector<std::string>{"{A}", "{B}"}));
  }
  EXPECT_TRUE(network.calls.empty());
  // Local scans connect the registry with an empty machine name.
  EXPECT_EQ(registry.ConnectedMachines().back(), u"");
  EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(ScanRunTest, EachModePassesItsCredentialsAndTheConnectionIsCancelled) {
  struct Case {
    CredentialMode mode;
    std::string user, password;
    std::optional<std::string> passedUser, passedPassword;
  };
  // A null session sends empty user and password whatever was typed, current credentials send
  // neither, and admin credentials send them as typed.
  const Case cases[] = {
      {CredentialMode::NullSession, "admin", "pw", "", ""},
      {CredentialMode::CurrentCredentials, "admin", "pw", std::nullopt, std::nullopt},
      {CredentialMode::AdminCredentials, "DOM\\admin", "pw", "DOM\\admin", "pw"},
      {CredentialMode::AdminCredentials, "", "", "", ""},  // the same call as a null session
  };
  for (const Case& c : cases) {
    network.calls.clear();
    // Any address but the exact text 127.0.0.1 is remote, another of this computer's included.
    for (const char* address : {"10.0.0.5", "127.0.0.2", "255.255.255.254"}) {
      network.calls.clear();
      EXPECT_EQ(Run(registry, address, c.mode, c.user, c.password), ScanOutcome::Completed);
      ASSERT_EQ(network.calls.size(), 2u);
      const std::string remote = std::string("\\\\") + address + "\\ipc$";
      EXPECT_EQ(network.calls[0].what, "add");
      EXPECT_EQ(network.calls[0].remoteName, remote);
      EXPECT_EQ(network.calls[0].user, c.passedUser);
      EXPECT_EQ(network.calls[0].password, c.passedPassword);
      EXPECT_EQ(network.calls[0].flags, 0u);
      EXPECT_EQ(network.calls[1].what, "cancel");
      EXPECT_EQ(network.calls[1].remoteName, remote);
      EXPECT_EQ(network.calls[1].flags, kConnectUpdateProfile);
      EXPECT_TRUE(network.calls[1].force);
      // The registry is connected by the address itself, widened char by char to UTF-16.
      EXPECT_EQ(registry.ConnectedMachines().back(),
                std::u16string(address, address + std::char_traits<char>::length(address)));
    }
  }
}

TEST_F(ScanRunTest, FailedLoginShowsOneMessageAndReadsNothing) {
  network.addResult = kErrorLogonFailure;
  const std::size_t connectsBefore = registry.ConnectedMachines().size();
  EXPECT_EQ(Run(registry, "10.0.0.5", CredentialMode::AdminCredentials), ScanOutcome::LoginFailed);
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"Login Failed!"});
  // A refused login leaves nothing to cancel and never connects the registry; the connection keeps
  // the failing result.
  EXPECT_EQ(network.calls.size(), 1u);  // no disconnection
  EXPECT_EQ(registry.ConnectedMachines().size(), connectsBefore);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(connection.LastConnectResult(), kErrorLogonFailure);
}

TEST_F(ScanRunTest, AddressesThatNameNoComputerFailTheLoginWithoutAnyTraffic) {
  // These two addresses are rejected before any network or registry call, with the same message as
  // a refused login.
  for (const char* address : {"0.0.0.0", "255.255.255.255"}) {
    notifier.messages.clear();
    const std::size_t connectsBefore = registry.ConnectedMachines().size();
    EXPECT_EQ(Run(registry, address, CredentialMode::NullSession), ScanOutcome::LoginFailed)
        << address;
    EXPECT_EQ(notifier.messages, std::vector<std::string>{"Login Failed!"}) << address;
    EXPECT_TRUE(network.calls.empty()) << address;
    EXPECT_EQ(registry.ConnectedMachines().size(), connectsBefore) << address;
    EXPECT_TRUE(rows.empty());
  }
}

TEST_F(ScanRunTest, UnreachableRegistryShowsItsTextAndStillDisconnects) {
  // The connect failure's text comes from the message table, and the share connection is still
  // cancelled afterwards.
  registry.FailConnect(kErrorBadNetPath);
  EXPECT_EQ(Run(registry, "10.0.0.5", CredentialMode::NullSession),
            ScanOutcome::RegistryUnavailable);
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"The network path was not found."});
  ASSERT_EQ(network.calls.size(), 2u);
  EXPECT_EQ(network.calls[1].what, "cancel");
  EXPECT_TRUE(rows.empty());
}

TEST_F(ScanRunTest, IncompleteWalkShowsRowsThenSaysSo) {
  // Enumeration index 1 fails, so {A} is reported and {B} is not; the message starts with the
  // error text and says the result is incomplete.
  registry.FailEnum(kBhoPath, 1, kErrorAccessDenied);
  EXPECT_EQ(Run(registry, "127.0.0.1", CredentialMode::CurrentCredentials),
            ScanOutcome::Incomplete);
  EXPECT_EQ(rows, std::vector<std::string>{"{A}"});
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_EQ(notifier.messages[0].rfind("Access is denied.", 0), 0u);
  EXPECT_NE(notifier.messages[0].find("incomplete"), std::string::npos);
}

TEST_F(ScanRunTest, RaisedXmlErrorAbandonsTheScanCleanly) {
  // The XmlError ends the scan as Abandoned, with its code in the one message, the connection
  // cancelled and no registry handle left open.
  ThrowingRegistry throwing(registry);
  EXPECT_EQ(Run(throwing, "10.0.0.5", CredentialMode::NullSession), ScanOutcome::Abandoned);
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_NE(notifier.messages[0].find(FormatResultCode(kEOutOfMemory)), std::string::npos);
  EXPECT_TRUE(rows.empty());
  ASSERT_EQ(network.calls.size(), 2u);  // the connection is still cancelled
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

TEST(ScanRunRating, RiskCodesMapExactly) {
  struct Case {
    const char* risk;
    Rating rating;
  };
  // Only the exact uppercase codes L and O map to green and yellow; anything else, lowercase,
  // longer, empty or padded, is red, and RatingOf a record agrees with RatingForRisk.
  for (const Case& c : {Case{"L", Rating::Green}, Case{"O", Rating::Yellow}, Case{"X", Rating::Red},
                        Case{"l", Rating::Red}, Case{"o", Rating::Red}, Case{"TB", Rating::Red},
                        Case{"", Rating::Red}, Case{"L ", Rating::Red}}) {
    ObjectRecord record;
    record.risk = c.risk;
    EXPECT_EQ(RatingForRisk(c.risk), c.rating) << c.risk;
    EXPECT_EQ(RatingOf(record), c.rating) << c.risk;
  }
}

TEST(ShareConnectionNames, RemoteNameIsBuiltAndBounded) {
  std::string name;
  // The name is two backslashes, host, backslash, share: a 252-character host gives 2 + 252 + 1 +
  // 4 = 259 characters, which fits, while 253 gives 260 and is refused.
  ASSERT_TRUE(ShareConnection::BuildRemoteName("255.255.255.255", "ipc$", &name));
  EXPECT_EQ(name, "\\\\255.255.255.255\\ipc$");
  EXPECT_TRUE(ShareConnection::BuildRemoteName(std::string(252, 'm'), "ipc$", &name));
  EXPECT_FALSE(ShareConnection::BuildRemoteName(std::string(253, 'm'), "ipc$", &name));
}

}  // namespace
}  // namespace pw
