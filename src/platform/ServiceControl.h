#pragma once
// The service control manager of a remote computer, as far as starting one service for a scan
// and putting it back afterwards needs it. Linux speaks the service control protocol over the
// \svcctl pipe of the scan's own SMB session; Windows asks its own service control manager.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ResultCodes.h"

// windows.h names OpenServiceW so; the seam's operation keeps its own name wherever the two meet.
#ifdef OpenService
#undef OpenService
#endif

namespace pw {

// SERVICE_STATUS.dwCurrentState.
enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// QUERY_SERVICE_CONFIG.dwStartType.
enum class ServiceStartType : std::uint32_t {
  Boot = 0,
  System = 1,
  Automatic = 2,
  Demand = 3,
  Disabled = 4,
};

inline constexpr Result kErrorServiceAlreadyRunning = 1056;
inline constexpr Result kErrorServiceDisabled = 1058;
inline constexpr Result kErrorServiceNotActive = 1062;
inline constexpr Result kErrorServiceDoesNotExist = 1060;
inline constexpr Result kErrorServiceRequestTimeout = 1053;

// One service opened with the rights to read its state and configuration, change its start
// type, start and stop it; destroying it closes its handles.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual Result QueryState(ServiceState* state) = 0;              // QueryServiceStatus
  virtual Result QueryStartType(ServiceStartType* startType) = 0;  // QueryServiceConfigW
  // ChangeServiceConfigW with every other setting left as it is.
  virtual Result ChangeStartType(ServiceStartType startType) = 0;
  virtual Result Start() = 0;  // StartServiceW without arguments
  virtual Result Stop() = 0;   // ControlService(SERVICE_CONTROL_STOP)
};

class ServiceControlService {
 public:
  virtual ~ServiceControlService() = default;
  // Opens serviceName in the service control manager of machine, over the ipc$ connection the
  // scan holds to it.
  virtual Result OpenService(const std::string& machine, const std::string& serviceName,
                             std::unique_ptr<ServiceHandle>* service) = 0;
};

}  // namespace pw
