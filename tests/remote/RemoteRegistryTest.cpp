// Remote scans through the core against a real Samba server on a loopback address: the ipc$
// session under each credential mode, the winreg walk, and every way it can fail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "PacedRelay.h"
#include "SambaServer.h"
#include "TestSupport.h"
#include "ViewFixture.h"
#include "WalkComparison.h"
#include "WindowsShapedRegistry.h"
#include "platform/PlatformServices.h"
#include "platform/TextEncoding.h"
#include "platform/remote/RemoteRegistry.h"
#include "platform/remote/SmbConnectionTable.h"
#include "platform/remote/SmbSettings.h"
#include "scan/RemoteRegistryStart.h"
#include "scan/ScanRun.h"

namespace pw {
namespace {

using Clock = std::chrono::steady_clock;
using test::SambaOptions;
using test::SambaServer;

constexpr char kUser[] = "scanuser";
constexpr char kPassword[] = "Pw-4-scan";
constexpr char kBhoKey[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr char kKnownGreen[] = "{0055C089-8582-441B-A0BF-17B458C2A3A8}";
constexpr char kKnownYellow[] = "{000123B4-9B42-4900-B3F7-F4B073EFC214}";
constexpr char kUnknown[] = "{11111111-2222-3333-4444-555555555555}";

using test::RecordingNotifier;

struct ScanResult {
  ScanOutcome outcome;
  std::vector<ObjectRecord> rows;
  std::vector<std::string> messages;
  double seconds;
};

std::vector<std::string> Ids(const std::vector<ObjectRecord>& rows) {
  std::vector<std::string> ids;
  for (const ObjectRecord& row : rows) ids.push_back(row.id);
  return ids;
}

class RemoteScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = SambaServer::MissingReason(); !missing.empty()) {
      GTEST_SKIP() << "Samba is needed for these tests: " << missing;
    }
    MakeTable(SmbSettings{});
  }

  // The table the scans connect through from now on, made with these settings, and the remote
  // registry on it.
  void MakeTable(const SmbSettings& settings) {
    m_registry.reset();
    m_table = std::make_unique<SmbConnectionTable>(settings);
    m_registry = std::make_unique<RemoteRegistry>(*m_table);
  }

  // Starts a server with the test user and the given keys below the Browser Helper Objects key
  // (plus keys beside the path, which the walk must skip).
  void StartServer(const std::vector<std::string>& objects, SambaOptions options = {}) {
    std::string error;
    ASSERT_TRUE(m_server.AddUser(kUser, kPassword, &error)) << error;
    std::vector<std::string> lines = {
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Aardvark\\Microsoft]",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Explorer]",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced]",
        std::string("[") + "HKEY_LOCAL_MACHINE" + (kBhoKey + 4) + "]",
    };
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const std::string key = std::string("HKEY_LOCAL_MACHINE") + (kBhoKey + 4) + "\\" + objects[i];
      lines.push_back("[" + key + "]");
      if (i < 3) lines.push_back("[" + key + "\\Nested]");  // below an object: never visited
    }
    ASSERT_TRUE(m_server.ImportRegistry(lines, &error)) << error;
    ASSERT_TRUE(m_server.Start(options, &error)) << error;
    SmbSettings settings;
    settings.port = m_server.Port();
    MakeTable(settings);
  }

  // The test user's session on the server, and its registry's HKLM; 0 when either failed.
  RegKey ConnectHklm(ShareConnection& connection) {
    if (connection.Connect(m_server.Address(), kIpcShare, std::string_view(kUser),
                           std::string_view(kPassword), 0) != 1) {
      ADD_FAILURE() << "no session: " << connection.LastConnectResult();
      return 0;
    }
    RegKey hklm = 0;
    EXPECT_EQ(m_registry->ConnectRegistry(Utf8ToUtf16(m_server.Address()), &hklm), kErrorSuccess);
    return hklm;
  }

  ScanResult Scan(const std::string& address, CredentialMode mode, const std::string& user,
                  const std::string& password, RegistryService* registry = nullptr,
                  const ScanOptions& options = {}) {
    RecordingNotifier notifier;
    ObjectScanner scanner(registry != nullptr ? *registry : *m_registry, SystemMessages(),
                          notifier);
    scanner.SetOptions(options);
    EXPECT_TRUE(scanner.LoadDatabase());
    XmlNavigator results;
    results.SetDocument("");
    ShareConnection connection(*m_table);
    ScanResult result;
    Clock::time_point start = Clock::now();
    result.outcome = RunScan({scanner, connection, results, notifier}, address, mode, user,
                             password, [&](const ObjectRecord& r) { result.rows.push_back(r); });
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.messages = notifier.messages;
    return result;
  }

  // What Samba's own client lists for the Browser Helper Objects key, in its order.
  std::vector<std::string> ReferenceListing() {
    std::string output;
    EXPECT_TRUE(m_server.RunNet({"rpc", "registry", "enumerate", kBhoKey, "-S", m_server.Address(),
                                 "-I", m_server.Address(), "-p", std::to_string(m_server.Port()),
                                 "-U", std::string(kUser) + "%" + kPassword},
                                &output))
        << output;
    std::vector<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "Keyname   = ";
      if (line.rfind(prefix, 0) == 0) names.push_back(line.substr(prefix.size()));
    }
    return names;
  }

  SambaServer m_server;
  std::unique_ptr<SmbConnectionTable> m_table;
  std::unique_ptr<RegistryService> m_registry;
};

TEST_F(RemoteScanTest, AdminScanListsWhatSambasClientLists) {
  StartServer({kUnknown, kKnownGreen, kKnownYellow, "not-a-class-id"});
  for (const std::string& user : {std::string(kUser), std::string("TESTWG\\") + kUser}) {
    ScanResult scan = Scan(m_server.Address(), CredentialMode::AdminCredentials, user, kPassword);
    EXPECT_EQ(scan.outcome, ScanOutcome::Completed) << user;
    EXPECT_TRUE(scan.messages.empty()) << scan.messages.front();
    std::vector<std::string> reference = ReferenceListing();
    ASSERT_EQ(reference.size(), 4u);
    EXPECT_EQ(Ids(scan.rows), reference) << user;
    for (const ObjectRecord& row : scan.rows) {
      if (row.id == kKnownGreen) {
        EXPECT_EQ(row.risk, "L");
      } else if (row.id == kKnownYellow) {
        EXPECT_EQ(row.risk, "O");
      } else {
        EXPECT_FALSE(row.known) << row.id;
      }
    }
  }
  // Each scan cancelled its connection.
  RegKey root = 0;
  std::u16string machine(m_server.Address().begin(), m_server.Address().end());
  EXPECT_EQ(m_registry->ConnectRegistry(machine, &root), kPwNotConnected);
}

TEST_F(RemoteScanTest, AnonymousSessionWhereAllowed) {
  StartServer({kKnownGreen});
  // A null session, and the admin mode with two empty texts, which is the same call.
  for (CredentialMode mode : {CredentialMode::NullSession, CredentialMode::AdminCredentials}) {
    ScanResult scan = Scan(m_server.Address(), mode, "", "");
    EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
    EXPECT_EQ(Ids(scan.rows), std::vector<std::string>{kKnownGreen});
  }
}

TEST_F(RemoteScanTest, FailedLoginsEndWithLoginFailedAndLeaveNothing) {
  SambaOptions options;
  options.allowAnonymous = false;
  StartServer({kKnownGreen}, options);
  struct Case {
    const char* what;
    CredentialMode mode;
    std::string user, password;
    Result code;
  };
  const Case cases[] = {
      {"wrong password", CredentialMode::AdminCredentials, kUser, "wrong", kErrorLogonFailure},
      {"unknown user", CredentialMode::AdminCredentials, "nobody-here", kPassword,
       kErrorLogonFailure},
      {"anonymous refused", CredentialMode::NullSession, "", "", kErrorAccessDenied},
      {"empty admin fields are anonymous", CredentialMode::AdminCredentials, "", "",
       kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    ScanResult scan = Scan(m_server.Address(), c.mode, c.user, c.password);
    EXPECT_EQ(scan.outcome, ScanOutcome::LoginFailed) << c.what;
    EXPECT_EQ(scan.messages, std::vector<std::string>{kLoginFailedText}) << c.what;
    EXPECT_TRUE(scan.rows.empty()) << c.what;
    EXPECT_LT(scan.seconds, 5.0) << c.what;

    ModeCredentials credentials = CredentialsForMode(c.mode, c.user, c.password);
    ShareConnection connection(*m_table);
    EXPECT_EQ(connection.Connect(m_server.Address(), kIpcShare, credentials.userName,
                                 credentials.password, 0),
              0);
    EXPECT_EQ(connection.LastConnectResult(), c.code) << c.what;
    EXPECT_FALSE(SystemMessages().FormatMessageText(c.code).empty()) << c.what;
    // A failed connection is not in the table.
    EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 0);
  }
  // The right password still works against the same server.
  EXPECT_EQ(Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword).outcome,
            ScanOutcome::Completed);
}

// What the server insists on decides the dialect, signing and sealing; the scan lists the same
// either way, over one pipe round trip per RPC call.
TEST_F(RemoteScanTest, ServerSettingsDoNotChangeTheListing) {
  const char* const settings[] = {
      "server signing = mandatory",
      "server smb encrypt = required",
      "server min protocol = SMB3_11",
      "server max protocol = SMB2_02",
  };
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    SambaServer server;
    std::string error;
    ASSERT_TRUE(server.AddUser(kUser, kPassword, &error)) << error;
    ASSERT_TRUE(server.ImportRegistry(
        {std::string("[") + "HKEY_LOCAL_MACHINE" + (kBhoKey + 4) + "\\" + kKnownGreen + "]",
         std::string("[") + "HKEY_LOCAL_MACHINE" + (kBhoKey + 4) + "\\" + kUnknown + "]"},
        &error))
        << error;
    SambaOptions options;
    options.globalSettings = {setting};
    ASSERT_TRUE(server.Start(options, &error)) << error;
    MakeTable(SmbSettings{20000, server.Port()});
    ScanResult scan = Scan(server.Address(), CredentialMode::AdminCredentials, kUser, kPassword);
    const SessionFigures figures = m_table->Figures();  // of this scan alone
    EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
    EXPECT_TRUE(scan.messages.empty()) << scan.messages.front();
    std::vector<std::string> ids = Ids(scan.rows);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{kKnownGreen, kUnknown}));
    const std::uint64_t calls = figures.rpcCalls;
    EXPECT_GT(calls, 4u);
    // Negotiate, two session setups, the tree connection, the pipe's create and the logoff;
    // otherwise no call takes more than its one round trip.
    const std::uint64_t roundTrips = figures.roundTrips;
    EXPECT_GT(roundTrips, 6u);
    EXPECT_LE(roundTrips, calls + 6);
  }
}

// What each part of a scan costs in round trips (each one a WAN's latency) and in calls (each
// one a slow server's turn), login and logoff included, for a key of three objects.
TEST_F(RemoteScanTest, EachPartOfTheScanCostsAFewFlights) {
  StartServer({kKnownGreen, kKnownYellow, kUnknown});
  const struct {
    const char* what;
    bool wow64, classInfo, loadState;
    std::uint64_t mostRoundTrips, mostCalls;
  } cases[] = {
      {"the objects' names only", false, false, false, 10, 11},
      {"with the load state", false, false, true, 15, 36},
      {"the default scan", true, true, true, 15, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanOptions options;
    options.wow64View = c.wow64;
    options.classInfo = c.classInfo;
    options.loadState = c.loadState;
    const SessionFigures before = m_table->Figures();
    ScanResult scan = Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword,
                           nullptr, options);
    const SessionFigures after = m_table->Figures();
    EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
    EXPECT_EQ(scan.rows.size(), 3u);
    const std::uint64_t roundTrips = after.roundTrips - before.roundTrips;
    const std::uint64_t calls = after.rpcCalls - before.rpcCalls;
    std::printf("%-26s %3llu round trips %3llu calls\n", c.what,
                static_cast<unsigned long long>(roundTrips),
                static_cast<unsigned long long>(calls));
    EXPECT_LE(roundTrips, c.mostRoundTrips);
    EXPECT_LE(calls, c.mostCalls);
  }
}

TEST_F(RemoteScanTest, CurrentCredentialsWithoutTicketFailsWithoutFallingBack) {
  // No KDC here: the logged-on user's Kerberos ticket cannot exist. What can be checked is that
  // the mode asks for the ticket and does not quietly become an anonymous session, which this
  // server would accept.
  StartServer({kKnownGreen});
  const std::string cache = m_server.Directory() + "/no-such-ccache";
  setenv("KRB5CCNAME", ("FILE:" + cache).c_str(), 1);
  ScanResult scan =
      Scan(m_server.Address(), CredentialMode::CurrentCredentials, "ignored", "ignored");
  unsetenv("KRB5CCNAME");
  EXPECT_EQ(scan.outcome, ScanOutcome::LoginFailed);
  EXPECT_EQ(scan.messages, std::vector<std::string>{kLoginFailedText});
  EXPECT_LT(scan.seconds, 10.0);
}

TEST_F(RemoteScanTest, NothingListening) {
  SmbSettings settings;
  settings.timeoutMs = 3000;
  SmbConnectionTable table(settings);
  ShareConnection connection(table);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(connection.Connect("127.0.0.253", kIpcShare, std::string_view(kUser),
                               std::string_view(kPassword), 0),
            0);
  EXPECT_EQ(connection.LastConnectResult(), kErrorBadNetPath);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
}

TEST_F(RemoteScanTest, SilentServerTimesOut) {
  // A port that accepts connections and never answers.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  SmbSettings settings;
  settings.timeoutMs = 1000;
  settings.port = ntohs(address.sin_port);
  SmbConnectionTable table(settings);

  ShareConnection connection(table);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(connection.Connect("127.0.0.2", kIpcShare, std::string_view(kUser),
                               std::string_view(kPassword), 0),
            0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(connection.LastConnectResult(), kErrorTimeout);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 5.0);
  close(listener);
}

// The operation timeout measures silence: a server that answers each call of a flight well
// within it, but the whole flight in more, is waited for; one that falls silent within a flight
// still fails after one timeout. The pace is a relay's (see PacedRelay.h): 2 s of silence
// allowed, answers 0.7 s apart, the enumeration's flight of 16 calls taking over 10 s.
TEST_F(RemoteScanTest, ASlowButSteadyServerIsWaitedForAndASilentOneIsNot) {
  const std::vector<std::string> objects = {kKnownGreen, kKnownYellow, kUnknown,
                                            "{22222222-3333-4444-5555-666666666666}"};
  StartServer(objects);
  std::string expected;
  for (const std::string& name : ReferenceListing())
    expected += "native " + name + " name= module=\n";
  ASSERT_FALSE(expected.empty());
  constexpr auto kTimeout = std::chrono::milliseconds(2000);
  constexpr auto kGap = std::chrono::milliseconds(700);
  struct Case {
    const char* what;
    int silentAfter;
  };
  for (const Case& c : {Case{"steady", 0}, Case{"silent after three answers", 3}}) {
    test::PacedRelay relay("127.0.0.254", m_server.Address(), m_server.Port(),
                           {kGap, c.silentAfter});
    ASSERT_TRUE(relay.Ok()) << c.what;
    SmbSettings settings;
    settings.port = relay.Port();
    settings.timeoutMs = static_cast<int>(kTimeout.count());
    MakeTable(settings);
    ShareConnection connection(*m_table);
    ASSERT_EQ(connection.Connect("127.0.0.254", kIpcShare, std::string_view(kUser),
                                 std::string_view(kPassword), 0),
              1)
        << c.what;
    // The listing alone: its enumeration is one flight.
    const std::string listed = test::DescribeViews(*m_registry, SystemMessages(), "127.0.0.254",
                                                   {true, false, false, false});
    connection.Disconnect("127.0.0.254", kIpcShare, kConnectUpdateProfile, 1);
    if (c.silentAfter == 0) {
      EXPECT_EQ(listed, expected) << c.what;
      // A flight took several timeouts from its first answer to its last.
      EXPECT_GT((relay.LongestFlight() - 1) * kGap, 2 * kTimeout) << relay.LongestFlight();
    } else {
      // Nothing listed: the enumeration's flight is the walk's first step.
      EXPECT_EQ(listed, "walk " + FormatResultCode(kErrorTimeout)) << c.what;
      EXPECT_EQ(relay.LongestFlight(), c.silentAfter) << c.what;
    }
  }
}

TEST_F(RemoteScanTest, MissingPathKeyGivesAnEmptyList) {
  std::string error;
  ASSERT_TRUE(m_server.AddUser(kUser, kPassword, &error)) << error;
  ASSERT_TRUE(m_server.CreateKey("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", &error))
      << error;
  ASSERT_TRUE(m_server.Start({}, &error)) << error;
  MakeTable(SmbSettings{20000, m_server.Port()});
  ScanResult scan = Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword);
  EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
  EXPECT_TRUE(scan.rows.empty());
  EXPECT_TRUE(scan.messages.empty());
}

TEST_F(RemoteScanTest, KeyThatRefusesUs) {
  StartServer({kKnownGreen});
  std::string error;
  ASSERT_TRUE(m_server.SetKeySecurity(
      "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer",
      "O:BAG:SYD:(A;;RPWPCCDCLCRCWOWDSDSW;;;BA)(A;;RPWPCCDCLCRCWOWDSDSW;;;SY)", &error))
      << error;
  ScanResult scan = Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword);
  EXPECT_EQ(scan.outcome, ScanOutcome::Incomplete);
  EXPECT_TRUE(scan.rows.empty());
  ASSERT_EQ(scan.messages.size(), 1u);
  EXPECT_EQ(scan.messages[0].rfind("Access is denied.", 0), 0u) << scan.messages[0];
}

// The one-open scan gives what the level-by-level walk gives against Samba's winreg too, which
// resolves the whole path on the server.
TEST_F(RemoteScanTest, DirectOpenAgreesWithTheLevelWalk) {
  StartServer({kUnknown, kKnownGreen, kKnownYellow});
  std::string error;
  ASSERT_TRUE(m_server.CreateKey("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", &error))
      << error;
  ShareConnection connection(*m_table);
  ASSERT_EQ(connection.Connect(m_server.Address(), kIpcShare, std::string_view(kUser),
                               std::string_view(kPassword), 0),
            1);
  auto compare = [&](const std::string& what, std::size_t rows, const std::string& walk) {
    std::string viaOpen = test::DescribeScan(*m_registry, SystemMessages(), "", m_server.Address(),
                                             test::ScanMethod::kDirectOpen);
    EXPECT_EQ(viaOpen, test::DescribeScan(*m_registry, SystemMessages(), "", m_server.Address(),
                                          test::ScanMethod::kLevelWalk))
        << what;
    std::size_t found = 0;
    for (std::size_t at = viaOpen.find("\nrow "); at != std::string::npos;
         at = viaOpen.find("\nrow ", at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, rows) << what << "\n" << viaOpen;
    EXPECT_NE(viaOpen.find(", walk " + walk + "\n"), std::string::npos) << what << "\n" << viaOpen;
  };
  compare("objects", 3, "0x00000000");
  // A key of the path that refuses to be listed: both report it and list nothing.
  ASSERT_TRUE(m_server.SetKeySecurity(
      "HKLM\\SOFTWARE\\Microsoft\\Windows",
      "O:BAG:SYD:(A;;RPWPCCDCLCRCWOWDSDSW;;;BA)(A;;RPWPCCDCLCRCWOWDSDSW;;;SY)", &error))
      << error;
  compare("refused level", 0, "0x00000005");
  ASSERT_TRUE(m_server.SetKeySecurity("HKLM\\SOFTWARE\\Microsoft\\Windows",
                                      "O:BAG:SYD:(A;;0x000f003f;;;WD)", &error))
      << error;
  compare("access given back", 3, "0x00000000");
  std::string output;
  ASSERT_TRUE(m_server.RunNet({"registry", "deletekey_recursive",
                               "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer"},
                              &output))
      << output;
  compare("missing Explorer key", 0, "0x00000000");
  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);
}

// regedit text for a registry shape, each key once with its default value below it (the
// fixture lists a key only the first time); expandable strings as hex(2), as regedit writes them.
std::vector<std::string> RegeditLines(const test::RegistryShape& shape) {
  std::vector<std::string> keys = shape.keys;
  for (const test::DefaultValue& v : shape.values) {
    if (std::find(keys.begin(), keys.end(), v.key) == keys.end()) keys.push_back(v.key);
  }
  std::vector<std::string> lines;
  for (const std::string& key : keys) {
    lines.push_back("[HKEY_LOCAL_MACHINE\\" + key + "]");
    for (const test::DefaultValue& v : shape.values) {
      if (v.key != key) continue;
      lines.push_back("@=" + (v.type == kRegSz ? test::RegeditString(v.text)
                                               : test::RegeditExpandString(v.text)));
    }
  }
  return lines;
}

TEST_F(RemoteScanTest, BothViewsAndTheirClassesOverWinreg) {
  StartServer({});
  std::string error;
  ASSERT_TRUE(m_server.ImportRegistry(RegeditLines(test::BothViewsShape()), &error)) << error;
  ShareConnection connection(*m_table);
  ASSERT_EQ(connection.Connect(m_server.Address(), kIpcShare, std::string_view(kUser),
                               std::string_view(kPassword), 0),
            1);
  // Samba answers the Wow6432Node paths like any other keys.
  // The class reads alone (the load state's reads are counted in a test of their own), each scan
  // on a session of its own, so that no close of one rides a flight of the other.
  auto callsOfScan = [&](ScanOptions options, const std::string& rows) {
    const std::uint64_t before = m_table->Figures().rpcCalls;
    EXPECT_EQ(test::DescribeViews(*m_registry, SystemMessages(), m_server.Address(), options),
              rows);
    EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);
    EXPECT_EQ(connection.Connect(m_server.Address(), kIpcShare, std::string_view(kUser),
                                 std::string_view(kPassword), 0),
              1);
    return m_table->Figures().rpcCalls - before;
  };
  const std::uint64_t full = callsOfScan({true, true, true, false}, test::kBothViewsRows);
  const std::uint64_t lean = callsOfScan(
      {true, true, false, false},
      "native {1A} name= module=\nnative {2B} name= module=\nnative {3C} name= module=\n"
      "native {4D} name= module=\nwow64 {4D} name= module=\nwow64 {5E} name= module=\n");
  // Per object: open the class key, read its default value, open InprocServer32 below it, read
  // that (4); {3C} has a class key without InprocServer32 (3). The class keys' closes ride the
  // flight that reads the modules (6), the native view's InprocServer32 closes the 32-bit view's
  // first flight (3); the rest go with the pipe. No enumeration.
  EXPECT_EQ(full - lean, 5u * 4 + 3 + 6 + 3)
      << "calls: " << full << " with classes, " << lean << " without";
  // The lean scan: bind, connect (OpenHKLM), per view one open and one run of 8 enumerations
  // sent together (the objects, the end and past it). No close costs a call.
  EXPECT_EQ(lean, 1u + 1 + (1 + 8) + (1 + 8));
  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);

  // A target whose objects are all 32-bit.
  for (const char* key : {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer",
                          "HKLM\\SOFTWARE\\Wow6432Node\\Microsoft"}) {
    ASSERT_TRUE(m_server.RunNet({"registry", "deletekey_recursive", key}, &error)) << error;
  }
  ASSERT_TRUE(m_server.ImportRegistry(RegeditLines(test::Wow64OnlyShape()), &error)) << error;
  ASSERT_EQ(connection.Connect(m_server.Address(), kIpcShare, std::string_view(kUser),
                               std::string_view(kPassword), 0),
            1);
  EXPECT_EQ(test::DescribeViews(*m_registry, SystemMessages(), m_server.Address()),
            test::kWow64OnlyRows);
  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);
}

// The load state over winreg: the machine's Add-on List and a logged-on user's hive below
// HKEY_USERS (OpenUsers), with the user's name from its volatile environment.
TEST_F(RemoteScanTest, LoadStateOfTheMachineAndTheLoggedOnUsers) {
  constexpr char kDenied[] = "{0D1E9A4C-7F2B-4C55-9E61-3B8A2F4D6C10}";
  constexpr char kDisabled[] = "{5A3C1E2B-9D7F-4A60-8B21-C4E5F6A7B8C9}";
  StartServer({kDenied, kDisabled});
  const std::string user = "HKEY_USERS\\S-1-5-21-1-2-3-1001";
  std::string error;
  ASSERT_TRUE(m_server.ImportRegistry(
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Ext\\CLSID]",
       std::string("\"") + kDenied + "\"=\"0\"", "", "[" + user + "\\Volatile Environment]",
       "\"USERNAME\"=\"ann\"", "",
       "[" + user + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\" + kDisabled +
           "]",
       "\"Flags\"=dword:00000001", "\"Version\"=\"*\"", ""},
      &error))
      << error;
  ScanResult result = Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword);
  ASSERT_EQ(result.outcome, ScanOutcome::Completed) << ::testing::PrintToString(result.messages);
  ASSERT_EQ(result.rows.size(), 2u);
  for (const ObjectRecord& row : result.rows) {
    const bool denied = row.id == kDenied;
    EXPECT_EQ(std::string(VerdictTextOf(row.load)), denied ? "denied by policy" : "allowed")
        << row.id;
    ASSERT_EQ(row.load.users.size(), 1u) << row.id;
    EXPECT_EQ(row.load.users[0].sid, "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(row.load.users[0].name, "ann");
    EXPECT_EQ(UserStateText(row.load.users[0].state),
              std::string(denied ? "denied by policy" : "disabled by the user"));
    ASSERT_FALSE(row.load.reasons.empty());
    EXPECT_NE(row.load.reasons.back().find("not logged on"), std::string::npos);
  }
}

// Calls sent together (in one flight) answer each as the same call made alone: opens that work,
// miss, are refused or are refused before sending; values that fit, need a second ask (longer than
// one flight's answer may be), do not fit, are not text or are missing; and closes, twice or of
// what is no key.
TEST_F(RemoteScanTest, ABatchAnswersEachCallAsItWouldBeAnsweredAlone) {
  StartServer({});
  std::string error;
  const std::string base = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Batch\\";
  ASSERT_TRUE(m_server.ImportRegistry(
      {"[" + base + "Long]", "@=\"" + std::string(1500, 'L') + "\"", "[" + base + "Huge]",
       "@=\"" + std::string(9000, 'H') + "\"", "[" + base + "Number]", "@=dword:00000007",
       "[" + base + "Short]", "@=\"short\"", "\"Named\"=\"n\"", "[" + base + "Refused]"},
      &error))
      << error;
  ASSERT_TRUE(m_server.SetKeySecurity(
      "HKLM\\SOFTWARE\\Batch\\Refused",
      "O:BAG:SYD:(A;;RPWPCCDCLCRCWOWDSDSW;;;BA)(A;;RPWPCCDCLCRCWOWDSDSW;;;SY)", &error))
      << error;
  using Call = RegistryCall;
  auto describe = [](const Call& c) {
    std::string text = FormatResultCode(c.result);
    if (c.kind == Call::Kind::OpenKey) text += c.opened != 0 ? " opened" : " none";
    if (c.kind == Call::Kind::QueryValue) {
      text += " type " + std::to_string(c.value.type) + " size " + std::to_string(c.value.size) +
              " data " + std::to_string(c.value.data.size());
      std::string shown;
      if (RegistryValueText(c.value, &shown) && !shown.empty()) text += " " + shown.substr(0, 8);
    }
    return text;
  };
  ShareConnection connection(*m_table);
  const RegKey hklm = ConnectHklm(connection);
  ASSERT_NE(hklm, 0u);
  RegKey batch = 0;
  ASSERT_EQ(m_registry->OpenKey(hklm, "SOFTWARE\\Batch", 0, kKeyQueryValue, &batch), kErrorSuccess);
  auto opens = [&] {
    std::vector<Call> calls;
    for (const char* name : {"Long", "Huge", "Number", "Short", "Missing", "Refused"}) {
      calls.push_back(Call::Open(batch, name, 0, kKeyQueryValue));
    }
    calls.push_back(Call::Open(batch, std::string("nul\0inside", 10), 0, kKeyQueryValue));
    calls.push_back(Call::Open(batch, std::string(300, 'x'), 0, kKeyQueryValue));
    calls.push_back(Call::Open(0xBAD, "Short", 0, kKeyQueryValue));
    return calls;
  };
  auto queries = [&](const std::vector<Call>& opened) {
    std::vector<Call> calls;
    for (std::size_t i = 0; i < 4; ++i) {
      calls.push_back(Call::Query(opened[i].opened, "", kMaxClassValueBytes));
    }
    calls.push_back(Call::Query(opened[0].opened, "", 100));  // fits neither way
    calls.push_back(Call::Query(opened[3].opened, "Named", 64));
    calls.push_back(Call::Query(opened[3].opened, "Nothing", 64));
    calls.push_back(Call::Query(0xBAD, "", 64));
    return calls;
  };
  std::vector<Call> alone = opens(), together = opens();
  for (Call& call : alone) MakeCall(*m_registry, call);
  m_registry->CallMany(together);
  std::vector<Call> aloneQueries = queries(alone), togetherQueries = queries(together);
  for (Call& call : aloneQueries) MakeCall(*m_registry, call);
  m_registry->CallMany(togetherQueries);
  std::vector<Call> aloneCloses, togetherCloses;
  for (std::size_t i = 0; i < alone.size(); ++i) {
    aloneCloses.push_back(Call::Close(alone[i].opened));
    togetherCloses.push_back(Call::Close(together[i].opened));
  }
  aloneCloses.push_back(Call::Close(alone[0].opened));  // closed twice
  togetherCloses.push_back(Call::Close(together[0].opened));
  for (Call& call : aloneCloses) MakeCall(*m_registry, call);
  m_registry->CallMany(togetherCloses);
  std::string aloneText, togetherText;
  for (const auto* calls : {&alone, &aloneQueries, &aloneCloses}) {
    for (const Call& c : *calls) aloneText += describe(c) + "\n";
  }
  for (const auto* calls : {&together, &togetherQueries, &togetherCloses}) {
    for (const Call& c : *calls) togetherText += describe(c) + "\n";
  }
  EXPECT_EQ(togetherText, aloneText);
  // What the single calls give, so that agreeing on failures cannot pass.
  EXPECT_EQ(aloneText,
            "0x00000000 opened\n0x00000000 opened\n0x00000000 opened\n0x00000000 opened\n"
            "0x00000002 none\n0x00000005 none\n0x0000007B none\n0x0000007B none\n"
            "0x00000006 none\n"
            "0x00000000 type 1 size 3002 data 3002 LLLLLLLL\n"
            "0x000000EA type 1 size 18002 data 0\n"
            "0x00000000 type 4 size 4 data 4\n"
            "0x00000000 type 1 size 12 data 12 short\n"
            "0x000000EA type 1 size 3002 data 0\n"
            "0x00000000 type 1 size 4 data 4 n\n"
            "0x00000002 type 0 size 0 data 0\n"
            "0x00000006 type 0 size 0 data 0\n"
            "0x00000000\n0x00000000\n0x00000000\n0x00000000\n0x00000006\n0x00000006\n"
            "0x00000006\n0x00000006\n0x00000006\n0x00000006\n");
  EXPECT_EQ(m_registry->CloseKey(batch), kErrorSuccess);
  EXPECT_EQ(m_registry->CloseKey(hklm), kErrorSuccess);
  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);
}

// Closes ride the next flight and cost no call of their own; the few still waiting at the end
// go with the pipe. However many keys a scan opens and closes, the server never holds more than
// a handful of ours beyond those open.
TEST_F(RemoteScanTest, ClosesRideTheNextFlightAndNeverPileUp) {
  StartServer({kKnownGreen});
  ShareConnection connection(*m_table);
  const RegKey hklm = ConnectHklm(connection);
  ASSERT_NE(hklm, 0u);
  // Batches of opens, each followed by a batch closing them.
  const SessionFigures before = m_table->Figures();
  constexpr int kRounds = 30, kKeys = 50;
  static_assert(kKeys < RemoteRegistry::kMostWaitingCloses);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<RegistryCall> opens;
    for (int i = 0; i < kKeys; ++i) {
      opens.push_back(RegistryCall::Open(hklm, "SOFTWARE", 0, kKeyQueryValue));
    }
    m_registry->CallMany(opens);
    std::vector<RegistryCall> closes;
    for (const RegistryCall& open : opens) {
      ASSERT_EQ(open.result, kErrorSuccess);
      closes.push_back(RegistryCall::Close(open.opened));
    }
    m_registry->CallMany(closes);
    for (const RegistryCall& close : closes) EXPECT_EQ(close.result, kErrorSuccess);
  }
  const SessionFigures after = m_table->Figures();
  // Every close but the last round's was sent, with the next round's opens.
  EXPECT_EQ(after.rpcCalls - before.rpcCalls, std::uint64_t{2 * kRounds * kKeys - kKeys});
  EXPECT_EQ(after.roundTrips - before.roundTrips, std::uint64_t{kRounds});

  // Keys opened and closed one at a time, with no batch for the closes to ride: the closes go
  // in flights of their own before too many wait.
  constexpr int kSingles = 1000;
  for (int i = 0; i < kSingles; ++i) {
    RegKey key = 0;
    ASSERT_EQ(m_registry->OpenKey(hklm, "SOFTWARE", 0, kKeyQueryValue, &key), kErrorSuccess);
    ASSERT_EQ(m_registry->CloseKey(key), kErrorSuccess);
  }
  const SessionFigures singles = m_table->Figures();
  const std::uint64_t closesSent = singles.rpcCalls - after.rpcCalls - kSingles;
  constexpr std::uint64_t kFewWaiting = 100;
  EXPECT_GE(closesSent + kFewWaiting, std::uint64_t{kSingles + kKeys});
  EXPECT_LE(singles.roundTrips - after.roundTrips,
            std::uint64_t{kSingles + kSingles / RemoteRegistry::kMostWaitingCloses + 1});
  EXPECT_EQ(m_registry->CloseKey(hklm), kErrorSuccess);
  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);
}

// A key whose subkeys were counted is listed in one flight of exactly as many EnumKeys and the
// one past them; a key that grew after it was counted is still listed whole.
TEST_F(RemoteScanTest, ACountedKeyIsListedInOneExactFlight) {
  StartServer({kKnownGreen, kKnownYellow, kUnknown});
  ShareConnection connection(*m_table);
  const RegKey hklm = ConnectHklm(connection);
  ASSERT_NE(hklm, 0u);
  for (bool grows : {false, true}) {
    SCOPED_TRACE(grows ? "grown after the count" : "as counted");
    std::vector<RegistryCall> open{
        RegistryCall::Open(hklm, kBhoKey + 5, 0, kKeyEnumerateSubKeys | kKeyQueryValue)};
    m_registry->CallMany(open);
    ASSERT_EQ(open[0].result, kErrorSuccess);
    std::vector<RegistryCall> count{RegistryCall::QueryInfo(open[0].opened)};
    m_registry->CallMany(count);
    ASSERT_EQ(count[0].result, kErrorSuccess);
    EXPECT_EQ(count[0].subKeys, 3u);
    if (grows) {
      std::string error;
      ASSERT_TRUE(m_server.CreateKey(std::string(kBhoKey) + "\\" + kKnownGreen + "-new", &error))
          << error;
    }
    const SessionFigures before = m_table->Figures();
    std::vector<std::string> names, more;
    for (Result r = kErrorSuccess; r == kErrorSuccess;) {
      r = m_registry->EnumKeys(open[0].opened, static_cast<std::uint32_t>(names.size()), 64, &more);
      names.insert(names.end(), more.begin(), more.end());
      if (r != kErrorSuccess) {
        EXPECT_EQ(r, kErrorNoMoreItems);
      }
      if (more.empty()) break;
    }
    const SessionFigures after = m_table->Figures();
    EXPECT_EQ(names.size(), grows ? 4u : 3u);
    if (!grows) {
      EXPECT_EQ(after.rpcCalls - before.rpcCalls, 4u);
      EXPECT_EQ(after.roundTrips - before.roundTrips, 1u);
    }
    EXPECT_EQ(m_registry->CloseKey(open[0].opened), kErrorSuccess);
  }
  EXPECT_EQ(m_registry->CloseKey(hklm), kErrorSuccess);
  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);
}

TEST_F(RemoteScanTest, TwoThousandObjectsInEnumerationOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012X}",
                  0x9E3779B9u * static_cast<unsigned>(i), i);
    ids.push_back(id);
  }
  // Samba's import rewrites the parent's subkey list per key, so seeding takes most of this
  // test's time.
  StartServer(ids);
  ScanResult scan = Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword);
  EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
  std::vector<std::string> reference = ReferenceListing();
  ASSERT_EQ(reference.size(), 2000u);
  EXPECT_EQ(Ids(scan.rows), reference);
}

// Subkeys of a key as Samba's tool reads them from the server's registry file, in its order.
std::vector<std::string> LocalSubkeys(SambaServer& server, const std::string& path) {
  std::string output;
  EXPECT_TRUE(server.RunNet({"registry", "enumerate", path}, &output)) << output;
  std::vector<std::string> names;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "Keyname   = ";
    if (line.rfind(prefix, 0) == 0) names.push_back(line.substr(prefix.size()));
  }
  return names;
}

std::string LocalValue(SambaServer& server, const std::string& path) {
  std::string output;
  server.RunNet({"registry", "getvalue", path, ""}, &output);
  return output;
}

TEST_F(RemoteScanTest, WindowsShapedRegistryHasItsShapeAndIsReusedFromTheCache) {
  const test::WindowsShapedRegistry& shape = test::WindowsShapedRegistryText();
  EXPECT_EQ(shape.besideWindows, 270);
  EXPECT_EQ(shape.beforeExplorer, 25);
  EXPECT_EQ(shape.beforeBho, 10);
  EXPECT_EQ(shape.nativeObjects.size(), 44u);
  EXPECT_EQ(shape.wow64Objects.size(), 12u);

  char folder[] = "/tmp/pw-samba-cache-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("PW_SAMBA_CACHE", folder, 1);
  std::string error;
  ASSERT_TRUE(m_server.ImportRegistry(shape.lines, &error)) << error;
  // A second server gets the same registry from the cache the first one filled.
  SambaServer second;
  ASSERT_TRUE(second.ImportRegistry(shape.lines, &error)) << error;
  unsetenv("PW_SAMBA_CACHE");
  std::size_t cacheFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    cacheFiles += entry.path().filename().string().rfind("registry-", 0) == 0 ? 1 : 0;
  }
  std::filesystem::remove_all(folder);
  EXPECT_EQ(cacheFiles, 2u);  // the registry and its text

  const std::string ms = "HKLM\\SOFTWARE\\Microsoft";
  const std::string path = ms + "\\Windows\\CurrentVersion\\Explorer";
  for (SambaServer* server : {&m_server, &second}) {
    std::vector<std::string> software = LocalSubkeys(*server, "HKLM\\SOFTWARE");
    EXPECT_EQ(std::find(software.begin(), software.end(), "Microsoft") - software.begin(),
              shape.beforeMicrosoft);
    std::vector<std::string> microsoft = LocalSubkeys(*server, ms);
    EXPECT_EQ(static_cast<int>(microsoft.size()), shape.besideWindows + 1);
    EXPECT_EQ(std::find(microsoft.begin(), microsoft.end(), "Windows") - microsoft.begin(),
              shape.beforeWindows);
    std::vector<std::string> current = LocalSubkeys(*server, ms + "\\Windows\\CurrentVersion");
    EXPECT_EQ(std::find(current.begin(), current.end(), "Explorer") - current.begin(), 25);
    std::vector<std::string> explorer = LocalSubkeys(*server, path);
    EXPECT_EQ(
        std::find(explorer.begin(), explorer.end(), "Browser Helper Objects") - explorer.begin(),
        10);
    EXPECT_EQ(LocalSubkeys(*server, path + "\\Browser Helper Objects"), shape.nativeObjects);
    EXPECT_EQ(LocalSubkeys(*server,
                           "HKLM\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\"
                           "CurrentVersion\\Explorer\\Browser Helper Objects"),
              shape.wow64Objects);
  }
  // Class keys: the first of each kind (a name and a plain module, an expandable module, no
  // name, no InprocServer32) in each view.
  std::set<std::string> seen;
  for (const test::ShapedClass& c : shape.classes) {
    const std::string kind =
        std::string(c.path.find("Wow6432Node") != std::string::npos ? "32:" : "64:") +
        (c.name.empty() ? "noname" : "name") + "," +
        (c.module.empty() ? "nomodule"
         : c.expandable   ? "expand"
                          : "plain");
    if (!seen.insert(kind).second) continue;
    const std::string key = "HKLM\\" + c.path;
    const std::string name = LocalValue(m_server, key);
    const std::string module = LocalValue(m_server, key + "\\InprocServer32");
    if (c.name.empty()) {
      EXPECT_EQ(name.find("Value "), std::string::npos) << key << name;
    } else {
      EXPECT_NE(name.find("Value      = \"" + c.name + "\""), std::string::npos) << key << name;
    }
    if (c.module.empty()) {
      EXPECT_EQ(module.find("Value "), std::string::npos) << key << module;
    } else {
      EXPECT_NE(module.find("Value      = \"" + c.module + "\""), std::string::npos) << module;
      EXPECT_NE(module.find(c.expandable ? "REG_EXPAND_SZ" : "Type       = REG_SZ"),
                std::string::npos)
          << module;
    }
  }
  for (const char* kind : {"64:name,plain", "64:name,expand", "64:noname,plain", "64:name,nomodule",
                           "32:name,plain", "32:name,expand"}) {
    EXPECT_EQ(seen.count(kind), 1u) << kind;
  }
  std::size_t wow64Classes = std::count_if(
      shape.classes.begin(), shape.classes.end(),
      [](const test::ShapedClass& c) { return c.path.find("Wow6432Node") != std::string::npos; });
  EXPECT_GT(wow64Classes, 0u);
  EXPECT_LT(wow64Classes, shape.classes.size());

  // Over the network: our scan lists the native objects as Samba's client does, then the
  // 32-bit view's, each with the class the registry holds for it in its view.
  ASSERT_TRUE(m_server.AddUser(kUser, kPassword, &error)) << error;
  ASSERT_TRUE(m_server.Start({}, &error)) << error;
  MakeTable(SmbSettings{20000, m_server.Port()});
  ScanResult scan = Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword);
  EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
  std::vector<std::string> expected = shape.nativeObjects;
  expected.insert(expected.end(), shape.wow64Objects.begin(), shape.wow64Objects.end());
  ASSERT_EQ(Ids(scan.rows), expected);
  std::vector<std::string> native = Ids(scan.rows);
  native.resize(shape.nativeObjects.size());
  EXPECT_EQ(native, ReferenceListing());
  for (const ObjectRecord& row : scan.rows) {
    const std::string classKey = std::string(row.wow64 ? "SOFTWARE\\Wow6432Node" : "SOFTWARE") +
                                 "\\Classes\\CLSID\\" + row.id;
    auto c = std::find_if(shape.classes.begin(), shape.classes.end(),
                          [&](const test::ShapedClass& k) { return k.path == classKey; });
    EXPECT_EQ(row.registeredName, c == shape.classes.end() ? "" : c->name) << classKey;
    EXPECT_EQ(row.module, c == shape.classes.end() ? "" : c->module) << classKey;
  }
}

TEST_F(RemoteScanTest, NonAsciiNamesArriveAsUtf8) {
  const std::vector<std::string> names = {
      "{Caf\xC3\xA9-\xC3\x9C\x62\x65r}",  // Latin-1 range
      "\xE5\x90\x8D\xE5\x89\x8D-Objekt",  // CJK
      "smile-\xF0\x9F\x98\x80",           // outside the BMP: a surrogate pair on the wire
  };
  StartServer({});
  // Samba's import reads its file in the DOS code page; createkey takes UTF-8 arguments.
  for (const std::string& name : names) {
    std::string error;
    ASSERT_TRUE(m_server.CreateKey(std::string(kBhoKey) + "\\" + name, &error)) << error;
  }
  ScanResult scan = Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword);
  EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
  EXPECT_EQ(Ids(scan.rows), ReferenceListing());
  std::vector<std::string> sortedIds = Ids(scan.rows), sortedNames = names;
  std::sort(sortedIds.begin(), sortedIds.end());
  std::sort(sortedNames.begin(), sortedNames.end());
  EXPECT_EQ(sortedIds, sortedNames);
}

TEST_F(RemoteScanTest, NoRegistryServiceShowsItsMessage) {
  SambaOptions options;
  options.registryService = false;
  StartServer({kKnownGreen}, options);
  ScanResult scan = Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword);
  // The login worked; the registry connection did not, and its own text says why.
  EXPECT_EQ(scan.outcome, ScanOutcome::RegistryUnavailable);
  // The command line's message: the fact, then what to do about it.
  EXPECT_EQ(scan.messages, std::vector<std::string>{RemoteRegistryConnectMessage(
                               SystemMessages(), kPwRemoteRegistryUnavailable)});
  EXPECT_TRUE(scan.rows.empty());
}

// Passes every call through, and kills the server just before the enumeration of the Browser
// Helper Objects key reaches a given index.
class KillingRegistry final : public RegistryService {
 public:
  KillingRegistry(RegistryService& inner, SambaServer& server, std::uint32_t killAt)
      : m_inner(inner), m_server(server), m_killAt(killAt) {}
  Result ConnectRegistry(const std::u16string& m, RegKey* k) override {
    return m_inner.ConnectRegistry(m, k);
  }
  Result EnumKey(RegKey k, std::uint32_t index, std::string* name) override {
    if (k == m_bhoKey && index == m_killAt) m_server.Kill();
    Result r = m_inner.EnumKey(k, index, name);
    if (k == m_bhoKey) lastResult = r;
    return r;
  }
  Result OpenKey(RegKey k, const std::string& s, std::uint32_t o, std::uint32_t a,
                 RegKey* r) override {
    Result result = m_inner.OpenKey(k, s, o, a, r);
    const std::string last = "\\Browser Helper Objects";
    if (result == kErrorSuccess && s.size() >= last.size() &&
        s.compare(s.size() - last.size(), last.size(), last) == 0) {
      m_bhoKey = *r;
    }
    return result;
  }
  Result QueryValue(RegKey k, const std::string& n, std::size_t m, RegValue* v) override {
    return m_inner.QueryValue(k, n, m, v);
  }
  Result CloseKey(RegKey k) override { return m_inner.CloseKey(k); }
  Result lastResult = kErrorSuccess;

 private:
  RegistryService& m_inner;
  SambaServer& m_server;
  std::uint32_t m_killAt;
  RegKey m_bhoKey = 0;
};

TEST_F(RemoteScanTest, ServerKilledMidWalkKeepsWhatWasRead) {
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) ids.push_back("{KILL-" + std::to_string(100 + i) + "}");
  StartServer(ids);
  std::vector<std::string> reference = ReferenceListing();
  ASSERT_EQ(reference.size(), 30u);
  KillingRegistry killing(*m_registry, m_server, 12);
  ScanResult scan =
      Scan(m_server.Address(), CredentialMode::AdminCredentials, kUser, kPassword, &killing);
  EXPECT_EQ(scan.outcome, ScanOutcome::Incomplete);
  // Names that came in before the server died are listed (the enumeration fetches a run of
  // indexes ahead), then the listing stops.
  std::vector<std::string> rows = Ids(scan.rows);
  EXPECT_GE(rows.size(), 12u);
  EXPECT_LT(rows.size(), reference.size());
  EXPECT_EQ(rows, std::vector<std::string>(reference.begin(), reference.begin() + rows.size()));
  EXPECT_NE(killing.lastResult, kErrorSuccess);
  EXPECT_NE(killing.lastResult, kErrorNoMoreItems);
  ASSERT_EQ(scan.messages.size(), 1u);
  EXPECT_NE(scan.messages[0].find("could not be read"), std::string::npos);
  EXPECT_LT(scan.seconds, 10.0) << "the dead server must not cost the full timeout";
}

TEST_F(RemoteScanTest, ParallelScansOfTwoMachines) {
  SambaOptions options;
  options.addressCount = 2;
  StartServer({kKnownGreen, kUnknown}, options);
  std::vector<std::string> reference = ReferenceListing();
  auto scanOne = [&](const std::string& address) {
    return Scan(address, CredentialMode::AdminCredentials, kUser, kPassword);
  };
  for (int round = 0; round < 3; ++round) {
    auto a = std::async(std::launch::async, scanOne, m_server.Addresses()[0]);
    auto b = std::async(std::launch::async, scanOne, m_server.Addresses()[1]);
    for (ScanResult scan : {a.get(), b.get()}) {
      EXPECT_EQ(scan.outcome, ScanOutcome::Completed);
      EXPECT_EQ(Ids(scan.rows), reference);
    }
  }
}

TEST_F(RemoteScanTest, HandlesOutliveTheirConnectionSafely) {
  StartServer({kKnownGreen});
  std::u16string machine(m_server.Address().begin(), m_server.Address().end());
  ShareConnection connection(*m_table);
  ASSERT_EQ(connection.Connect(m_server.Address(), kIpcShare, std::string_view(kUser),
                               std::string_view(kPassword), 0),
            1);
  // A second connection with the same identity shares the session; another identity conflicts.
  EXPECT_EQ(connection.Connect(m_server.Address(), kIpcShare, std::string_view(kUser),
                               std::string_view(kPassword), 0),
            1);
  EXPECT_EQ(connection.Connect(m_server.Address(), kIpcShare, std::string_view(""),
                               std::string_view(""), 0),
            0);
  EXPECT_EQ(connection.LastConnectResult(), kErrorSessionCredentialConflict);

  RegKey root = 0, software = 0;
  ASSERT_EQ(m_registry->ConnectRegistry(machine, &root), kErrorSuccess);
  ASSERT_EQ(m_registry->OpenKey(root, "SOFTWARE", 0, kKeyEnumerateSubKeys, &software),
            kErrorSuccess);
  std::string name;
  EXPECT_EQ(m_registry->EnumKey(software, 0, &name), kErrorSuccess);
  EXPECT_EQ(m_registry->EnumKey(software, 1000, &name), kErrorNoMoreItems);
  EXPECT_EQ(m_registry->OpenKey(root, "NoSuchKey", 0, kKeyEnumerateSubKeys, &software),
            kErrorFileNotFound);

  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);
  EXPECT_EQ(m_registry->EnumKey(software, 0, &name), kErrorSuccess) << "still one use left";
  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 1);
  // The session is gone: the handles fail cleanly, and closing them still forgets them.
  EXPECT_NE(m_registry->EnumKey(software, 0, &name), kErrorSuccess);
  EXPECT_NE(m_registry->CloseKey(software), kErrorSuccess);
  EXPECT_EQ(m_registry->CloseKey(software), kErrorInvalidHandle);
  EXPECT_NE(m_registry->CloseKey(root), kErrorSuccess);
  EXPECT_EQ(m_registry->ConnectRegistry(machine, &root), kPwNotConnected);
  EXPECT_EQ(connection.Disconnect(m_server.Address(), kIpcShare, kConnectUpdateProfile, 1), 0);
}

TEST(RemoteNames, OutsideTextCannotChangeWhereWeConnect) {
  struct Case {
    const char* remoteName;
    bool ok;
  };
  const Case cases[] = {
      {"\\\\192.168.1.20\\ipc$", true},
      {"\\\\fileserver.example\\IPC$", true},
      {"\\\\\\ipc$", false},
      {"\\\\host", false},
      {"//host/ipc$", false},
      {"\\\\user:pw@host\\ipc$", false},
      {"\\\\host/other\\ipc$", false},
      {"\\\\host?x=1\\ipc$", false},
      {"\\\\host name\\ipc$", false},
      {"\\\\-option\\ipc$", false},
      // The command line's rule: NetBIOS names may hold '_'; addresses that name no computer
      // are refused here too.
      {"\\\\file_server\\ipc$", true},
      {"\\\\0.0.0.0\\ipc$", false},
      {"\\\\255.255.255.255\\ipc$", false},
      {"\\\\1.2.3.04\\ipc$", false},
      {"\\\\host.-x\\ipc$", false},
  };
  for (const Case& c : cases) {
    std::string machine, share;
    EXPECT_EQ(SmbConnectionTable::ParseRemoteName(c.remoteName, &machine, &share), c.ok)
        << c.remoteName;
  }
  // Refused before any network traffic.
  SmbConnectionTable table;
  EXPECT_EQ(
      table.AddConnection("\\\\user@host\\ipc$", std::string_view(""), std::string_view(""), 0),
      kErrorBadNetPath);
  EXPECT_EQ(table.AddConnection("\\\\127.0.0.2\\C$", std::string_view(""), std::string_view(""), 0),
            kErrorBadNetName);
}

TEST(RemoteRegistryWithoutSession, ReportsNotConnected) {
  SmbConnectionTable table;
  std::unique_ptr<RegistryService> registry = std::make_unique<RemoteRegistry>(table);
  RegKey root = 0;
  EXPECT_EQ(registry->ConnectRegistry(u"127.0.0.9", &root), kPwNotConnected);
  EXPECT_EQ(registry->ConnectRegistry(u"", &root), kErrorInvalidName);
  EXPECT_EQ(registry->ConnectRegistry(u"h\u00f6st", &root), kErrorInvalidName);
  std::string name;
  EXPECT_EQ(registry->EnumKey(12345, 0, &name), kErrorInvalidHandle);
  EXPECT_EQ(registry->CloseKey(12345), kErrorInvalidHandle);
  EXPECT_FALSE(SystemMessages().FormatMessageText(kPwNotConnected).empty());
}

}  // namespace
}  // namespace pw
