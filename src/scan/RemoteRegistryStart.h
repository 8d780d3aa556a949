#pragma once
// Starting a computer's Remote Registry service for one scan and putting it back afterwards:
// Windows client editions ship with it disabled, and a server may have it stopped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/MessageText.h"
#include "platform/ServiceControl.h"

namespace pw {

inline constexpr char kRemoteRegistryServiceName[] = "RemoteRegistry";

// How long the start and the stop may take, and how the waits for them pass.
struct ServiceWaits {
  // The longest one wait for a state may take (the scan's operation timeout).
  std::chrono::milliseconds limit{20000};
  std::function<std::chrono::steady_clock::time_point()> now;  // default: steady_clock
  std::function<void(std::chrono::milliseconds)> sleep;        // default: the thread sleeps
  // Once set, a wait for the start ends at once, and what was changed is put back.
  const std::atomic<bool>* cancel = nullptr;
};

// The step of the start that met a failure.
enum class ServiceStep : std::uint8_t {
  kNone,
  kOpen,    // the service manager or the service
  kQuery,   // its state or start type
  kChange,  // set to start on demand
  kStart,
  kWait,  // for it to run
};

// What was found, what was done and whether it was put back.
struct ServiceStartReport {
  bool checked = false;                        // state and start type were read
  ServiceState state = ServiceState::Stopped;  // as found
  ServiceStartType startType = ServiceStartType::Demand;
  bool startTypeChanged = false;                // from disabled to started on demand
  bool started = false;                         // started for the scan
  Result error = kErrorSuccess;                 // why the service could not be made to run
  ServiceStep failedStep = ServiceStep::kNone;  // the step that met it
  unsigned waitSeconds = 0;                     // how long a start was waited for at most
  bool putBack = true;                          // nothing is left changed
  Result restoreError = kErrorSuccess;
  ServiceState leftState = ServiceState::Stopped;  // where putting back failed
  ServiceStartType leftStartType = ServiceStartType::Demand;
};

// The start and its undoing, over one service of one machine. Restore runs from the
// destructor too, so no path out of a scan leaves the service changed without a word.
class RemoteRegistryStarter {
 public:
  RemoteRegistryStarter(ServiceControlService& control, std::string machine, ServiceWaits waits);
  ~RemoteRegistryStarter();
  RemoteRegistryStarter(const RemoteRegistryStarter&) = delete;
  RemoteRegistryStarter& operator=(const RemoteRegistryStarter&) = delete;

  // Reads the state and start type; a service not running is set to start on demand when
  // disabled, started, and waited for. True when it runs.
  bool Prepare();
  // Puts back what Prepare changed: stops the service it started, then gives back the start
  // type it changed. True when nothing is left changed. Later calls do nothing.
  bool Restore();
  const ServiceStartReport& Report() const { return m_report; }

 private:
  // Polls until the service is in `wanted` or in no pending state, *state the last state seen:
  // kErrorTimeout past the limit, kErrorCancelled on cancel (when cancellable).
  Result WaitFor(ServiceState wanted, bool cancellable, ServiceState* state);
  void Fail(ServiceStep step, Result code);

  ServiceControlService& m_control;
  std::string m_machine;
  ServiceWaits m_waits;
  std::unique_ptr<ServiceHandle> m_service;
  ServiceStartReport m_report;
  bool m_restored = false;
};

// Words for states and start types, as Windows' own service tools name them: "running",
// "stopped", ...; "automatic", "manual", "disabled", ...
const char* ServiceStateName(ServiceState state);
const char* ServiceStartTypeName(ServiceStartType startType);

// One sentence of what was found, done and put back, for the command line's report.
std::string DescribeServiceStart(const ServiceStartReport& report);
// The message for a service that could not be made to run.
std::string ServiceStartFailureMessage(const MessageTextService& messages,
                                       const ServiceStartReport& report);
// The message for a service that could not be put back, naming the state it is left in.
std::string ServiceRestoreFailureMessage(const MessageTextService& messages,
                                         const ServiceStartReport& report);

// The command line's message for a remote registry connection that failed with code: the
// Remote Registry service not running and access refused are explained with what to do; any
// other code has the system's text. The window has its own (app::WindowConnectMessage).
std::string RemoteRegistryConnectMessage(const MessageTextService& messages, Result code);
// Whether a remote registry connection failed because the service is not running, so that
// starting it may help.
bool RemoteRegistryNotRunning(Result code);

}  // namespace pw
