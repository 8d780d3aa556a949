// The command against a real Samba server on loopback addresses (never 127.0.0.1): the exact
// output of a remote scan, refused logins, and a fleet of fifty targets.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "CliFixture.h"
#include "ProgramRun.h"
#include "SambaServer.h"
#include "platform/PlatformServices.h"
#include "platform/smb/SmbSettings.h"

namespace pw {
namespace {

using test::kGreenId;
using test::kRedId;
using test::kUnknownId;
using test::SambaOptions;
using test::SambaServer;

constexpr char kUser[] = "fleetadmin";
constexpr char kPassword[] = "Fl33t-Secret";
constexpr char kBhoKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
    "Objects";

class CliRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = SambaServer::MissingReason(); !missing.empty()) {
      GTEST_SKIP() << "Samba is needed for these tests: " << missing;
    }
  }
  void TearDown() override { ConfigureSmb(SmbSettings{}); }

  void StartServer(SambaOptions options = {}) {
    std::string error;
    ASSERT_TRUE(m_server.AddUser(kUser, kPassword, &error)) << error;
    // Seeded in ascending order, which is also the order Samba lists them in.
    std::vector<std::string> lines = {std::string("[") + kBhoKey + "]"};
    for (const char* id : {kGreenId, kRedId, kUnknownId}) {
      lines.push_back(std::string("[") + kBhoKey + "\\" + id + "]");
    }
    ASSERT_TRUE(m_server.ImportRegistry(lines, &error)) << error;
    ASSERT_TRUE(m_server.Start(options, &error)) << error;
  }

  // The command in this process on the platform's real network services, with the test
  // database so that the expected bytes are fixed.
  test::CommandRun Run(const std::vector<std::string>& args, const char* password = kPassword) {
    test::CommandRun run;
    PlatformServices& platform = DefaultPlatform();
    CliEnvironment environment;
    environment.registry = &platform.registry;
    environment.network = &platform.network;
    environment.messages = &platform.messages;
    environment.databaseText = test::kTestDatabase;
    CommandIo io;
    io.writeOut = [&](std::string_view text) { return run.out += text, true; };
    io.writeErr = [&](std::string_view text) { run.err += text; };
    io.passwords.getEnv = [password](const char*) { return password; };
    io.passwords.unsetEnv = [](const char*) {};
    io.passwords.askTerminal = [](const std::string&, Secret&, std::string*) { return false; };
    io.configureNetwork = [](unsigned timeoutMs, std::optional<unsigned> port) {
      ConfigureSmb(SmbSettings{static_cast<int>(timeoutMs), port ? static_cast<int>(*port) : 0});
    };
    std::vector<std::string> all = args;
    all.insert(all.begin(), {"--port", std::to_string(m_server.Port())});
    run.status = RunCommand(all, environment, io);
    return run;
  }

  SambaServer m_server;
};

TEST_F(CliRemoteTest, ExactOutputOfARemoteScan) {
  StartServer();
  const std::string& address = m_server.Address();
  auto tsv = Run({"-U", kUser, "-f", "tsv", address});
  EXPECT_EQ(tsv.status, 1) << tsv.err;
  EXPECT_EQ(tsv.out, "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\n" + address +
                         "\t{11111111-1111-1111-1111-111111111111}\tL\tBHO\tgood.dll\tGood "
                         "helper\thttp://example.org/good\tgreen\n" +
                         address +
                         "\t{33333333-3333-3333-3333-333333333333}\tX\tBHO\tbad.dll\tAdware\t"
                         "http://example.org/bad\tred\n" +
                         address + "\t{44444444-4444-4444-4444-444444444444}\t\t\t\t\t\tred\n");
  auto json = Run({"-N", "-f", "json", address});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_EQ(json.out,
            "{\"targets\":[{\"target\":\"" + address +
                "\",\"source\":\"remote\",\"status\":\"ok\",\"error\":null,\"objects\":["
                "{\"id\":\"{11111111-1111-1111-1111-111111111111}\",\"risk\":\"L\",\"type\":"
                "\"BHO\",\"file\":\"good.dll\",\"desc\":\"Good helper\",\"link\":"
                "\"http://example.org/good\",\"colour\":\"green\",\"known\":true},"
                "{\"id\":\"{33333333-3333-3333-3333-333333333333}\",\"risk\":\"X\",\"type\":"
                "\"BHO\",\"file\":\"bad.dll\",\"desc\":\"Adware\",\"link\":"
                "\"http://example.org/bad\",\"colour\":\"red\",\"known\":true},"
                "{\"id\":\"{44444444-4444-4444-4444-444444444444}\",\"risk\":\"\",\"type\":\"\","
                "\"file\":\"\",\"desc\":\"\",\"link\":\"\",\"colour\":\"red\",\"known\":false}"
                "]}]}\n");
  EXPECT_EQ(Run({"-U", kUser, "-f", "text", address}).out,
            "{11111111-1111-1111-1111-111111111111}\tBHO\tgood.dll\tGood helper\t"
            "http://example.org/good\t\r"
            "{33333333-3333-3333-3333-333333333333}\tBHO\tbad.dll\tAdware\t"
            "http://example.org/bad\t\r"
            "{44444444-4444-4444-4444-444444444444}\t\t\t\t\t\r");
}

TEST_F(CliRemoteTest, RefusedLoginsAreNamedWithTheirReasonAndKeepThePasswordOut) {
  SambaOptions options;
  options.allowAnonymous = false;
  StartServer(options);
  const std::string& good = m_server.Addresses()[0];
  auto wrong = Run({"-U", kUser, "-f", "json", good}, "Not-The-Password-123");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err.rfind("plugwarden-scan: " + good + ": Login Failed! (" +
                                SystemMessages().FormatMessageText(kErrorLogonFailure) + ")\n",
                            0),
            0u)
      << wrong.err;
  EXPECT_EQ(wrong.out.find("Not-The-Password-123"), std::string::npos);
  EXPECT_EQ(wrong.err.find("Not-The-Password-123"), std::string::npos);

  // An anonymous session refused, and a port where nothing listens: each with its reason.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-N", good}, std::vector<std::string>{"--port", "9", good}}) {
    auto refused = Run(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind("plugwarden-scan: " + good + ": Login Failed! (", 0), 0u)
        << refused.err;
    EXPECT_EQ(refused.err.find("()"), std::string::npos) << refused.err;
  }
}

TEST_F(CliRemoteTest, FiftyTargetsAtEightAtOnceAllCorrect) {
  SambaOptions options;
  options.addressCount = 50;
  StartServer(options);
  ASSERT_EQ(m_server.Addresses().size(), 50u);
  std::vector<std::string> args = {"-U", kUser, "-j", "8", "-f", "tsv"};
  args.insert(args.end(), m_server.Addresses().begin(), m_server.Addresses().end());
  auto start = std::chrono::steady_clock::now();
  auto run = Run(args);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  std::string expected = "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\n";
  for (const std::string& address : m_server.Addresses()) {
    expected += address + "\t" + kGreenId +
                "\tL\tBHO\tgood.dll\tGood helper\thttp://example.org/good\tgreen\n" + address +
                "\t" + kRedId + "\tX\tBHO\tbad.dll\tAdware\thttp://example.org/bad\tred\n" +
                address + "\t" + kUnknownId + "\t\t\t\t\t\tred\n";
  }
  EXPECT_EQ(run.out, expected);
  RecordProperty("fleet_seconds", std::to_string(seconds));
}

// The program itself: --port and the password from the environment reach the SMB backend.
TEST_F(CliRemoteTest, TheProgramUsesTheGivenPortAndPassword) {
  SambaOptions options;
  options.port = 4455;
  StartServer(options);
  const std::vector<std::string> password = {std::string("PLUGWARDEN_PASSWORD=") + kPassword};
  test::ProgramRun scanned =
      test::RunProgram({"-U", kUser, "--port", "4455", "-f", "json", m_server.Address()}, password);
  EXPECT_EQ(scanned.status, 1) << scanned.err;  // the unknown object is red
  EXPECT_NE(scanned.out.find("\"status\":\"ok\""), std::string::npos) << scanned.out;
  EXPECT_NE(scanned.out.find(kUnknownId), std::string::npos) << scanned.out;
  test::ProgramRun otherPort =
      test::RunProgram({"-U", kUser, "--timeout", "5", "-f", "json", m_server.Address()}, password);
  EXPECT_EQ(otherPort.status, 2);
  EXPECT_NE(otherPort.err.find("Login Failed! ("), std::string::npos) << otherPort.err;
}

}  // namespace
}  // namespace pw
