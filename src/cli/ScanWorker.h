#pragma once
// Remote targets scanned in worker processes, one per concurrent scan. The SMB library
// serialises every call within one process, so threads alone cannot scan two computers at once,
// and one target that never answers would hold up all the others; separate processes have none
// of that.
// The program starts itself again in a worker mode (not part of its interface), sends each
// request on the worker's standard input and reads the result from its standard output.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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
  std::string databases{};  // an EncodeDatabases message sent before the first request, or none
};

// How long one worker may take in all: each network operation is bounded by the timeout, a
// scan is many of them; past this the worker is stopped.
std::chrono::milliseconds WorkerDeadline(unsigned timeoutMs);

// One worker process, started at its first scan and given one target after another. After a
// failure (it ended, sent something malformed or passed the deadline) it is gone, and the next
// scan starts a new one.
class WorkerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WorkerProcess(WorkerLaunch launch);
  ~WorkerProcess();  // closes its input, so it ends, and waits for it (killed after a grace)
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Scans request.target and returns its result (with request.target). A worker that cannot be
  // started, fails, sends something malformed or passes the deadline gives an error result.
  TargetResult Scan(const WorkerRequest& request, const std::string* password,
                    std::chrono::milliseconds deadline);
  bool Running() const { return m_pid > 0; }
  // Tells the worker there is nothing more to scan.
  void CloseInput();

 private:
  static constexpr std::chrono::seconds kStopGrace{5};
  std::string Start();                  // an error text, empty when started
  int Finish(Clock::time_point until);  // the wait status, -1 when it had to be killed
  int Kill();

  WorkerLaunch m_launch;
  pid_t m_pid = -1;
  int m_input = -1;   // its standard input
  int m_output = -1;  // its standard output
};

// The workers of a run: a scan takes an idle one or starts one, so there are never more than
// scans at once, and each process's start is paid once for many targets.
class WorkerPool {
 public:
  explicit WorkerPool(WorkerLaunch launch = {});
  ~WorkerPool();
  TargetResult Scan(const WorkerRequest& request, const std::string* password,
                    std::chrono::milliseconds deadline);
  // The site databases every worker started from now on rates with.
  void SetDatabases(std::string message);

 private:
  WorkerLaunch m_launch;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<WorkerProcess>> m_idle;
};

// One scan in a worker of its own, which ends with it.
TargetResult ScanInWorker(const WorkerLaunch& launch, const WorkerRequest& request,
                          const std::string* password, std::chrono::milliseconds deadline);

// True for the command line of a worker: exactly kWorkerArgument, with a pipe on standard input.
bool IsWorkerInvocation(int argc, char** argv);

// The worker itself: reads requests from `in` until it ends; for each applies its network
// settings, scans the target through ScanTarget, wipes the password and writes the result to
// `out`. A databases message sets the site databases of the scans after it. Returns the exit
// status (0 when `in` ended after whole requests).
int RunScanWorker(
    const CliEnvironment& environment, int in, int out,
    const std::function<void(unsigned timeoutMs, std::optional<unsigned> port)>& configureNetwork);

inline constexpr int kWorkerBadRequest = 3;
inline constexpr int kWorkerWriteFailed = 4;

}  // namespace pw
