// Whole-program timings of plugwarden-scan against a real Samba server on loopback addresses
// (reported, never asserted): one run over 50 targets with --jobs 8 (and --jobs 1), the
// single-target run 50 times one after another, impacket's reg.py 50 times, and the peak
// memory of one run with 1,000 targets queued (the largest process, and the program with any
// process it starts). tools/bench-cli builds and runs it.
//   pw_bench_cli PROGRAM [runs]
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProcessMemory.h"
#include "SambaServer.h"

extern char** environ;

namespace {

constexpr char kUser[] = "benchuser";
constexpr char kPassword[] = "Bench-Pw-1";
constexpr char kBhoKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
    "Objects";
constexpr char kRegPy[] = "/usr/share/doc/python3-impacket/examples/reg.py";

struct Outcome {
  int status = -1;
  double seconds = 0;
  long maxRssKb = 0;       // the largest single process (the program or a process it started)
  long peakTreeRssKb = 0;  // sampled: the program and the processes it started
};

using pw::bench::RssKb;
using pw::bench::TreeRssKb;

// Runs argv with output discarded and the password in the environment; with sampleTree, the
// memory of the program and any process it starts is sampled while it runs.
Outcome RunProcess(const std::vector<std::string>& args, bool sampleTree = false) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  environment.push_back(std::string("PLUGWARDEN_PASSWORD=") + kPassword);
  std::vector<char*> argv, envp;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Outcome outcome;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    rusage usage{};
    while (sampleTree && wait4(pid, &status, WNOHANG, &usage) == 0) {
      outcome.peakTreeRssKb = std::max(outcome.peakTreeRssKb, TreeRssKb(pid));
      usleep(10000);
    }
    if (!sampleTree) wait4(pid, &status, 0, &usage);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.maxRssKb = usage.ru_maxrss;
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return outcome;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [runs]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (std::string missing = pw::test::SambaServer::MissingReason(); !missing.empty()) {
    std::fprintf(stderr, "Samba is needed: %s\n", missing.c_str());
    return 2;
  }
  pw::test::SambaServer server;
  pw::test::SambaOptions options;
  options.addressCount = 50;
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
  const std::vector<std::string>& addresses = server.Addresses();
  std::vector<std::string> common = {program, "-q",  "-U",     kUser,
                                     "-f",    "tsv", "--port", std::to_string(server.Port())};
  // Warm-up: the first RPC after a start pays for the winreg worker's start.
  {
    std::vector<std::string> args = common;
    args.push_back(addresses[0]);
    RunProcess(args);
  }

  std::vector<double> fleet, oneAtATime, sequential, regpy;
  for (int r = 0; r < runs; ++r) {
    for (const char* jobs : {"8", "1"}) {
      std::vector<std::string> args = common;
      args.insert(args.end(), {"-j", jobs});
      args.insert(args.end(), addresses.begin(), addresses.end());
      Outcome o = RunProcess(args);
      if (o.status != 0 && o.status != 1) {
        std::fprintf(stderr, "fleet run with -j %s ended with %d\n", jobs, o.status);
      }
      (jobs[0] == '8' ? fleet : oneAtATime).push_back(o.seconds);
    }

    double total = 0;
    for (const std::string& address : addresses) {
      std::vector<std::string> one = common;
      one.push_back(address);
      total += RunProcess(one).seconds;
    }
    sequential.push_back(total);

    if (access(kRegPy, R_OK) == 0) {
      double python = 0;
      for (const std::string& address : addresses) {
        python += RunProcess({"/usr/bin/python3", kRegPy,
                              std::string(kUser) + ":" + kPassword + "@" + address, "-port",
                              std::to_string(server.Port()), "query", "-keyName",
                              std::string(kBhoKey).replace(0, 18, "HKLM")})
                      .seconds;
      }
      regpy.push_back(python);
    }
  }

  // 1,000 targets queued: the 50 served addresses and 950 where nothing listens (refused at
  // once), all on loopback.
  std::vector<std::string> many = common;
  many.insert(many.end(), {"-j", "8"});
  many.insert(many.end(), addresses.begin(), addresses.end());
  for (int i = 0; many.size() - common.size() - 2 < 1000; ++i) {
    many.push_back("127.77." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  }
  Outcome thousand = RunProcess(many, true);
  std::vector<std::string> single = common;
  single.push_back(addresses[0]);
  Outcome one = RunProcess(single);

  std::printf("plugwarden-scan against Samba on %zu loopback addresses, median of %d runs\n",
              addresses.size(), runs);
  std::printf("  50 targets, --jobs 8, one process:        %8.3f s\n", Median(fleet));
  std::printf("  50 targets, --jobs 1, one process:        %8.3f s\n", Median(oneAtATime));
  std::printf("  single-target process 50 times in a row:  %8.3f s  (%.1fx the fleet run)\n",
              Median(sequential), Median(sequential) / Median(fleet));
  if (!regpy.empty()) {
    std::printf("  impacket reg.py query 50 times in a row:  %8.3f s  (%.1fx the fleet run)\n",
                Median(regpy), Median(regpy) / Median(fleet));
  } else {
    std::printf("  impacket reg.py: not installed (tools/setup --dev)\n");
  }
  std::printf("  peak memory, 1 target (largest process):  %8ld KB\n", one.maxRssKb);
  std::printf(
      "  peak memory, 1,000 targets queued:        %8ld KB  largest process (%.3f s, exit %d)\n",
      thousand.maxRssKb, thousand.seconds, thousand.status);
  std::printf(
      "                                            %8ld KB  program and its children together\n",
      thousand.peakTreeRssKb);
  return 0;
}
