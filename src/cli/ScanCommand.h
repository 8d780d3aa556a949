#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Secret.h"
#include "cli/TargetScan.h"

namespace pw {

// Exit statuses, as virus scanners use them.
inline constexpr int kExitClean = 0;
inline constexpr int kExitRedFound = 1;
inline constexpr int kExitFailure = 2;

// The process's side of a run: where text goes, what the streams are, where a password comes
// from and how the network is set up. main() fills it from the system, tests plant their own.
struct CommandIo {
  std::function<bool(std::string_view)> writeOut;  // standard output; false when it failed
  std::function<void(std::string_view)> writeErr;  // standard error
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  bool colourAllowed = true;  // false when NO_COLOR is set or the terminal is "dumb"
  PasswordSources passwords;
  // --timeout and --port, applied before the first connection.
  std::function<void(unsigned timeoutMs, std::optional<unsigned> port)> configureNetwork;
  // Called with the temporary output file's name while there is one, and with "" after.
  std::function<void(const std::string&)> onTemporaryFile;
  // Called once before the scans when a run may change targets' services: from then on Ctrl+C
  // sets the flag returned (the scans stop and put back what they changed) instead of ending
  // the program at once.
  std::function<const std::atomic<bool>*()> catchInterrupt;
};

// The whole command: parse, check, scan, write; returns the exit status.
int RunCommand(const std::vector<std::string>& args, const CliEnvironment& environment,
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
