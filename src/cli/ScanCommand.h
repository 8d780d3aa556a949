#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Secret.h"
#include "cli/TargetScan.h"
#include "platform/PlatformServices.h"

namespace pw {

// Exit statuses, as virus scanners use them.
inline constexpr int kExitClean = 0;
inline constexpr int kExitRedFound = 1;
inline constexpr int kExitFailure = 2;

// The process's side of a run: where text goes, what the streams are and where a password comes
// from. main() fills it from the system, tests plant their own.
struct CommandIo {
  std::function<bool(std::string_view)> writeOut;  // standard output; false when it failed
  std::function<void(std::string_view)> writeErr;  // standard error
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  bool colourAllowed = true;  // false when NO_COLOR is set or the terminal is "dumb"
  PasswordSources passwords;
  // Called with the temporary output file's name while there is one, and with "" after.
  std::function<void(const std::string&)> onTemporaryFile;
  // Called once before the scans when a run may change targets' services: from then on Ctrl+C
  // sets the flag returned (the scans stop and put back what they changed) instead of ending
  // the program at once.
  std::function<const std::atomic<bool>*()> catchInterrupt;
};

// Makes the services a run scans with once its arguments are read: those that reach network
// targets with its --timeout and --port. What they are made of must outlive the run, as a scan
// given up at its deadline may still be using it.
using EnvironmentMaker = std::function<CliEnvironment(const NetworkSettings& settings)>;

// The whole command: parse, check, scan, write; returns the exit status.
int RunCommand(const std::vector<std::string>& args, const EnvironmentMaker& makeEnvironment,
               CommandIo& io);

// The exit status for a finished run, and for one target of it.
int ExitStatusFor(const std::vector<TargetResult>& results);
int ExitStatusFor(const TargetResult& result);

// "done/total" progress on standard error, rewritten in place on a terminal.
class Progress {
 public:
  Progress(std::function<void(std::string_view)> write, std::size_t total, bool enabled);
  void TargetDone(bool failed);
  void Finish();

 private:
  void Show();

  std::function<void(std::string_view)> m_write;
  std::size_t m_total;
  std::size_t m_done = 0;
  std::size_t m_failed = 0;
  bool m_enabled;
};

}  // namespace pw
