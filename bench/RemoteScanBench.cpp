// Whole remote scans of a Windows-shaped Samba registry (tests/remote/WindowsShapedRegistry):
// Plugwarden (plugwarden-scan, and the scan in this process), Samba's `net rpc registry
// enumerate` and impacket's `reg.py query`, side by side. Every client talks to the server
// through tools/rtt-relay, which counts the network round trips each one needs and adds delay
// on the client-to-server direction, so each round trip costs that much more, as on a WAN.
// tools/bench-remote builds and runs it. Figures are printed, never asserted.
//
//   pw_bench_remote [runs] [delay-ms]   the comparison (default 5 runs, 10 ms)
//   pw_bench_remote --scan ADDR PORT    one in-process scan (what the in-process row times)
//   pw_bench_remote --modules           module files read through C$ on the scan's login:
//                                       round trips and bytes per file, by file size
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SambaServer.h"
#include "WindowsShapedRegistry.h"
#include "platform/Backends.h"
#include "platform/PlatformServices.h"
#include "platform/remote/RemoteRegistry.h"
#include "platform/remote/RemoteTargetFiles.h"
#include "platform/remote/SmbConnectionTable.h"
#include "platform/remote/SmbSettings.h"
#include "scan/ScanRun.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "benchuser";
constexpr char kPassword[] = "Bench-pw-1";
constexpr char kBhoKey[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr char kRegPy[] = "/usr/share/doc/python3-impacket/examples/reg.py";
constexpr char kRelay[] = PW_SOURCE_DIR "/tools/rtt-relay";
constexpr char kScanProgram[] = PW_SCAN_PROGRAM;
// impacket's reg.py reaches only ports 139 and 445, so the relay takes 445 on the server's
// address and Samba listens on another port behind it.
constexpr int kRelayPort = 445;

class QuietNotifier final : public pw::Notifier {
 public:
  void ShowMessage(const std::string& text) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
};

// One scan through the core; returns the number of objects listed, or -1. Its calls and round
// trips are added to *figures.
int ScanOnce(const std::string& address, int port, pw::SessionFigures* figures = nullptr) {
  pw::SmbSettings settings;
  settings.port = port;
  pw::SmbConnectionTable table(settings);
  pw::RemoteRegistry registry(table);
  QuietNotifier notifier;
  pw::ObjectScanner scanner(registry, pw::SystemMessages(), notifier);
  scanner.LoadDatabase();
  pw::XmlNavigator results;
  results.SetDocument("");
  pw::ShareConnection connection(table);
  int rows = 0;
  pw::ScanOutcome outcome = pw::RunScan({scanner, connection, results, notifier}, address,
                                        pw::CredentialMode::AdminCredentials, kUser, kPassword,
                                        [&](const pw::ObjectRecord&) { ++rows; });
  if (figures != nullptr) {
    const pw::SessionFigures spent = table.Figures();
    figures->rpcCalls += spent.rpcCalls;
    figures->roundTrips += spent.roundTrips;
  }
  return outcome == pw::ScanOutcome::Completed ? rows : -1;
}

// Runs a program; returns its wall time in seconds (-1 when it failed: killed, or an exit
// status above `maxStatus`) and, if asked, what it wrote on standard output.
double TimeProgram(const std::vector<std::string>& argv, int maxStatus,
                   std::string* output = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2] = {-1, -1};
  if (output != nullptr && pipe(out) != 0) return -1;
  std::fflush(stdout);  // or the child's copy of our buffer is written again
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (output != nullptr) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
    } else {
      freopen("/dev/null", "w", stdout);
    }
    freopen("/dev/null", "w", stderr);
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  if (output != nullptr) {
    close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output->append(buffer, n);
    close(out[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) <= maxStatus ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long JsonNumber(const std::string& json, const std::string& name) {
  std::size_t at = json.find("\"" + name + "\": ");
  return at == std::string::npos ? -1 : std::atol(json.c_str() + at + name.size() + 4);
}

// tools/rtt-relay in front of the server while it lives.
class Relay {
 public:
  Relay(const std::string& address, int target, int delayMs, const std::string& dir)
      : m_report(dir + "/relay-report.json"), m_ready(dir + "/relay-ready") {
    std::remove(m_report.c_str());
    std::remove(m_ready.c_str());
    std::vector<std::string> argv = {"/usr/bin/python3", kRelay,
                                     "--listen",         address + ":" + std::to_string(kRelayPort),
                                     "--target",         address + ":" + std::to_string(target),
                                     "--delay-up",       std::to_string(delayMs),
                                     "--report",         m_report,
                                     "--ready-file",     m_ready,
                                     "--max-seconds",    "3600"};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    m_pid = fork();
    if (m_pid == 0) {
      freopen("/dev/null", "w", stdout);
      execv(args[0], args.data());
      _exit(127);
    }
    for (int i = 0; i < 3000 && ReadText(m_ready).empty(); ++i) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Relay() { Stop(); }
  bool Ready() const { return m_pid > 0 && !ReadText(m_ready).empty(); }

  // Stops the relay; returns the round trips and connections it counted.
  std::pair<long, long> Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
    const std::string json = ReadText(m_report);
    return {JsonNumber(json, "total_round_trips"), JsonNumber(json, "total_connections")};
  }

 private:
  std::string m_report, m_ready;
  pid_t m_pid = -1;
};

struct Client {
  std::string name;
  std::vector<std::string> argv;  // empty: the scan in this process
  int maxStatus = 0;              // plugwarden-scan exits with 1 when an object is red
  double roundTrips = -1, connections = -1;
  double wall0 = -1, wallDelayed = -1;
  std::string check;
  pw::SessionFigures figures;  // the in-process scan's own count, over all runs

  Client(std::string n, std::vector<std::string> a, int max = 0)
      : name(std::move(n)), argv(std::move(a)), maxStatus(max) {}
};

// Runs one client `runs` times through a fresh relay; returns the median wall time and fills
// the counts per run.
double Measure(Client& client, const std::string& address, int target, int delayMs, int runs,
               const std::string& dir, bool count) {
  Relay relay(address, target, delayMs, dir);
  if (!relay.Ready()) {
    std::fprintf(stderr, "the relay did not start on %s:%d\n", address.c_str(), kRelayPort);
    return -1;
  }
  std::vector<double> times;
  pw::SessionFigures figures;
  for (int i = 0; i < runs; ++i) {
    double t;
    if (client.argv.empty()) {
      Clock::time_point start = Clock::now();
      t = ScanOnce(address, kRelayPort, &figures) >= 0
              ? std::chrono::duration<double>(Clock::now() - start).count()
              : -1;
    } else {
      t = TimeProgram(client.argv, client.maxStatus);
    }
    if (t >= 0) times.push_back(t);
  }
  auto [trips, connections] = relay.Stop();
  if (times.size() != static_cast<std::size_t>(runs)) return -1;
  if (count) {
    client.roundTrips = double(trips) / runs;
    client.connections = double(connections) / runs;
    client.figures = figures;
  }
  return Median(times);
}

// Whether a listing names every object of the registry (and how many rows it has).
std::string CheckListing(const std::string& output, const std::vector<std::string>& objects) {
  std::size_t found = 0;
  for (const std::string& id : objects) found += output.find(id) != std::string::npos ? 1 : 0;
  return found == objects.size() ? "all " + std::to_string(found) + " objects listed"
                                 : "ONLY " + std::to_string(found) + " of " +
                                       std::to_string(objects.size()) + " objects listed";
}

// Files of these sizes on C$, each read once through the relay on one login, for each READ size
// the server offers: round trips (the session's count, and the relay's for the whole login)
// and bytes read per file.
int ModuleReads() {
  const std::size_t sizes[] = {16 * 1024, 200 * 1024, 1024 * 1024, 5 * 1024 * 1024,
                               20 * 1024 * 1024};
  std::printf("module files through C$ via tools/rtt-relay: one login, each file read once\n");
  for (const char* maxRead : {"8388608", "65536"}) {
    pw::test::SambaServer server;
    pw::test::SambaOptions options;
    options.port = 44500 + static_cast<int>(getpid() % 1000);
    options.globalSettings = {std::string("smb2 max read = ") + maxRead};
    const std::string volume = server.Directory() + "/volume";
    std::filesystem::create_directories(volume + "/Modules");
    for (std::size_t size : sizes) {
      std::ofstream file(volume + "/Modules/" + std::to_string(size) + ".dll", std::ios::binary);
      for (std::size_t i = 0; i < size; ++i) file.put(static_cast<char>(i * 31));
    }
    options.shares.push_back({"C$", volume, {}});
    std::string error;
    if (!server.AddUser(kUser, kPassword, &error) || !server.Start(options, &error)) {
      std::fprintf(stderr, "server: %s\n", error.c_str());
      return 2;
    }
    Relay relay(server.Address(), server.Port(), 0, server.Directory());
    if (!relay.Ready()) return 2;
    pw::SmbConnectionTable table(pw::SmbSettings{20000, kRelayPort});
    const std::string remote = "\\\\" + server.Address() + "\\ipc$";
    if (table.AddConnection(remote, std::string_view(kPassword), std::string_view(kUser), 0) !=
        pw::kErrorSuccess) {
      std::fprintf(stderr, "login failed\n");
      return 2;
    }
    const pw::SessionFigures login = table.Figures();
    std::unique_ptr<pw::TargetFileService> service = pw::CreateRemoteFiles(table);
    pw::Result code = 0;
    std::string reason;
    std::unique_ptr<pw::TargetFiles> files = service->Open(server.Address(), &code, &reason);
    if (!files) {
      std::fprintf(stderr, "C$: %s\n", reason.c_str());
      return 2;
    }
    const pw::SessionFigures opened = table.Figures();
    std::printf("server MaxReadSize %s: login %llu round trips, C$ tree connect %llu\n", maxRead,
                static_cast<unsigned long long>(login.roundTrips),
                static_cast<unsigned long long>(opened.roundTrips - login.roundTrips));
    std::printf("  %10s %11s %13s %12s %10s\n", "file size", "round trips", "READ flights",
                "bytes read", "wall");
    for (std::size_t size : sizes) {
      const pw::SessionFigures before = table.Figures();
      const Clock::time_point start = Clock::now();
      const pw::FileRead read =
          files->Read("C:\\Modules\\" + std::to_string(size) + ".dll", 64ull << 20);
      const double ms = std::chrono::duration<double>(Clock::now() - start).count() * 1000;
      const pw::SessionFigures after = table.Figures();
      const std::uint64_t trips = after.roundTrips - before.roundTrips;
      std::printf(
          "  %10zu %11llu %13llu %12llu %8.1f ms%s\n", size, static_cast<unsigned long long>(trips),
          static_cast<unsigned long long>(trips >= 2 ? trips - 2 : 0),
          static_cast<unsigned long long>(after.fileBytes - before.fileBytes), ms,
          read.state == pw::FileState::kPresent && read.bytes.size() == size ? ""
                                                                             : "  NOT READ WHOLE");
    }
    const pw::FileRead missing = files->Read("C:\\Modules\\none.dll", 64ull << 20);
    const pw::SessionFigures beforeGone = table.Figures();
    files.reset();  // the tree disconnect
    const pw::SessionFigures closed = table.Figures();
    table.CancelConnection(remote, 0, true);
    auto [trips, connections] = relay.Stop();
    std::printf(
        "  a missing file: %s; tree disconnect %llu round trips; the relay counted %ld "
        "round trips on %ld connection(s) for the whole login\n",
        missing.state == pw::FileState::kMissing ? "missing" : "WRONG STATE",
        static_cast<unsigned long long>(closed.roundTrips - beforeGone.roundTrips), trips,
        connections);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--scan") {
    return ScanOnce(argv[2], std::atoi(argv[3])) >= 0 ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--modules") {
    if (std::string missing = pw::test::SambaServer::MissingReason(); !missing.empty()) {
      std::fprintf(stderr, "Samba is needed: %s\n", missing.c_str());
      return 2;
    }
    return ModuleReads();
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
  // Delayed runs take seconds each: half as many, an odd count for a true median.
  const int delayedRuns = (runs / 2) | 1;
  if (std::string missing = pw::test::SambaServer::MissingReason(); !missing.empty()) {
    std::fprintf(stderr, "Samba is needed: %s\n", missing.c_str());
    return 2;
  }

  const pw::test::WindowsShapedRegistry& shape = pw::test::WindowsShapedRegistryText();
  pw::test::SambaServer server;
  std::string error;
  pw::test::SambaOptions options;
  options.port = 44500 + static_cast<int>(getpid() % 1000);
  if (!server.AddUser(kUser, kPassword, &error) || !server.ImportRegistry(shape.lines, &error) ||
      !server.Start(options, &error)) {
    std::fprintf(stderr, "server: %s\n", error.c_str());
    return 2;
  }
  const std::string address = server.Address();
  const int target = server.Port();
  setenv("PLUGWARDEN_PASSWORD", kPassword, 1);

  std::string help;
  TimeProgram({kScanProgram, "--help"}, 0, &help);
  const bool hasViewOptions = help.find("--no-class-info") != std::string::npos;
  const std::string port = std::to_string(kRelayPort);
  const std::string userPw = std::string(kUser) + "%" + kPassword;
  std::vector<Client> clients;
  clients.push_back({"plugwarden-scan (default)",
                     {kScanProgram, "-q", "-f", "tsv", "-U", kUser, "--port", port, address},
                     1});
  if (hasViewOptions) {
    // The others read no class and no setting: equal work leaves the load state out too.
    std::vector<std::string> lean = {
        kScanProgram,     "-q", "-f", "tsv", "-U", kUser, "--port", port, "--view", "native",
        "--no-class-info"};
    if (help.find("--no-load-state") != std::string::npos) {
      std::vector<std::string> withLoad = lean;
      withLoad.push_back(address);
      clients.push_back({"plugwarden-scan (load state)", withLoad, 1});
      lean.push_back("--no-load-state");
    }
    lean.push_back(address);
    clients.push_back({"plugwarden-scan (equal work)", lean, 1});
  }
  clients.push_back({"plugwarden in process", {}});
  clients.push_back({"net rpc registry enumerate",
                     {"/usr/bin/net", "rpc", "registry", "enumerate", kBhoKey, "-S", address, "-I",
                      address, "-p", port, "-U", userPw}});
  if (access(kRegPy, R_OK) == 0) {
    clients.push_back(
        {"impacket reg.py query",
         {"/usr/bin/python3", kRegPy, std::string(kUser) + ":" + kPassword + "@" + address, "query",
          "-keyName", kBhoKey}});
  }

  std::printf(
      "Samba %s:%d behind tools/rtt-relay on %s:%d; Windows-shaped registry: %d keys beside "
      "Windows (%d before it), %d before Explorer, %d before the object key, %zu objects (%zu "
      "more in Wow6432Node)\n",
      address.c_str(), target, address.c_str(), kRelayPort, shape.besideWindows,
      shape.beforeWindows, shape.beforeExplorer, shape.beforeBho, shape.nativeObjects.size(),
      shape.wow64Objects.size());
  std::printf(
      "%d runs per figure at 0 ms, %d at %d ms added client-to-server (so once per round "
      "trip); medians\n",
      runs, delayedRuns, delayMs);

  for (Client& client : clients) {
    // One run to warm caches and check the listing.
    if (client.argv.empty()) {
      Relay relay(address, target, 0, server.Directory());
      // The core's default scan lists the 32-bit view's objects too, where it has that view.
      const std::size_t rows = static_cast<std::size_t>(ScanOnce(address, kRelayPort));
      client.check =
          rows == shape.nativeObjects.size() + (hasViewOptions ? shape.wow64Objects.size() : 0)
              ? std::to_string(rows) + " rows, as expected"
              : "WRONG row count " + std::to_string(rows);
      relay.Stop();
    } else {
      Relay relay(address, target, 0, server.Directory());
      std::string output;
      TimeProgram(client.argv, client.maxStatus, &output);
      relay.Stop();
      client.check = CheckListing(output, shape.nativeObjects);
    }
    client.wall0 = Measure(client, address, target, 0, runs, server.Directory(), true);
    client.wallDelayed =
        Measure(client, address, target, delayMs, delayedRuns, server.Directory(), false);
  }

  std::printf("%-30s %11s %6s %12s %12s  %s\n", "client", "round trips", "conns", "wall 0 ms",
              ("wall +" + std::to_string(delayMs) + " ms").c_str(), "listing");
  for (const Client& c : clients) {
    std::printf("%-30s %11.1f %6.1f %9.1f ms %9.1f ms  %s\n", c.name.c_str(), c.roundTrips,
                c.connections, c.wall0 * 1000, c.wallDelayed * 1000, c.check.c_str());
  }
  const Client* net = nullptr;
  for (const Client& c : clients) {
    if (c.name.rfind("net rpc", 0) == 0) net = &c;
  }
  if (net != nullptr && net->roundTrips > 0) {
    for (const Client& c : clients) {
      if (&c != net && c.roundTrips > 0) {
        std::printf("round trips %-30s / net rpc: %.2f\n", c.name.c_str(),
                    c.roundTrips / net->roundTrips);
      }
    }
  }
  for (const Client& c : clients) {
    if (!c.argv.empty()) continue;
    std::printf(
        "%s, per scan as its sessions count them: %.1f DCE/RPC calls (bind included), %.1f "
        "SMB2 round trips (login and logoff included)\n",
        c.name.c_str(), double(c.figures.rpcCalls) / runs, double(c.figures.roundTrips) / runs);
  }
  return 0;
}
