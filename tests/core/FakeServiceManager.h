#pragma once
// A service control manager played by hand: one service whose state, start type and answers a
// test sets, every call written to a log. Windows behaviours no real peer here shows (a service
// disabled, one that starts on demand or never starts, calls refused) come from this.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"
#include "scan/RemoteRegistryStart.h"

namespace pw::test {

class FakeServiceManager final : public ServiceControlService {
 public:
  // The service as found.
  ServiceState state = ServiceState::Stopped;
  ServiceStartType startType = ServiceStartType::Demand;
  // Pending answers to state queries after a start (a stop) before it runs (stops); -1: never.
  int pollsToRun = 1;
  int pollsToStop = 1;
  // Planted answers by call: "open", "state", "config", "change", "restore" (a change back from
  // demand start), "start", "stop".
  std::map<std::string, Result> fail;
  std::vector<std::string> log;   // "open MACHINE SERVICE", "state", "config", "change manual", ...
  std::function<void()> onQuery;  // after each state query, e.g. to press Ctrl+C

  Result OpenService(const std::string& machine, const std::string& serviceName,
                     std::unique_ptr<ServiceHandle>* service) override {
    Note("open " + machine + " " + serviceName);
    if (Result r = Planted("open"); r != kErrorSuccess) return r;
    *service = std::make_unique<Handle>(*this);
    return kErrorSuccess;
  }
  bool Running() {
    std::lock_guard lock(m_mutex);
    return state == ServiceState::Running;
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(m_mutex);
    return log;
  }

 private:
  class Handle final : public ServiceHandle {
   public:
    explicit Handle(FakeServiceManager& owner) : m_owner(owner) {}
    ~Handle() override { m_owner.Note("close"); }
    Result QueryState(ServiceState* state) override {
      Result r = m_owner.Query(state);
      if (m_owner.onQuery) m_owner.onQuery();
      return r;
    }
    Result QueryStartType(ServiceStartType* startType) override {
      m_owner.Note("config");
      if (Result r = m_owner.Planted("config"); r != kErrorSuccess) return r;
      std::lock_guard lock(m_owner.m_mutex);
      *startType = m_owner.startType;
      return kErrorSuccess;
    }
    Result ChangeStartType(ServiceStartType startType) override {
      m_owner.Note(std::string("change ") + ServiceStartTypeName(startType));
      std::lock_guard lock(m_owner.m_mutex);
      const bool back =
          m_owner.startType == ServiceStartType::Demand && startType != ServiceStartType::Demand;
      if (Result r = m_owner.PlantedLocked(back ? "restore" : "change"); r != kErrorSuccess) {
        return r;
      }
      m_owner.startType = startType;
      return kErrorSuccess;
    }
    Result Start() override {
      m_owner.Note("start");
      if (Result r = m_owner.Planted("start"); r != kErrorSuccess) return r;
      std::lock_guard lock(m_owner.m_mutex);
      if (m_owner.state == ServiceState::Running) return kErrorServiceAlreadyRunning;
      if (m_owner.startType == ServiceStartType::Disabled) return kErrorServiceDisabled;
      m_owner.state = ServiceState::StartPending;
      m_owner.m_pollsLeft = m_owner.pollsToRun;
      return kErrorSuccess;
    }
    Result Stop() override {
      m_owner.Note("stop");
      if (Result r = m_owner.Planted("stop"); r != kErrorSuccess) return r;
      std::lock_guard lock(m_owner.m_mutex);
      if (m_owner.state == ServiceState::Stopped) return kErrorServiceNotActive;
      m_owner.state = ServiceState::StopPending;
      m_owner.m_pollsLeft = m_owner.pollsToStop;
      return kErrorSuccess;
    }

   private:
    FakeServiceManager& m_owner;
  };

  void Note(const std::string& entry) {
    std::lock_guard lock(m_mutex);
    log.push_back(entry);
  }
  Result Planted(const std::string& call) {
    std::lock_guard lock(m_mutex);
    return PlantedLocked(call);
  }
  Result PlantedLocked(const std::string& call) {
    auto it = fail.find(call);
    return it == fail.end() ? kErrorSuccess : it->second;
  }
  Result Query(ServiceState* out) {
    std::lock_guard lock(m_mutex);
    log.push_back("state");
    if (Result r = PlantedLocked("state"); r != kErrorSuccess) return r;
    const bool pending = state == ServiceState::StartPending || state == ServiceState::StopPending;
    // A service found pending counts down from the first query.
    if (pending && !m_pollsLeft) {
      m_pollsLeft = state == ServiceState::StartPending ? pollsToRun : pollsToStop;
    }
    if (pending && *m_pollsLeft >= 0 && (*m_pollsLeft)-- == 0) {
      state = state == ServiceState::StartPending ? ServiceState::Running : ServiceState::Stopped;
    }
    *out = state;
    return kErrorSuccess;
  }

  std::mutex m_mutex;
  std::optional<int> m_pollsLeft;
};

// Waits that pass on a clock of their own: a test never sleeps.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds slept{0};
  ServiceWaits Waits(std::chrono::milliseconds limit, const std::atomic<bool>* cancel = nullptr) {
    ServiceWaits waits;
    waits.limit = limit;
    waits.now = [this] { return now; };
    waits.sleep = [this](std::chrono::milliseconds pause) {
      now += pause;
      slept += pause;
    };
    waits.cancel = cancel;
    return waits;
  }
};

}  // namespace pw::test
