// plugwarden-scan: the scan of the window from the command line, over many targets at once.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/ProgramRun.h"
#include "platform/OutputFile.h"

namespace {

// The temporary output file, removed when a signal ends the program mid-run.
char g_temporaryFile[4096];

void RemoveTemporaryAndRaise(int signal) {
  if (g_temporaryFile[0] != '\0') unlink(g_temporaryFile);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Set by the first Ctrl+C of a run that may change services: the scans end early and put back
// what they changed. A second one ends the program at once, as it warns.
std::atomic<bool> g_interrupted{false};
bool g_catchingInterrupt = false;

void StopScansAndRestore(int signal) {
  if (g_interrupted.exchange(true)) {
    RemoveTemporaryAndRaise(signal);
    return;
  }
  static const char kNotice[] =
      "\nplugwarden-scan: interrupted; putting back the Remote Registry services started for "
      "the scan (interrupt again to leave them as they are)\n";
  ssize_t ignored = write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
  (void)ignored;
}

bool TerminalAllowsColour() {
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (noColour == nullptr || *noColour == '\0') &&
         (term == nullptr || std::strcmp(term, "dumb") != 0);
}

}  // namespace

int main(int argc, char** argv) {
  // glibc gives each thread that allocates an arena of its own, up to eight per core, and each
  // keeps up to 128 KB of what was freed: at -j 250 on a machine with 32 cores that is about
  // 100 KB a scan. The scans wait on the network, not on the allocator; two arenas serve them.
  mallopt(M_ARENA_MAX, 2);
  std::vector<std::string> args(argv + 1, argv + argc);

  pw::CommandIo io;
  io.writeOut = [](std::string_view text) { return pw::WriteAll(STDOUT_FILENO, text); };
  io.writeErr = [](std::string_view text) { pw::WriteAll(STDERR_FILENO, text); };
  io.outIsTerminal = isatty(STDOUT_FILENO) == 1;
  io.errIsTerminal = isatty(STDERR_FILENO) == 1;
  io.colourAllowed = TerminalAllowsColour();
  io.catchInterrupt = []() -> const std::atomic<bool>* {
    g_catchingInterrupt = true;
    std::signal(SIGINT, StopScansAndRestore);
    std::signal(SIGTERM, StopScansAndRestore);
    std::signal(SIGHUP, StopScansAndRestore);
    return &g_interrupted;
  };
  io.onTemporaryFile = [](const std::string& path) {
    if (path.size() >= sizeof g_temporaryFile) return;
    if (g_catchingInterrupt) {
      // The run goes on to its end after a first interrupt; the handler removes the file only
      // when a second one ends the program.
      std::memcpy(g_temporaryFile, path.c_str(), path.size() + 1);
      return;
    }
    if (path.empty()) {
      g_temporaryFile[0] = '\0';
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      std::signal(SIGHUP, SIG_DFL);
      return;
    }
    std::memcpy(g_temporaryFile, path.c_str(), path.size() + 1);
    std::signal(SIGINT, RemoveTemporaryAndRaise);
    std::signal(SIGTERM, RemoveTemporaryAndRaise);
    std::signal(SIGHUP, RemoveTemporaryAndRaise);
  };
  int status = pw::RunProgram(args, std::move(io));
  if (g_interrupted.load()) status = 128 + SIGINT;
  // A scan given up at its deadline may still hold a thread; the process ends here, without
  // running destructors that thread could still need.
  std::_Exit(status);
}
