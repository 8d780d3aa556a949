// "Current credentials" scans with a real KDC: a Samba Active Directory domain controller on
// loopback addresses, provisioned once for the whole program, and the user's ticket got with
// kinit into a ticket cache of the test's own (KRB5CCNAME, KRB5_CONFIG).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "SambaServer.h"
#include "TestSupport.h"
#include "platform/PlatformServices.h"
#include "platform/TextEncoding.h"
#include "platform/remote/RemoteRegistry.h"
#include "platform/remote/SmbConnectionTable.h"
#include "platform/remote/SmbSettings.h"
#include "platform/smb2/Smb2Client.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

using Clock = std::chrono::steady_clock;
using test::SambaOptions;
using test::SambaServer;

constexpr char kUser[] = "scanuser";
constexpr char kPassword[] = "Pw-4-scan!";
constexpr char kBhoKey[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr char kKnownGreen[] = "{0055C089-8582-441B-A0BF-17B458C2A3A8}";
constexpr char kUnknown[] = "{11111111-2222-3333-4444-555555555555}";

using test::RecordingNotifier;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name); old != nullptr) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old.empty()) {
      unsetenv(m_name);
    } else {
      setenv(m_name, m_old.c_str(), 1);
    }
  }

 private:
  const char* m_name;
  std::string m_old;
};

class KerberosScanTest : public ::testing::Test {
 protected:
  // Provisioning a domain takes seconds: one domain controller serves every test. Its first
  // address has a service principal (cifs/<address>), the second has none.
  static void SetUpTestSuite() {
    if (std::string missing = SambaServer::MissingDomainReason(); !missing.empty()) {
      s_skip = "a Samba domain controller is needed for these tests: " + missing;
      return;
    }
    s_server = std::make_unique<SambaServer>();
    std::string& error = s_error;
    const std::string bho = std::string("HKEY_LOCAL_MACHINE") + (kBhoKey + 4);
    if (!s_server->ImportRegistry(
            {"[" + bho + "\\" + kKnownGreen + "]", "[" + bho + "\\" + kUnknown + "]"}, &error)) {
      return;
    }
    SambaOptions options;
    options.domainController = true;
    options.addressCount = 2;
    // Sessions that can be encrypted are: 3.1.1 with a 256-bit cipher, whose keys come from the
    // ticket's whole 32-byte key, 3.0 with the 128-bit one, from its first 16 bytes.
    options.globalSettings = {"server smb encrypt = desired",
                              "server smb3 encryption algorithms = AES-256-GCM, AES-128-CCM"};
    if (!s_server->Start(options, &error) || !s_server->AddUser(kUser, kPassword, &error) ||
        !s_server->AddServicePrincipal("cifs/" + s_server->Addresses()[0], &error)) {
      return;
    }
    s_cache = "FILE:" + s_server->Directory() + "/ccache";
    if (!s_server->GetTicket(kUser, kPassword, s_cache, &error)) return;
    setenv("KRB5_CONFIG", s_server->Krb5Config().c_str(), 1);
    setenv("KRB5CCNAME", s_cache.c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("KRB5_CONFIG");
    unsetenv("KRB5CCNAME");
    s_server.reset();
  }

  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    ASSERT_TRUE(s_error.empty()) << s_error;
  }

  // The server's port and a timeout of a few seconds.
  static SmbSettings ServerSettings(int timeoutMs = 5000) {
    SmbSettings settings;
    settings.port = s_server->Port();
    settings.timeoutMs = timeoutMs;
    return settings;
  }

  static const std::string& Named() { return s_server->Addresses()[0]; }
  static const std::string& Unnamed() { return s_server->Addresses()[1]; }

  // A connection to IPC$ with the logged-on user's ticket: its result code and duration.
  static std::pair<Result, double> ConnectCurrent(const std::string& machine,
                                                  const SmbSettings& settings = ServerSettings()) {
    SmbConnectionTable table(settings);
    ShareConnection connection(table);
    const Clock::time_point start = Clock::now();
    connection.Connect(machine, kIpcShare, std::nullopt, std::nullopt, 0);
    return {connection.LastConnectResult(),
            std::chrono::duration<double>(Clock::now() - start).count()};
  }

  static inline std::unique_ptr<SambaServer> s_server;
  static inline std::string s_skip, s_error, s_cache;
};

TEST_F(KerberosScanTest, CurrentCredentialsScanListsTheObjects) {
  SmbConnectionTable table(ServerSettings());
  RemoteRegistry registry(table);
  RecordingNotifier notifier;
  ObjectScanner scanner(registry, SystemMessages(), notifier);
  ASSERT_TRUE(scanner.LoadDatabase());
  XmlNavigator results;
  results.SetDocument("");
  ShareConnection connection(table);
  std::vector<std::string> ids;
  const ScanOutcome outcome =
      RunScan({scanner, connection, results, notifier}, Named(), CredentialMode::CurrentCredentials,
              "", "", [&](const ObjectRecord& row) { ids.push_back(row.id); });
  EXPECT_EQ(outcome, ScanOutcome::Completed);
  EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{kKnownGreen, kUnknown}));
}

TEST_F(KerberosScanTest, EveryDialectSignsOrSealsWithTheTicketsKey) {
  // The domain controller requires signing and encrypts where it can: every answer after the
  // login is checked with keys derived from the Kerberos session key, so a wrong key fails the
  // tree connect.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {smb2::kSmb202, 0},
      {smb2::kSmb210, 0},
      {smb2::kSmb300, smb2::kCipherAes128Ccm},
      {smb2::kSmb302, smb2::kCipherAes128Ccm},
      {smb2::kSmb311, smb2::kCipherAes256Gcm},
  };
  for (auto [dialect, cipher] : cases) {
    smb2::ClientSettings settings;
    settings.address = Named();
    settings.port = s_server->Port();
    settings.timeout = std::chrono::seconds(5);
    settings.connection.server = Utf8ToUtf16(Named());
    settings.connection.kerberos = true;
    settings.connection.pipe = u"winreg";
    settings.connection.dialects = {dialect};
    smb2::Smb2Client client;
    ASSERT_EQ(client.Connect(settings, smb2::MakeIdentity(u"", u"", nullptr)), kErrorSuccess)
        << std::hex << dialect;
    EXPECT_EQ(client.Connection()->Dialect(), dialect);
    EXPECT_TRUE(client.Connection()->Signing()) << std::hex << dialect;
    EXPECT_EQ(client.Connection()->Encryption(), cipher) << std::hex << dialect;
    EXPECT_EQ(client.Disconnect(), kErrorSuccess) << std::hex << dialect;
  }
}

TEST_F(KerberosScanTest, RefusedLogons) {
  // A ticket-granting ticket alone: the service ticket must come from the KDC.
  const std::string tgtOnly = "FILE:" + s_server->Directory() + "/tgt-only";
  std::string error;
  ASSERT_TRUE(s_server->GetTicket(kUser, kPassword, tgtOnly, &error)) << error;
  struct Case {
    const char* what;
    std::string cache;
    std::string config;
    std::string machine;
    Result expected;
  };
  const Case cases[] = {
      {"no ticket", "FILE:" + s_server->Directory() + "/no-such-ccache", s_server->Krb5Config(),
       Named(), kErrorLogonFailure},
      {"no principal for the name", s_cache, s_server->Krb5Config(), Unnamed(),
       kErrorWrongTargetName},
      {"no KDC answers", tgtOnly, s_server->Krb5Config(Named() + ":1"), Named(),
       kErrorNoLogonServers},
  };
  for (const Case& c : cases) {
    ScopedEnv cache("KRB5CCNAME", c.cache);
    ScopedEnv config("KRB5_CONFIG", c.config);
    auto [result, seconds] = ConnectCurrent(c.machine);
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_LT(seconds, 5.0) << c.what;
  }
}

TEST_F(KerberosScanTest, ASilentKdcEndsTheLogonAtTheTimeout) {
  // A KDC that takes requests over UDP and TCP (connections accepted by the kernel) and never
  // answers. Left to itself, MIT krb5 tries it again and again for half a minute.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.250", &address.sin_addr);
  const int stream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(stream, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(stream, 8), 0);
  socklen_t length = sizeof address;
  getsockname(stream, reinterpret_cast<sockaddr*>(&address), &length);
  const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(datagram, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string kdc = "127.0.0.250:" + std::to_string(ntohs(address.sin_port));

  // A ticket-granting ticket alone, so that the service ticket must come from the KDC.
  const std::string cache = "FILE:" + s_server->Directory() + "/tgt-for-silent-kdc";
  std::string error;
  ASSERT_TRUE(s_server->GetTicket(kUser, kPassword, cache, &error)) << error;
  {
    ScopedEnv useCache("KRB5CCNAME", cache);
    ScopedEnv config("KRB5_CONFIG", s_server->Krb5Config(kdc));
    auto [result, seconds] = ConnectCurrent(Named(), ServerSettings(2000));
    EXPECT_EQ(result, kErrorTimeout);
    // The timeout, not krb5's own retries (a margin for a loaded machine).
    EXPECT_LT(seconds, 12.0);
  }
  close(stream);
  close(datagram);
}

TEST_F(KerberosScanTest, TheCommandLineScansWithTheTicket) {
  // Both targets in one run of the program (scanned in threads of its own), which takes the
  // ticket cache from its environment. The arguments are addresses and digits: no quoting.
  const std::string command = std::string(PW_CLI_PROGRAM) + " --port " +
                              std::to_string(s_server->Port()) + " -f tsv " + Named() + " " +
                              Unnamed() + " 2>&1";
  const std::string output = test::CommandOutput(command);
  EXPECT_NE(output.find(Named() + "\t"), std::string::npos) << output;
  EXPECT_NE(output.find(kKnownGreen), std::string::npos) << output;
  EXPECT_NE(output.find(kUnknown), std::string::npos) << output;
  EXPECT_NE(output.find("Login Failed! (The target account name is incorrect.)"), std::string::npos)
      << output;
}

}  // namespace
}  // namespace pw
