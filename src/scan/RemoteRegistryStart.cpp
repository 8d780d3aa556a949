/*
 * Starts a remote computer's Remote Registry service for one scan, undoes that afterwards, and
 * turns the outcome into the command line's sentences. Prepare opens the service through the
 * control service, records the state and start type it finds, waits out a pending state, switches
 * a disabled service to on-demand, starts it and polls until it runs; each failure goes into the
 * report with its step through Fail. Restore reverses only what the report's started and
 * startTypeChanged flags say Prepare did, acts once, and the destructor calls it for any path that
 * did not. WaitFor serves both, polling through RetryUntil with the clock and sleep from
 * ServiceWaits. The free functions read only a finished report.
 */
#include "scan/RemoteRegistryStart.h"

#include <algorithm>
#include <thread>

#include "platform/RetryWait.h"

namespace pw {
namespace {

// WaitFor keeps polling only while the state is one of these four transitional states.
bool Pending(ServiceState state) {
  return state == ServiceState::StartPending || state == ServiceState::StopPending ||
         state == ServiceState::ContinuePending || state == ServiceState::PausePending;
}

// The first polls come soon (the service usually starts within a second); later ones spaced
// out, so a slow start costs few round trips.
constexpr std::chrono::milliseconds kFirstPoll{100};
constexpr std::chrono::milliseconds kLongestPoll{1000};

}  // namespace

RemoteRegistryStarter::RemoteRegistryStarter(ServiceControlService& control, std::string machine,
                                             ServiceWaits waits)
    : m_control(control), m_machine(std::move(machine)), m_waits(std::move(waits)) {
  // Only hooks left empty get defaults, so a caller can supply its own clock and sleep while
  // ordinary runs use steady_clock and a real thread sleep.
  if (!m_waits.now) m_waits.now = [] { return std::chrono::steady_clock::now(); };
  if (!m_waits.sleep) {
    m_waits.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  }
}

RemoteRegistryStarter::~RemoteRegistryStarter() {
  // After an explicit Restore this call does nothing, because m_restored is already set; it acts
  // only on paths that never called Restore.
  try {
    Restore();
  } catch (...) {
    // A destructor must not throw; the report keeps what is known.
  }
}

// A later failure would overwrite the earlier one, but each path in Prepare returns right after
// calling this, so one Prepare records one failure.
void RemoteRegistryStarter::Fail(ServiceStep step, Result code) {
  m_report.error = code;
  m_report.failedStep = step;
}

// The first pass tests the state the caller passed in without querying, since the caller has just
// read or set it; later passes query. A failed query ends the wait with its code and leaves *state
// at the last good value. RetryUntil returning false means the limit passed first, which becomes
// kErrorTimeout.
Result RemoteRegistryStarter::WaitFor(ServiceState wanted, bool cancellable, ServiceState* state) {
  Result outcome = kErrorSuccess;
  bool asked = false;
  const bool settled = RetryUntil(
      [&] {
        if (asked) {
          if (Result r = m_service->QueryState(state); r != kErrorSuccess) {
            outcome = r;
            return true;
          }
        }
        asked = true;
        // A service that settles in another state (stopped again, paused) is waited for no more.
        if (*state == wanted || !Pending(*state)) return true;
        // Cancel is tested after the state, so a service that has already settled is reported as
        // settled rather than cancelled.
        if (cancellable && m_waits.cancel != nullptr && m_waits.cancel->load()) {
          outcome = kErrorCancelled;
          return true;
        }
        return false;
      },
      m_waits.limit, {kFirstPoll, kLongestPoll}, WaitClock{m_waits.now, m_waits.sleep});
  // Success here only means the service left the pending states; callers compare *state with the
  // state they wanted.
  return settled ? outcome : kErrorTimeout;
}

bool RemoteRegistryStarter::Prepare() {
  if (Result r = m_control.OpenService(m_machine, kRemoteRegistryServiceName, &m_service);
      r != kErrorSuccess) {
    // With the handle cleared, Restore finds nothing to undo and returns true.
    m_service.reset();
    Fail(ServiceStep::kOpen, r);
    return false;
  }
  ServiceState state = ServiceState::Stopped;
  ServiceStartType startType = ServiceStartType::Demand;
  if (Result r = m_service->QueryState(&state); r != kErrorSuccess) {
    Fail(ServiceStep::kQuery, r);
    return false;
  }
  if (Result r = m_service->QueryStartType(&startType); r != kErrorSuccess) {
    Fail(ServiceStep::kQuery, r);
    return false;
  }
  m_report.checked = true;
  // Milliseconds rounded up to whole seconds for the timeout message: 20000 gives 20, 1500 gives
  // 2.
  m_report.waitSeconds = static_cast<unsigned>((m_waits.limit.count() + 999) / 1000);
  m_report.state = state;
  m_report.startType = startType;
  // The left values start equal to the found ones, so a report in which nothing changed names the
  // same state twice.
  m_report.leftState = state;
  m_report.leftStartType = startType;
  if (state == ServiceState::Running) return true;
  if (Pending(state)) {
    // Starting on demand already, or stopping: let it settle first.
    if (Result r = WaitFor(ServiceState::Running, true, &state); r != kErrorSuccess) {
      Fail(ServiceStep::kWait, r);
      return false;
    }
    if (state == ServiceState::Running) return true;
  }
  // Only a stopped service is started; one that settled as paused is refused.
  if (state != ServiceState::Stopped) {
    // Paused: starting it is not ours to decide.
    Fail(ServiceStep::kStart, kErrorServiceNotActive);
    return false;
  }
  // Only a disabled start type is changed; automatic or manual services are started as they are.
  if (startType == ServiceStartType::Disabled) {
    if (Result r = m_service->ChangeStartType(ServiceStartType::Demand); r != kErrorSuccess) {
      Fail(ServiceStep::kChange, r);
      return false;
    }
    // Recorded before the start is tried, so Restore gives the start type back even when the start
    // then fails.
    m_report.startTypeChanged = true;
    m_report.leftStartType = ServiceStartType::Demand;
  }
  Result started = m_service->Start();
  // started stays false, so Restore will not stop a service this scan did not start.
  if (started == kErrorServiceAlreadyRunning) return true;  // someone else's start won the race
  if (started != kErrorSuccess) {
    Fail(ServiceStep::kStart, started);
    return false;
  }
  m_report.started = true;
  m_report.leftState = ServiceState::StartPending;
  // A service found stopping and waited into the stopped state is reported as found stopped, the
  // state Restore returns it to.
  m_report.state = ServiceState::Stopped;
  state = ServiceState::StartPending;
  Result waited = WaitFor(ServiceState::Running, true, &state);
  // Set before the result is checked, so a timed-out or failed start still records where the
  // service was last seen.
  m_report.leftState = state;
  if (waited != kErrorSuccess) {
    Fail(ServiceStep::kWait, waited);
    return false;
  }
  // The wait ended without a timeout but in a state other than running, for example stopped again.
  if (state != ServiceState::Running) {
    Fail(ServiceStep::kWait, kErrorServiceNotActive);
    return false;
  }
  return true;
}

bool RemoteRegistryStarter::Restore() {
  // A second call returns the first call's verdict without touching the service again.
  if (m_restored) return m_report.putBack;
  m_restored = true;
  if (m_service == nullptr) return true;
  if (m_report.started) {
    Result stopped = m_service->Stop();
    ServiceState state = ServiceState::StopPending;
    // The service is already stopped, which counts as put back (the test further down passes this
    // code over).
    if (stopped == kErrorServiceNotActive) {
      state = ServiceState::Stopped;
    } else if (stopped == kErrorSuccess) {
      // Not cancellable: Ctrl+C is what brought many scans here.
      stopped = WaitFor(ServiceState::Stopped, false, &state);
      // The wait settled, but in some state other than stopped; that is recorded as a timeout.
      if (stopped == kErrorSuccess && state != ServiceState::Stopped) stopped = kErrorTimeout;
    } else {
      // Any other stop failure: the state is read only so that the report can name it, and the
      // result of the read is ignored.
      m_service->QueryState(&state);
    }
    m_report.leftState = state;
    if (stopped != kErrorSuccess && stopped != kErrorServiceNotActive) {
      m_report.restoreError = stopped;
    }
  }
  // The start type is given back even if the stop failed; restoreError keeps the first error met.
  if (m_report.startTypeChanged) {
    if (Result r = m_service->ChangeStartType(m_report.startType); r != kErrorSuccess) {
      if (m_report.restoreError == kErrorSuccess) m_report.restoreError = r;
    } else {
      m_report.leftStartType = m_report.startType;
    }
  }
  m_report.putBack = m_report.restoreError == kErrorSuccess;
  // The handle is released, so nothing further is sent to the service.
  m_service.reset();
  return m_report.putBack;
}

const char* ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped:
      return "stopped";
    case ServiceState::StartPending:
      return "starting";
    case ServiceState::StopPending:
      return "stopping";
    case ServiceState::Running:
      return "running";
    case ServiceState::ContinuePending:
      return "resuming";
    case ServiceState::PausePending:
      return "pausing";
    case ServiceState::Paused:
      return "paused";
  }
  return "unknown";
}

const char* ServiceStartTypeName(ServiceStartType startType) {
  switch (startType) {
    case ServiceStartType::Boot:
      return "boot";
    case ServiceStartType::System:
      return "system";
    case ServiceStartType::Automatic:
      return "automatic";
    case ServiceStartType::Demand:
      return "manual";
    case ServiceStartType::Disabled:
      return "disabled";
  }
  return "unknown";
}

namespace {

std::string Found(const ServiceStartReport& report) {
  return std::string(ServiceStateName(report.state)) + ", start type " +
         ServiceStartTypeName(report.startType);
}

std::string Left(const ServiceStartReport& report) {
  return std::string(ServiceStateName(report.leftState)) + ", start type " +
         ServiceStartTypeName(report.leftStartType);
}

}  // namespace

// Found stopped and disabled, then changed, started and put back, this gives: "the Remote Registry
// service was found stopped, start type disabled; it was set to start manually and started for the
// scan, then put back as found".
std::string DescribeServiceStart(const ServiceStartReport& report) {
  if (!report.checked) return "the Remote Registry service could not be checked";
  std::string text = "the Remote Registry service was found " + Found(report);
  if (!report.started && !report.startTypeChanged) return text + "; nothing was changed";
  text += "; it was";
  if (report.startTypeChanged) text += " set to start manually";
  if (report.startTypeChanged && report.started) text += " and";
  if (report.started) text += " started for the scan";
  if (report.putBack) return text + ", then put back as found";
  return text + ", and could not be put back: it is left " + Left(report);
}

std::string ServiceStartFailureMessage(const MessageTextService& messages,
                                       const ServiceStartReport& report) {
  const ServiceStep step = report.failedStep;
  // Access denied and cancellation are worded the same whichever step met them.
  if (report.error == kErrorAccessDenied) {
    return "Access to the Remote Registry service was denied: only an administrator of that "
           "computer may start it (a local account other than the built-in Administrator only "
           "where LocalAccountTokenFilterPolicy is set there).";
  }
  if (report.error == kErrorCancelled) {
    return "The start of the Remote Registry service was interrupted.";
  }
  // Only a timeout at the wait step names the seconds waited; at other steps it takes the general
  // wording below.
  if (step == ServiceStep::kWait && report.error == kErrorTimeout) {
    return "The Remote Registry service did not start within " +
           std::to_string(report.waitSeconds) + " seconds; it is " +
           ServiceStateName(report.leftState) + ".";
  }
  // kNone, kStart and kWait all keep this default wording.
  const char* what = "could not be started";
  switch (step) {
    case ServiceStep::kOpen:
      what = "could not be opened";
      break;
    case ServiceStep::kQuery:
      what = "could not be queried";
      break;
    case ServiceStep::kChange:
      what = "could not be set to start manually";
      break;
    case ServiceStep::kNone:
    case ServiceStep::kStart:
    case ServiceStep::kWait:
      break;
  }
  return std::string("The Remote Registry service ") + what + " (" +
         MessageTextOrCode(messages, report.error) + ")";
}

std::string ServiceRestoreFailureMessage(const MessageTextService& messages,
                                         const ServiceStartReport& report) {
  return "The Remote Registry service could not be put back as it was found (" +
         MessageTextOrCode(messages, report.restoreError) + "): it is left " + Left(report) +
         ", where it was " + Found(report) + ".";
}

bool RemoteRegistryNotRunning(Result code) { return code == kPwRemoteRegistryUnavailable; }

std::string RemoteRegistryConnectMessage(const MessageTextService& messages, Result code) {
  if (RemoteRegistryNotRunning(code)) {
    return OwnMessageText(kPwRemoteRegistryUnavailable) +
           " Start it there, or have plugwarden-scan start it for the scan and stop it again "
           "afterwards with --start-remote-registry.";
  }
  if (code == kErrorAccessDenied || code == kPwRemoteRegistryDenied) {
    return OwnMessageText(kPwRemoteRegistryDenied);
  }
  return MessageTextOrCode(messages, code);
}

}  // namespace pw
