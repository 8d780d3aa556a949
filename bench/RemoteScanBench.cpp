// Whole remote scans of one Samba registry (connect, walk, 20 objects, disconnect): our code,
// Samba's `net rpc registry enumerate` and impacket's `reg.py query`, timed in one run and
// reported as ratios; and the DCE/RPC calls our scan makes as keys are added beside the path.
// tools/bench-remote builds and runs it. Figures are printed, never asserted.
//
//   pw_bench_remote [runs]            the comparison (default 10 runs per client)
//   pw_bench_remote --scan ADDR PORT  one scan as a whole process (what the comparison times)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SambaServer.h"
#include "platform/Backends.h"
#include "platform/PlatformServices.h"
#include "platform/smb/SmbSettings.h"
#include "scan/ScanRun.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "benchuser";
constexpr char kPassword[] = "Bench-pw-1";
constexpr char kBhoKey[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr char kRegPy[] = "/usr/share/doc/python3-impacket/examples/reg.py";

class QuietNotifier final : public pw::Notifier {
 public:
  void ShowMessage(const std::string& text) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
};

// One scan through the core; returns the number of objects listed, or -1.
int ScanOnce(const std::string& address, int port) {
  pw::SmbSettings settings;
  settings.port = port;
  pw::ConfigureSmb(settings);
  static std::unique_ptr<pw::RegistryService> registry = pw::CreateRemoteRegistry();
  QuietNotifier notifier;
  pw::ObjectScanner scanner(*registry, pw::SystemMessages(), notifier);
  scanner.LoadDatabase();
  pw::XmlNavigator results;
  results.SetDocument("");
  pw::ShareConnection connection(pw::SmbConnections());
  int rows = 0;
  pw::ScanOutcome outcome = pw::RunScan({scanner, connection, results, notifier}, address,
                                        pw::CredentialMode::AdminCredentials, kUser, kPassword,
                                        [&](const pw::ObjectRecord&) { ++rows; });
  return outcome == pw::ScanOutcome::Completed ? rows : -1;
}

// Runs a program with its output discarded; returns its wall time in seconds, or -1.
double TimeProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);  // or the child's freopen writes our buffered lines again
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--scan") {
    int rows = ScanOnce(argv[2], std::atoi(argv[3]));
    return rows == 20 ? 0 : 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (std::string missing = pw::test::SambaServer::MissingReason(); !missing.empty()) {
    std::fprintf(stderr, "Samba is needed: %s\n", missing.c_str());
    return 2;
  }

  pw::test::SambaServer server;
  std::string error;
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "{%08X-1111-4222-8333-%012d}", 0xB0B0B000u + i, i);
    lines.push_back(std::string("[HKEY_LOCAL_MACHINE") + (kBhoKey + 4) + "\\" + id + "]");
  }
  if (!server.AddUser(kUser, kPassword, &error) || !server.ImportRegistry(lines, &error) ||
      !server.Start({}, &error)) {
    std::fprintf(stderr, "server: %s\n", error.c_str());
    return 2;
  }
  const std::string address = server.Address();
  const std::string port = std::to_string(server.Port());
  std::printf("Samba on %s:%s, %d runs per client (after one warm-up each), median wall time\n",
              address.c_str(), port.c_str(), runs);

  // In-process first, with the round trips it costs.
  ScanOnce(address, server.Port());
  pw::SmbCounters before = pw::ReadSmbCounters();
  std::vector<double> inProcess;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    if (ScanOnce(address, server.Port()) != 20) std::fprintf(stderr, "scan failed\n");
    inProcess.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  pw::SmbCounters after = pw::ReadSmbCounters();
  const double calls = double(after.rpcCalls - before.rpcCalls) / runs;
  const double writes = double(after.pipeWrites - before.pipeWrites) / runs;
  const double reads = double(after.pipeReads - before.pipeReads) / runs;

  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  struct Client {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> times;
  };
  std::vector<Client> clients = {
      {"plugwarden (whole process)", {self, "--scan", address, port}, {}},
      {"net rpc registry enumerate",
       {"/usr/bin/net", "rpc", "registry", "enumerate", kBhoKey, "-S", address, "-I", address, "-p",
        port, "-U", std::string(kUser) + "%" + kPassword},
       {}},
      {"impacket reg.py query",
       {"/usr/bin/python3", kRegPy, std::string(kUser) + ":" + kPassword + "@" + address, "-port",
        port, "query", "-keyName", kBhoKey},
       {}},
  };
  for (Client& client : clients) {
    if (access(client.argv[0].c_str(), X_OK) != 0 ||
        (client.argv.size() > 1 && client.argv[1] == kRegPy && access(kRegPy, R_OK) != 0)) {
      continue;
    }
    TimeProgram(client.argv);  // warm-up
    for (int i = 0; i < runs; ++i) {
      double t = TimeProgram(client.argv);
      if (t >= 0) client.times.push_back(t);
    }
  }

  std::printf("%-32s %10.1f ms\n", "plugwarden (in process)", Median(inProcess) * 1000);
  for (const Client& client : clients) {
    if (client.times.empty()) {
      std::printf("%-32s %13s\n", client.name, "n/a");
    } else {
      std::printf("%-32s %10.1f ms\n", client.name, Median(client.times) * 1000);
    }
  }
  const double ours = clients[0].times.empty() ? 0 : Median(clients[0].times);
  for (std::size_t i = 1; i < clients.size(); ++i) {
    if (!clients[i].times.empty() && ours > 0) {
      std::printf("ours / %-25s %10.2f (whole process), %.2f (in process)\n", clients[i].name,
                  ours / Median(clients[i].times), Median(inProcess) / Median(clients[i].times));
    }
  }
  std::printf("per scan: %.0f DCE/RPC calls (bind included), %.0f pipe writes, %.0f pipe reads\n",
              calls, writes, reads);

  // Keys beside the path: siblings enumerated before "Browser Helper Objects" on one level.
  std::printf("keys beside the path (before the match on the Explorer level) -> calls per scan\n");
  int added = 0;
  for (int siblings : {0, 10, 100}) {
    std::vector<std::string> more;
    for (; added < siblings; ++added) {
      more.push_back(
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
          "Aside" +
          std::to_string(added) + "]");
    }
    if (!more.empty() && !server.ImportRegistry(more, &error)) {
      std::fprintf(stderr, "import: %s\n", error.c_str());
      break;
    }
    // New keys land after the existing ones; move "Browser Helper Objects" behind them.
    server.RunNet({"registry", "deletekey_recursive", kBhoKey}, nullptr);
    server.ImportRegistry(lines, &error);
    pw::SmbCounters b = pw::ReadSmbCounters();
    ScanOnce(address, server.Port());
    pw::SmbCounters a = pw::ReadSmbCounters();
    std::printf("  %4d siblings: %llu calls\n", siblings,
                static_cast<unsigned long long>(a.rpcCalls - b.rpcCalls));
  }
  return 0;
}
