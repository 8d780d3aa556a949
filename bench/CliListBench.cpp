// plugwarden-scan over a fleet read from a target list (-T FILE) with JSON lines (reported,
// never asserted): wall time and peak memory at 10, 100 and 1,000 targets. At every size a tenth
// of the targets are real scans of a Samba server on loopback addresses and the rest loopback
// addresses where nothing listens (refused at once), so the time per target is comparable
// across sizes. Beside it, -f json at the largest size, which keeps every result to the end.
// Then the memory of concurrent scans: 250 targets, each a loopback address of tools/rtt-relay
// in front of the one Samba server with 30 ms added to every round trip, all at once (-j 250)
// and one at a time (-j 1, over the first 25: one scan at a time peaks alike however many), and
// all at once again with as many malloc arenas as glibc would make on a 32-core machine.
// tools/bench-cli-list builds and runs it.
// Last, the same concurrent fleet without and with --modules, whose objects name signed DLLs
// of 150 KB to 1.8 MB in C$: CPU per target, bytes and round trips per target, peak memory.
//   pw_bench_cli_list PROGRAM [runs] [fleet|modules]     (fleet, modules: those rows alone)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessMemory.h"
#include "SambaServer.h"

extern char** environ;

namespace {

constexpr char kUser[] = "benchuser";
constexpr char kPassword[] = "Bench-Pw-1";
constexpr char kRelay[] = PW_SOURCE_DIR "/tools/rtt-relay";
constexpr std::size_t kFleet = 250;
constexpr int kFleetDelayMs = 30;

constexpr char kBhoKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
    "Objects";

struct Outcome {
  int status = -1;
  double seconds = 0;
  long maxRssKb = 0;       // the largest single process (the program or a process it started)
  long peakTreeRssKb = 0;  // sampled: the program and the processes it started
  std::size_t lines = 0;   // lines written
  std::size_t failed = 0;  // targets written as not scanned
  std::string firstFailure;
  double cpuSeconds = 0;  // user + system, of the program and the processes it waited for
  // --modules: objects' module files reported, read whole, signed, and the bytes of those read.
  std::size_t moduleFiles = 0;
  std::size_t modulesPresent = 0;
  std::size_t modulesSigned = 0;
  std::uint64_t moduleBytes = 0;
  std::string firstUnread;  // a module file neither read nor missing
};

// Adds what one output line says of the module files of its objects.
void CountModuleFiles(const std::string& line, Outcome* outcome) {
  const std::string file = "\"module_file\":{";
  for (std::size_t at = 0; (at = line.find(file, at)) != std::string::npos; at += file.size()) {
    ++outcome->moduleFiles;
    const std::size_t state = line.find("\"state\":\"", at);
    if (state == std::string::npos || line.compare(state + 9, 8, "present\"") != 0) {
      if (outcome->firstUnread.empty() && state != std::string::npos &&
          line.compare(state + 9, 8, "missing\"") != 0) {
        outcome->firstUnread = line.substr(at, 300);
      }
      continue;
    }
    ++outcome->modulesPresent;
    const std::size_t size = line.find("\"size\":", state);
    if (size != std::string::npos) {
      outcome->moduleBytes += std::strtoull(line.c_str() + size + 7, nullptr, 10);
    }
    const std::size_t signature = line.find("\"signature\":{\"state\":\"", state);
    if (signature != std::string::npos && line.compare(signature + 22, 7, "signed\"") == 0) {
      ++outcome->modulesSigned;
    }
  }
}

using pw::bench::RssKb;
using pw::bench::TreeRssKb;

// Runs argv with standard output into outPath, sampling the memory of the program and any
// process it starts every 10 ms.
Outcome RunProcess(const std::vector<std::string>& args, const std::string& outPath) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Outcome outcome;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      outcome.peakTreeRssKb = std::max(outcome.peakTreeRssKb, TreeRssKb(pid));
      usleep(10000);
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.maxRssKb = usage.ru_maxrss;
    auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    outcome.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream out(outPath);
  for (std::string line; std::getline(out, line);) {
    ++outcome.lines;
    CountModuleFiles(line, &outcome);
    if (line.find("\"status\":\"error\"") == std::string::npos) continue;
    if (outcome.failed++ == 0) outcome.firstFailure = line.substr(0, 300);
  }
  return outcome;
}

template <typename T, typename F>
T Median(std::vector<Outcome> outcomes, F field) {
  std::sort(outcomes.begin(), outcomes.end(),
            [&](const Outcome& a, const Outcome& b) { return field(a) < field(b); });
  return field(outcomes[outcomes.size() / 2]);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// tools/rtt-relay on every address of `addresses`, one port, in front of target:port, adding
// delayMs to each round trip; stopped by its process id when it goes.
class FleetRelay {
 public:
  FleetRelay(const std::vector<std::string>& addresses, const std::string& target, int port,
             int delayMs, const std::string& folder)
      : m_ready(folder + "/relay-ready"), m_report(folder + "/relay-report") {
    std::vector<std::string> argv = {"/usr/bin/python3", kRelay,
                                     "--listen",         addresses.front() + ":0",
                                     "--target",         target + ":" + std::to_string(port),
                                     "--delay-up",       std::to_string(delayMs),
                                     "--max-open",       std::to_string(4 * addresses.size()),
                                     "--ready-file",     m_ready,
                                     "--report",         m_report,
                                     "--max-seconds",    "3600"};
    for (std::size_t i = 1; i < addresses.size(); ++i) {
      argv.insert(argv.end(), {"--also-listen", addresses[i]});
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 3000 && m_pid > 0 && ReadText(m_ready).empty(); ++i) usleep(10000);
    std::istringstream line(ReadText(m_ready));
    std::string word, address;
    line >> word >> address >> m_port;
  }
  ~FleetRelay() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  int Port() const { return m_port; }

  // What went through the relay since it started, on every connection closed or open.
  struct Totals {
    std::uint64_t bytesDown = 0;  // server to client
    std::uint64_t roundTrips = 0;
  };
  Totals Count() const {
    Totals totals;
    ::unlink(m_report.c_str());
    if (m_pid <= 0 || kill(m_pid, SIGUSR1) != 0) return totals;
    std::string text;
    for (int i = 0; i < 1000 && (text = ReadText(m_report)).empty(); ++i) usleep(10000);
    for (std::size_t at = 0; (at = text.find("\"bytes_down\": ", at)) != std::string::npos;) {
      at += std::strlen("\"bytes_down\": ");
      totals.bytesDown += std::strtoull(text.c_str() + at, nullptr, 10);
    }
    const char total[] = "\"total_round_trips\": ";
    if (std::size_t at = text.find(total); at != std::string::npos) {
      totals.roundTrips = std::strtoull(text.c_str() + at + std::strlen(total), nullptr, 10);
    }
    return totals;
  }

 private:
  std::string m_ready;
  std::string m_report;
  pid_t m_pid = -1;
  int m_port = 0;
};

// Peak memory of one run with every scan at once beside one with a scan at a time.
void ReportFleetMemory(const std::string& program, const pw::test::SambaServer& server,
                       const std::string& folder, int runs) {
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < kFleet; ++i) {
    addresses.push_back("127.88." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  }
  FleetRelay relay(addresses, server.Addresses().front(), server.Port(), kFleetDelayMs, folder);
  if (relay.Port() == 0) {
    std::fprintf(stderr, "tools/rtt-relay did not start\n");
    return;
  }
  setenv("PLUGWARDEN_PASSWORD", kPassword, 1);
  auto run = [&](std::size_t targets, std::size_t jobs) {
    std::vector<std::string> args = {program,  "-q",
                                     "-U",     kUser,
                                     "--port", std::to_string(relay.Port()),
                                     "-j",     std::to_string(jobs),
                                     "-f",     "jsonl"};
    args.insert(args.end(), addresses.begin(), addresses.begin() + static_cast<long>(targets));
    return RunProcess(args, folder + "/fleet-out");
  };
  const std::size_t oneAtATime = 25;
  std::vector<Outcome> all, manyCores, single;
  for (int r = 0; r < runs; ++r) {
    all.push_back(run(kFleet, kFleet));
    // glibc makes up to eight malloc arenas per core, one per thread that allocates: this is
    // the arena count of a 32-core machine, where each scan's thread would get its own.
    setenv("MALLOC_ARENA_MAX", "256", 1);
    manyCores.push_back(run(kFleet, kFleet));
    unsetenv("MALLOC_ARENA_MAX");
    single.push_back(run(oneAtATime, 1));
  }
  std::printf(
      "\nplugwarden-scan -U USER -f jsonl, every target a loopback address of tools/rtt-relay "
      "(+%d ms a round trip) in front of Samba; median of %d runs\n",
      kFleetDelayMs, runs);
  std::printf("  %7s %5s %9s %14s %6s %7s\n", "targets", "-j", "wall s", "peak KB", "lines",
              "failed");
  auto line = [&](std::size_t targets, std::size_t jobs, const std::vector<Outcome>& outcomes,
                  const char* note = "") {
    for (const Outcome& o : outcomes) {
      // 1: every target scanned, a red object among them (the served keys include an unknown one).
      if (o.status != 0 && o.status != 1) {
        std::fprintf(stderr, "  -j %zu: exit %d, expected 0 or 1; first failure: %s\n", jobs,
                     o.status, o.firstFailure.c_str());
      }
    }
    std::printf("  %7zu %5zu %9.3f %14ld %6zu %7zu%s\n", targets, jobs,
                Median<double>(outcomes, [](const Outcome& o) { return o.seconds; }),
                Median<long>(outcomes, [](const Outcome& o) { return o.maxRssKb; }),
                outcomes.back().lines,
                Median<std::size_t>(outcomes, [](const Outcome& o) { return o.failed; }), note);
  };
  line(kFleet, kFleet, all);
  line(kFleet, kFleet, manyCores, "  <- MALLOC_ARENA_MAX=256, as on 32 cores");
  line(oneAtATime, 1, single);
  const long many = Median<long>(all, [](const Outcome& o) { return o.maxRssKb; });
  const long one = Median<long>(single, [](const Outcome& o) { return o.maxRssKb; });
  // A failed scan holds less than a finished one: the figure is only comparable without them.
  const long most = Median<long>(manyCores, [](const Outcome& o) { return o.maxRssKb; });
  auto perScan = [&](long peak) {
    return static_cast<double>(peak - one) / static_cast<double>(kFleet - 1);
  };
  std::printf(
      "  peak -j %zu: %ld KB (%ld KB with 32 cores' arenas), -j 1: %ld KB; each concurrent scan "
      "beyond the first: %.1f KB (%.1f KB)\n",
      kFleet, many, most, one, perScan(many), perScan(most));
}

// The module files the objects of the --modules fleet name, in C$ as on a Windows volume.
struct ModuleFile {
  const char* id;
  bool wow64;           // registered in the 32-bit view
  const char* path;     // InprocServer32's value
  const char* arch;     // none: the file is not there
  std::size_t payload;  // bytes of read-only data built into it
};
constexpr ModuleFile kModuleFiles[] = {
    {"{B1A2C3D4-0001-4F00-8000-00000000A001}", false,
     "C:\\Program Files\\Contoso\\Toolbar\\toolbar.dll", "x64", 1800000},
    {"{B1A2C3D4-0002-4F00-8000-00000000A002}", false, "C:\\Program Files\\Fabrikam\\helper.dll",
     "x64", 600000},
    {"{B1A2C3D4-0003-4F00-8000-00000000A003}", false, "C:\\Windows\\System32\\linkscan.dll", "x64",
     150000},
    {"{B1A2C3D4-0004-4F00-8000-00000000A004}", true,
     "C:\\Program Files (x86)\\Old Vendor\\bho32.dll", "x86", 350000},
    {"{B1A2C3D4-0005-4F00-8000-00000000A005}", false, "C:\\Program Files\\Removed\\gone.dll",
     nullptr, 0},
};

// The same fleet without and with --modules: every target a loopback address of tools/rtt-relay
// in front of one Samba whose registry names the module files above, all at once and one at a
// time. The figures per target are the program's CPU, what came down the wire and the round
// trips; peak memory is the whole run's.
void ReportModules(const std::string& program, const std::string& folder, int runs) {
  const std::string dlls = folder + "/dlls";
  std::string build =
      "/usr/bin/python3 -B " PW_SOURCE_DIR "/bench/make_fleet_modules.py '" + dlls + "'";
  std::size_t present = 0;
  for (std::size_t i = 0; i < std::size(kModuleFiles); ++i) {
    const ModuleFile& m = kModuleFiles[i];
    if (m.arch == nullptr) continue;
    build += " m" + std::to_string(i) + ".dll:" + m.arch + ":" + std::to_string(m.payload);
    ++present;
  }
  if (std::system((build + " >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "\n--modules rows left out: MinGW, osslsigncode and pefile are needed\n");
    return;
  }
  pw::test::SambaServer server;
  // In the server's folder, which its users can traverse.
  const std::string volume = server.Directory() + "/volume";
  std::vector<std::string> lines = {
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]",
      "\"SystemRoot\"=" + pw::test::RegeditString("C:\\Windows"),
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]",
      "\"ProgramFilesDir\"=" + pw::test::RegeditString("C:\\Program Files"),
      "\"ProgramFilesDir (x86)\"=" + pw::test::RegeditString("C:\\Program Files (x86)")};
  std::string sizes;
  for (std::size_t i = 0; i < std::size(kModuleFiles); ++i) {
    const ModuleFile& m = kModuleFiles[i];
    const std::string view = m.wow64 ? "SOFTWARE\\Wow6432Node\\" : "SOFTWARE\\";
    const std::string bho = std::string(kBhoKey).replace(
        0, std::strlen("HKEY_LOCAL_MACHINE\\SOFTWARE\\"), "HKEY_LOCAL_MACHINE\\" + view);
    lines.push_back("[" + bho + "\\" + m.id + "]");
    lines.push_back("[HKEY_LOCAL_MACHINE\\" + view + "Classes\\CLSID\\" + m.id +
                    "\\InprocServer32]");
    lines.push_back("@=" + pw::test::RegeditString(m.path));
    if (m.arch == nullptr) continue;
    std::string local = std::string(m.path).substr(3);
    std::replace(local.begin(), local.end(), '\\', '/');
    const std::filesystem::path placed = volume + "/" + local;
    std::filesystem::create_directories(placed.parent_path());
    std::filesystem::copy_file(dlls + "/m" + std::to_string(i) + ".dll", placed);
    sizes += (sizes.empty() ? "" : ", ") +
             std::to_string(std::filesystem::file_size(placed) / 1024) + " KiB";
  }
  std::filesystem::create_directories(volume + "/Windows/System32");
  pw::test::SambaOptions options;
  options.shares.push_back({"C$", volume, {}});
  std::string error;
  if (!server.AddUser(kUser, kPassword, &error) || !server.ImportRegistry(lines, &error) ||
      !server.Start(options, &error)) {
    std::fprintf(stderr, "cannot start Samba with C$: %s\n", error.c_str());
    return;
  }
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < kFleet; ++i) {
    addresses.push_back("127.89." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  }
  FleetRelay relay(addresses, server.Address(), server.Port(), kFleetDelayMs, folder);
  if (relay.Port() == 0) {
    std::fprintf(stderr, "tools/rtt-relay did not start\n");
    return;
  }
  setenv("PLUGWARDEN_PASSWORD", kPassword, 1);
  struct Run {
    Outcome outcome;
    FleetRelay::Totals wire;
  };
  auto run = [&](std::size_t targets, std::size_t jobs, bool modules) {
    std::vector<std::string> args = {program,  "-q",
                                     "-U",     kUser,
                                     "--port", std::to_string(relay.Port()),
                                     "-j",     std::to_string(jobs),
                                     "-f",     "jsonl"};
    // A burst of 250 logins on the one smbd keeps some negotiates unanswered for more than the
    // default 20 s once its children are busy reading files: the same longer wait for both.
    args.insert(args.end(), {"--timeout", "60"});
    if (modules) args.push_back("--modules");
    args.insert(args.end(), addresses.begin(), addresses.begin() + static_cast<long>(targets));
    const FleetRelay::Totals before = relay.Count();
    Run result{RunProcess(args, folder + "/modules-out"), {}};
    const FleetRelay::Totals after = relay.Count();
    result.wire = {after.bytesDown - before.bytesDown, after.roundTrips - before.roundTrips};
    return result;
  };
  // Warm-up: the first RPC after a start pays for the winreg worker's start.
  run(1, 1, true);
  const std::size_t oneAtATime = 25;
  struct Row {
    std::size_t targets, jobs;
    bool modules;
    std::vector<Run> runs;
  };
  std::vector<Row> rows = {{kFleet, kFleet, false, {}},
                           {kFleet, kFleet, true, {}},
                           {oneAtATime, 1, false, {}},
                           {oneAtATime, 1, true, {}}};
  for (int r = 0; r < runs; ++r) {
    for (Row& row : rows) row.runs.push_back(run(row.targets, row.jobs, row.modules));
  }

  std::printf(
      "\nplugwarden-scan -U USER -f jsonl beside --modules, every target a loopback address of "
      "tools/rtt-relay (+%d ms a round trip) in front of Samba, --timeout 60; each target's "
      "objects name %zu signed DLLs in C$ (%s) and one missing; median of %d runs\n",
      kFleetDelayMs, present, sizes.c_str(), runs);
  std::printf("  %7s %5s %7s %9s %13s %10s %12s %12s %12s %7s\n", "targets", "-j", "modules",
              "wall s", "CPU ms/target", "peak KB", "KB down/tgt", "trips/target", "files read",
              "failed");
  auto median = [](const std::vector<Run>& all, auto field) {
    std::vector<double> values;
    for (const Run& r : all) values.push_back(static_cast<double>(field(r)));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  for (const Row& row : rows) {
    const double n = static_cast<double>(row.targets);
    for (const Run& r : row.runs) {
      const Outcome& o = r.outcome;
      if (o.status != 0 && o.status != 1) {
        std::fprintf(stderr, "  -j %zu%s: exit %d, expected 0 or 1; first failure: %s\n", row.jobs,
                     row.modules ? " --modules" : "", o.status, o.firstFailure.c_str());
      }
      const std::size_t expected = row.modules ? present * row.targets : 0;
      if (o.modulesPresent != expected || o.modulesSigned != expected) {
        std::fprintf(stderr,
                     "  -j %zu%s: %zu module files read and %zu signed, expected %zu; first "
                     "not read: %s\n",
                     row.jobs, row.modules ? " --modules" : "", o.modulesPresent, o.modulesSigned,
                     expected, o.firstUnread.c_str());
      }
    }
    char read[32] = "-";
    if (row.modules) {
      std::snprintf(read, sizeof read, "%.0f/%zu",
                    median(row.runs, [](const Run& r) { return r.outcome.modulesPresent; }),
                    present * row.targets);
    }
    std::printf("  %7zu %5zu %7s %9.3f %13.2f %10.0f %12.1f %12.1f %12s %7.0f\n", row.targets,
                row.jobs, row.modules ? "yes" : "no",
                median(row.runs, [](const Run& r) { return r.outcome.seconds; }),
                1000 * median(row.runs, [](const Run& r) { return r.outcome.cpuSeconds; }) / n,
                median(row.runs, [](const Run& r) { return r.outcome.maxRssKb; }),
                median(row.runs, [](const Run& r) { return r.wire.bytesDown; }) / 1024 / n,
                median(row.runs, [](const Run& r) { return r.wire.roundTrips; }) / n, read,
                median(row.runs, [](const Run& r) { return r.outcome.failed; }));
  }
  auto peak = [&](std::size_t row) {
    return median(rows[row].runs, [](const Run& r) { return r.outcome.maxRssKb; });
  };
  auto cpu = [&](std::size_t row) {
    return 1000 * median(rows[row].runs, [](const Run& r) { return r.outcome.cpuSeconds; }) /
           static_cast<double>(rows[row].targets);
  };
  const double bytes =
      median(rows[1].runs, [](const Run& r) { return r.outcome.moduleBytes; }) / kFleet;
  std::printf(
      "  --modules: +%.2f ms CPU a target at -j %zu (+%.2f at -j 1) for %.0f KB of module files "
      "a target; peak -j %zu %+.0f KB; each concurrent scan beyond the first: %.1f KB "
      "(%.1f KB without)\n",
      cpu(1) - cpu(0), kFleet, cpu(3) - cpu(2), bytes / 1024, kFleet, peak(1) - peak(0),
      (peak(1) - peak(3)) / static_cast<double>(kFleet - 1),
      (peak(0) - peak(2)) / static_cast<double>(kFleet - 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [runs] [fleet|modules]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bool fleetOnly = argc > 3 && std::string(argv[3]) == "fleet";
  const bool modulesOnly = argc > 3 && std::string(argv[3]) == "modules";
  if (std::string missing = pw::test::SambaServer::MissingReason(); !missing.empty()) {
    std::fprintf(stderr, "Samba is needed: %s\n", missing.c_str());
    return 2;
  }
  auto removeFolder = [](const std::string& folder) {
    std::string command = "rm -rf '" + folder + "'";
    return std::system(command.c_str()) == 0 ? 0 : 1;
  };
  // The --modules fleet has a Samba of its own, with C$: the other rows' registry stays as it was.
  auto reportModules = [&] {
    char pattern[] = "/tmp/pw-bench-modules-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    ReportModules(program, pattern, runs);
    return removeFolder(pattern);
  };
  if (modulesOnly) return reportModules();
  constexpr std::size_t kSizes[] = {10, 100, 1000};
  constexpr std::size_t kLargest = 1000;
  pw::test::SambaServer server;
  pw::test::SambaOptions options;
  options.addressCount = kLargest / 10;
  std::string error;
  std::vector<std::string> lines = {std::string("[") + kBhoKey + "]"};
  for (const char* id :
       {"{0055C089-8582-441B-A0BF-17B458C2A3A8}", "{000123B4-9B42-4900-B3F7-F4B073EFC214}",
        "{11111111-2222-3333-4444-555555555555}"}) {
    lines.push_back(std::string("[") + kBhoKey + "\\" + id + "]");
  }
  if (!server.AddUser(kUser, kPassword, &error) || !server.ImportRegistry(lines, &error) ||
      !server.Start(options, &error)) {
    std::fprintf(stderr, "cannot start Samba: %s\n", error.c_str());
    return 2;
  }
  const std::vector<std::string>& served = server.Addresses();
  char folderPattern[] = "/tmp/pw-bench-list-XXXXXX";
  if (mkdtemp(folderPattern) == nullptr) return 2;
  const std::string folder = folderPattern;
  const std::string outPath = folder + "/out";

  // The list of n targets: one in ten served (as far as there are addresses), in between.
  auto writeList = [&](std::size_t n) {
    std::string path = folder + "/targets-" + std::to_string(n) + ".txt";
    std::ofstream list(path);
    list << "# " << n << " targets\n";
    std::size_t servedUsed = 0, refused = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 10 == 0 && servedUsed < served.size()) {
        list << served[servedUsed++] << "\n";
      } else {
        list << "127.77." << refused / 250 << "." << refused % 250 + 1 << "\n";
        ++refused;
      }
    }
    return std::make_pair(path, servedUsed);
  };
  auto run = [&](const std::string& list, const char* format) {
    return RunProcess({program, "-q", "-N", "--port", std::to_string(server.Port()), "-j", "8",
                       "-f", format, "-T", list},
                      outPath);
  };
  // Warm-up: the first RPC after a start pays for the winreg worker's start.
  run(writeList(1).first, "jsonl");
  if (fleetOnly) {
    ReportFleetMemory(program, server, folder, runs);
    std::string command = "rm -rf '" + folder + "'";
    return std::system(command.c_str()) == 0 ? 0 : 1;
  }

  std::printf(
      "plugwarden-scan -N -j 8 -T LIST -f jsonl: a tenth of the targets scanned on Samba "
      "(%zu loopback addresses), the rest refused at once; median of %d runs\n",
      served.size(), runs);
  std::printf("  %7s %7s %9s %12s %14s %16s %6s\n", "targets", "served", "wall s", "ms/target",
              "largest KB", "with children KB", "lines");
  auto report = [&](const char* label, std::size_t n, std::size_t servedUsed,
                    const std::vector<Outcome>& outcomes) {
    double seconds = Median<double>(outcomes, [](const Outcome& o) { return o.seconds; });
    long largest = Median<long>(outcomes, [](const Outcome& o) { return o.maxRssKb; });
    long tree = Median<long>(outcomes, [](const Outcome& o) { return o.peakTreeRssKb; });
    std::size_t linesOut = outcomes.back().lines;
    std::printf("  %7zu %7zu %9.3f %12.2f %14ld %16ld %6zu%s%s\n", n, servedUsed, seconds,
                1000 * seconds / static_cast<double>(n), largest, tree, linesOut,
                linesOut != (std::string(label) == "json" ? 1 : n) ? "  (unexpected)" : "",
                std::string(label) == "json" ? "  <- -f json" : "");
    for (const Outcome& o : outcomes) {
      if (o.status != 2) std::fprintf(stderr, "  %zu targets: exit %d, expected 2\n", n, o.status);
    }
  };
  std::string largestList;
  std::size_t largestServed = 0;
  for (std::size_t n : kSizes) {
    auto [list, servedUsed] = writeList(n);
    std::vector<Outcome> outcomes;
    for (int r = 0; r < runs; ++r) outcomes.push_back(run(list, "jsonl"));
    report("jsonl", n, servedUsed, outcomes);
    largestList = list;
    largestServed = servedUsed;
  }
  std::vector<Outcome> whole;
  for (int r = 0; r < runs; ++r) whole.push_back(run(largestList, "json"));
  report("json", kLargest, largestServed, whole);
  ReportFleetMemory(program, server, folder, runs);
  server.Stop();
  const int removed = removeFolder(folder);
  return std::max(removed, reportModules());
}
