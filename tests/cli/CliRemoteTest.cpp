// The command against a real Samba server on loopback addresses (never 127.0.0.1): the exact
// output of a remote scan, refused logins, and a fleet of fifty targets.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "CliFixture.h"
#include "ProgramRun.h"
#include "SambaServer.h"
#include "platform/PlatformServices.h"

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

// Loopback addresses (127.0.200.x, far from the Samba fixture's) where a TCP port accepts
// connections and never answers, as a machine that has hung would.
class SilentListeners {
 public:
  SilentListeners(int count, int port) {
    for (int host = 1; host < 250 && static_cast<int>(m_addresses.size()) < count; ++host) {
      std::string address = "127.0.200." + std::to_string(host);
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_port = htons(static_cast<std::uint16_t>(port));
      inet_pton(AF_INET, address.c_str(), &where.sin_addr);
      // The kernel completes the handshake for the backlog; nothing is ever read or sent.
      if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(fd, 16) == 0) {
        m_fds.push_back(fd);
        m_addresses.push_back(address);
      } else {
        close(fd);
      }
    }
  }
  ~SilentListeners() {
    for (int fd : m_fds) close(fd);
  }
  const std::vector<std::string>& Addresses() const { return m_addresses; }

 private:
  std::vector<int> m_fds;
  std::vector<std::string> m_addresses;
};

// A process may end while it is read: its files then fail with ESRCH, which the stream
// library would raise as an exception. Read them plainly and take what arrived.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string stat = ReadProcFile("/proc/" + std::string(entry->d_name) + "/stat");
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (fields >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return children;
}

// The program's environment for exact standard error: a sanitizer build's workers would each
// list the leak suppressions they used there.
std::vector<std::string> QuietEnvironment(std::vector<std::string> extra) {
  const char* lsan = std::getenv("LSAN_OPTIONS");
  extra.push_back(std::string("LSAN_OPTIONS=") + (lsan != nullptr ? lsan : "") +
                  ":print_suppressions=0");
  return extra;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class CliRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = SambaServer::MissingReason(); !missing.empty()) {
      GTEST_SKIP() << "Samba is needed for these tests: " << missing;
    }
  }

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

  // The command in this process on the platform's real network services, made with the run's
  // settings, and the test database so that the expected bytes are fixed.
  test::CommandRun Run(const std::vector<std::string>& args, const char* password = kPassword) {
    test::CommandRun run;
    auto makeEnvironment = [this](const NetworkSettings& settings) {
      m_platform = MakePlatform(settings);
      PlatformServices& platform = m_platform->Services();
      CliEnvironment environment;
      environment.registry = &platform.registry;
      environment.network = &platform.network;
      environment.messages = &platform.messages;
      environment.databaseText = test::kTestDatabase;
      return environment;
    };
    CommandIo io;
    io.writeOut = [&](std::string_view text) { return run.out += text, true; };
    io.writeErr = [&](std::string_view text) { run.err += text; };
    io.passwords.getEnv = [password](const char*) { return password; };
    io.passwords.unsetEnv = [](const char*) {};
    io.passwords.askTerminal = [](const std::string&, Secret&, std::string*) { return false; };
    std::vector<std::string> all = args;
    all.insert(all.begin(), {"--port", std::to_string(m_server.Port())});
    run.status = RunCommand(all, makeEnvironment, io);
    return run;
  }

  SambaServer m_server;
  std::unique_ptr<Platform> m_platform;  // the last run's
};

TEST_F(CliRemoteTest, ExactOutputOfARemoteScan) {
  StartServer();
  const std::string& address = m_server.Address();
  auto tsv = Run({"-U", kUser, "-f", "tsv", address});
  EXPECT_EQ(tsv.status, 1) << tsv.err;
  EXPECT_EQ(
      tsv.out,
      "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\tregistered_name\tmodule\tload\n" +
          address +
          "\t{11111111-1111-1111-1111-111111111111}\tL\tBHO\tgood.dll\tGood "
          "helper\thttp://example.org/good\tgreen\tnative\t\t\tallowed\n" +
          address +
          "\t{33333333-3333-3333-3333-333333333333}\tX\tBHO\tbad.dll\tAdware\t"
          "http://example.org/bad\tred\tnative\t\t\tallowed\n" +
          address +
          "\t{44444444-4444-4444-4444-444444444444}\t\t\t\t\t\tred\tnative\t\t\tallowed\n");
  auto json = Run({"-N", "-f", "json", address});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_EQ(json.out,
            "{\"targets\":[{\"target\":\"" + address +
                "\",\"source\":\"remote\",\"status\":\"ok\",\"error\":null,"
                "\"browser\":{\"internet_explorer\":\"absent\",\"edge_ie_mode\":\"not set\","
                "\"reasons\":[\"Internet Explorer is not installed (no Version under its key)\","
                "\"Edge's IE mode is not set by policy: a user may still let Edge reload sites in "
                "IE mode\"]},\"objects\":["
                "{\"id\":\"{11111111-1111-1111-1111-111111111111}\",\"risk\":\"L\",\"type\":"
                "\"BHO\",\"file\":\"good.dll\",\"desc\":\"Good helper\",\"link\":"
                "\"http://example.org/"
                "good\",\"colour\":\"green\",\"known\":true,\"view\":\"native\",\"registered_"
                "name\":\"\",\"module\":\"\",\"load\":{\"machine\":\"allowed\",\"reasons\":["
                "\"Users who are not logged on have no settings loaded and are not "
                "listed\"],\"users\":[]},\"database\":\"built-in\"},"
                "{\"id\":\"{33333333-3333-3333-3333-333333333333}\",\"risk\":\"X\",\"type\":"
                "\"BHO\",\"file\":\"bad.dll\",\"desc\":\"Adware\",\"link\":"
                "\"http://example.org/"
                "bad\",\"colour\":\"red\",\"known\":true,\"view\":\"native\",\"registered_name\":"
                "\"\",\"module\":\"\",\"load\":{\"machine\":\"allowed\",\"reasons\":[\"Users who "
                "are not logged on have no settings loaded and are not "
                "listed\"],\"users\":[]},\"database\":\"built-in\"},"
                "{\"id\":\"{44444444-4444-4444-4444-444444444444}\",\"risk\":\"\",\"type\":\"\","
                "\"file\":\"\",\"desc\":\"\",\"link\":\"\",\"colour\":\"red\",\"known\":false,"
                "\"view\":\"native\",\"registered_name\":\"\",\"module\":\"\",\"load\":{"
                "\"machine\":\"allowed\",\"reasons\":[\"Users who are not logged on have no "
                "settings loaded and are not listed\"],\"users\":[]},\"database\":null}"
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
  std::string expected =
      "target\tid\trisk\ttype\tfile\tdesc\tlink\tcolour\tview\tregistered_name\tmodule\tload\n";
  for (const std::string& address : m_server.Addresses()) {
    expected +=
        address + "\t" + kGreenId +
        "\tL\tBHO\tgood.dll\tGood helper\thttp://example.org/good\tgreen\tnative\t\t\tallowed\n" +
        address + "\t" + kRedId +
        "\tX\tBHO\tbad.dll\tAdware\thttp://example.org/bad\tred\tnative\t\t\tallowed\n" + address +
        "\t" + kUnknownId + "\t\t\t\t\t\tred\tnative\t\t\tallowed\n";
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

// The scan processes rate with the site databases the program read and checked.
TEST_F(CliRemoteTest, TheScanProcessesRateWithTheSiteDatabases) {
  StartServer();
  char site[] = "/tmp/pw-site-XXXXXX";
  int fd = mkstemp(site);
  ASSERT_GE(fd, 0);
  const std::string text = std::string("<dataroot><BHO><id>") + kUnknownId +
                           "</id><risk>L</risk><desc>Our own</desc></BHO></dataroot>";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  test::ProgramRun scanned =
      test::RunProgram({"-N", "--port", std::to_string(m_server.Port()), "--database", site, "-f",
                        "jsonl", m_server.Address()},
                       QuietEnvironment({}));
  unlink(site);
  EXPECT_NE(
      scanned.out.find(std::string("{\"id\":\"") + kUnknownId +
                       "\",\"risk\":\"L\",\"type\":\"\",\"file\":\"\",\"desc\":\"Our own\","
                       "\"link\":\"\",\"colour\":\"green\",\"known\":true,\"view\":"
                       "\"native\",\"registered_name\":\"\",\"module\":\"\",\"load\":{\"machine\":"
                       "\"allowed\",\"reasons\":[\"Users who are not logged on have no settings "
                       "loaded and are not listed\"],\"users\":[]},\"database\":\"" +
                       site + "\"}"),
      std::string::npos)
      << scanned.out << scanned.err;
  EXPECT_NE(scanned.out.find("\"status\":\"ok\""), std::string::npos) << scanned.out;
}

// Each network target is scanned by a process of its own: many at once give the same bytes,
// errors, duplicates and order as one at a time.
TEST_F(CliRemoteTest, TheProgramGivesTheSameBytesWithManyJobsAsWithOne) {
  SambaOptions options;
  options.addressCount = 8;
  StartServer(options);
  ASSERT_EQ(m_server.Addresses().size(), 8u);
  const std::vector<std::string> password =
      QuietEnvironment({std::string("PLUGWARDEN_PASSWORD=") + kPassword});
  // The served addresses, one of them twice, and a loopback address where nothing listens.
  std::vector<std::string> targets = m_server.Addresses();
  targets.insert(targets.begin() + 3, "127.0.201.1");
  targets.push_back(m_server.Addresses()[2]);
  for (const char* format : {"json", "tsv"}) {
    std::vector<std::string> args = {"-U", kUser,  "--port", std::to_string(m_server.Port()),
                                     "-f", format, "-j",     "1"};
    args.insert(args.end(), targets.begin(), targets.end());
    test::ProgramRun one = test::RunProgram(args, password);
    args[7] = "6";
    test::ProgramRun many = test::RunProgram(args, password);
    EXPECT_EQ(one.status, 2) << one.err;
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out) << format;
    EXPECT_EQ(many.err, one.err) << format;
    EXPECT_EQ(Count(one.err, "\n"), 1u) << one.err;
    EXPECT_EQ(one.err.rfind("plugwarden-scan: 127.0.201.1: Login Failed! (", 0), 0u) << one.err;
    if (format == std::string("json")) {
      EXPECT_EQ(Count(one.out, "\"status\":\"ok\""), 9u) << one.out;
      EXPECT_EQ(Count(one.out, std::string("\"id\":\"") + kUnknownId), 9u) << one.out;
    }
  }
}

// A target that accepts the connection and never answers costs its own slot and no other: the
// served targets are scanned meanwhile. With jsonl each target's line is written as its scan
// ends, so the order of the lines shows it without a clock: every served target ends before any
// silent one gives up. The scans run in threads of the program (once they ran in worker
// processes, because the SMB library was serialised): no other process ever holds the password.
TEST_F(CliRemoteTest, SilentTargetsHoldUpNoOtherTargetAndThePasswordStaysInTheProgram) {
  SambaOptions options;
  options.addressCount = 6;
  StartServer(options);
  SilentListeners silent(3, m_server.Port());
  ASSERT_EQ(silent.Addresses().size(), 3u) << "no free loopback address for a silent listener";
  const std::vector<std::string>& served = m_server.Addresses();
  // The timeout only has to outlast six served scans through the one free slot.
  std::vector<std::string> args = {"-U",        kUser,   "--port", std::to_string(m_server.Port()),
                                   "-f",        "jsonl", "-j",     "4",
                                   "--timeout", "20"};
  const std::size_t firstTarget = args.size();
  args.insert(args.end(), {silent.Addresses()[0], served[0], served[1], silent.Addresses()[1],
                           served[2], served[3], silent.Addresses()[2], served[4], served[5]});
  const std::vector<std::string> password =
      QuietEnvironment({std::string("PLUGWARDEN_PASSWORD=") + kPassword});

  test::StartedProgram program = test::StartProgram(args, password);
  ASSERT_GT(program.pid, 0);
  // Look at the program while it waits on the silent targets.
  std::set<pid_t> children;
  std::string parentEnvironment;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    for (pid_t child : ChildrenOf(program.pid)) children.insert(child);
    std::string environment = ReadProcFile("/proc/" + std::to_string(program.pid) + "/environ");
    if (!environment.empty()) parentEnvironment = environment;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  test::ProgramRun run = test::FinishProgram(program);
  EXPECT_TRUE(children.empty()) << "the scans start no other process";
  // The program's own copy of the variable was cleared once read (the scans have long begun).
  EXPECT_NE(parentEnvironment.find("PLUGWARDEN_PASSWORD="), std::string::npos);
  EXPECT_EQ(parentEnvironment.find(kPassword), std::string::npos);

  EXPECT_EQ(run.status, 2);
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u) << run.out;
  auto lineTarget = [](const std::string& line) {
    const std::string key = "\"target\":\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    return line.substr(at, line.find('"', at) - at);
  };
  // Every served target, with its three objects, before any silent one.
  std::set<std::string> servedSeen, silentSeen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string target = lineTarget(lines[i]);
    if (i < served.size()) {
      EXPECT_EQ(target.rfind("127.0.200.", 0), std::string::npos)
          << "a silent target ended before the served ones: " << run.out;
      EXPECT_NE(lines[i].find("\"status\":\"ok\""), std::string::npos) << lines[i];
      EXPECT_EQ(Count(lines[i], "\"id\":\""), 3u) << lines[i];
      servedSeen.insert(target);
    } else {
      EXPECT_NE(lines[i].find("\"status\":\"error\""), std::string::npos) << lines[i];
      silentSeen.insert(target);
    }
  }
  EXPECT_EQ(servedSeen, std::set<std::string>(served.begin(), served.end()));
  EXPECT_EQ(silentSeen,
            std::set<std::string>(silent.Addresses().begin(), silent.Addresses().end()));
  // Each silent target fails with the timeout's text, in whatever order they gave up.
  for (std::size_t i = firstTarget; i < args.size(); ++i) {
    if (args[i].rfind("127.0.200.", 0) != 0) continue;
    EXPECT_NE(run.err.find("plugwarden-scan: " + args[i] + ": Login Failed! (" +
                           SystemMessages().FormatMessageText(kErrorTimeout) + ")\n"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(Count(run.err, "\n"), 3u) << run.err;
}

}  // namespace
}  // namespace pw
