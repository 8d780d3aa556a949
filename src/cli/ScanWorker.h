#pragma once
// Remote targets scanned in processes of their own. The SMB library serialises every call
// within one process, so threads alone cannot scan two computers at once, and one target that
// never answers would hold up all the others; a process per target scan has none of that.
// The program starts itself again in a worker mode (not part of its interface), sends the
// request on the worker's standard input and reads the result from its standard output.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/TargetScan.h"
#include "cli/WorkerMessages.h"

namespace pw {

// The one argument that starts the worker mode; accepted only alone and with a pipe on
// standard input (see IsWorkerInvocation).
inline constexpr char kWorkerArgument[] = "--internal-scan-worker";

// How a worker is started: the program (this one, through /proc/self/exe) and its arguments
// after argv[0]. Tests start other programs to play a broken worker.
struct WorkerLaunch {
  std::string program = "/proc/self/exe";
  std::vector<std::string> arguments = {kWorkerArgument};
};

// How long one worker may take in all: each network operation is bounded by the timeout, a
// scan is many of them; past this the worker is stopped.
std::chrono::milliseconds WorkerDeadline(unsigned timeoutMs);

// Scans request.target in a worker process and returns its result (with request.target). A
// worker that cannot be started, fails, sends something malformed or passes the deadline gives
// an error result for the target.
TargetResult ScanInWorker(const WorkerLaunch& launch, const WorkerRequest& request,
                          const std::string* password, std::chrono::milliseconds deadline);

// True for the command line of a worker: exactly kWorkerArgument, with a pipe on standard input.
bool IsWorkerInvocation(int argc, char** argv);

// The worker itself: reads one request from `in`, applies its network settings, scans the
// target through ScanTarget, wipes the password and writes the result to `out`. Returns the
// exit status (0 when a result was written).
int RunScanWorker(
    const CliEnvironment& environment, int in, int out,
    const std::function<void(unsigned timeoutMs, std::optional<unsigned> port)>& configureNetwork);

inline constexpr int kWorkerBadRequest = 3;
inline constexpr int kWorkerWriteFailed = 4;

}  // namespace pw
