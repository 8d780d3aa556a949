/*
 * Opens one service on a remote computer's service control manager and wraps the two handles in a
 * Win32Service, through which the caller queries and changes the service's state and start type.
 * Both handles are held by ScHandle, so every early return in OpenService closes whatever was
 * already opened. The manager stays open for as long as the service object lives. Each operation
 * returns the system's error code from GetLastError when its call fails and kErrorSuccess
 * otherwise.
 */
#include "platform/win32/Win32ServiceControl.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/win32/WideText.h"

namespace pw {
namespace {

// Deleter for ScHandle; unique_ptr calls it only for a non-null handle, so a failed open is never
// passed to CloseServiceHandle.
struct CloseServiceHandleOf {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, CloseServiceHandleOf>;

// Must be called right after the failing call, before anything else can overwrite the thread's
// last error.
Result LastError() { return static_cast<Result>(GetLastError()); }

class Win32Service final : public ServiceHandle {
 public:
  // The manager's handle is kept as long as the service's and closed after it.
  Win32Service(ScHandle manager, ScHandle service)
      : m_manager(std::move(manager)), m_service(std::move(service)) {}

  Result QueryState(ServiceState* state) override {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(m_service.get(), &status)) return LastError();
    *state = static_cast<ServiceState>(status.dwCurrentState);
    return kErrorSuccess;
  }

  Result QueryStartType(ServiceStartType* startType) override {
    // The first call asks for the size the configuration and its strings need.
    DWORD needed = 0;
    if (!QueryServiceConfigW(m_service.get(), nullptr, 0, &needed)) {
      DWORD error = GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER) return static_cast<Result>(error);
    }
    // Whole structures, so the buffer is aligned as the structure needs.
    std::vector<QUERY_SERVICE_CONFIGW> buffer(
        (std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIGW)) + sizeof(QUERY_SERVICE_CONFIGW) -
         1) /
        sizeof(QUERY_SERVICE_CONFIGW));
    // The size passed is the rounded-up buffer's: if needed is one byte more than two structures,
    // three structures' worth of bytes are passed.
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(QUERY_SERVICE_CONFIGW));
    if (!QueryServiceConfigW(m_service.get(), buffer.data(), size, &needed)) return LastError();
    *startType = static_cast<ServiceStartType>(buffer.front().dwStartType);
    return kErrorSuccess;
  }

  Result ChangeStartType(ServiceStartType startType) override {
    if (!ChangeServiceConfigW(m_service.get(), SERVICE_NO_CHANGE, static_cast<DWORD>(startType),
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr)) {
      return LastError();
    }
    return kErrorSuccess;
  }

  Result Start() override {
    if (!StartServiceW(m_service.get(), 0, nullptr)) return LastError();
    return kErrorSuccess;
  }

  Result Stop() override {
    SERVICE_STATUS status{};
    if (!ControlService(m_service.get(), SERVICE_CONTROL_STOP, &status)) return LastError();
    return kErrorSuccess;
  }

 private:
  // Declared before m_service, so it is destroyed after it; the order of these two members is what
  // closes the service handle before the manager's.
  ScHandle m_manager;
  ScHandle m_service;
};

}  // namespace

std::wstring ServiceManagerName(const std::string& machine) {
  std::wstring name = WideText(machine);
  // "host" becomes "\\host"; a name already starting with two backslashes is returned as
  // converted.
  if (name.rfind(L"\\\\", 0) != 0) name.insert(0, L"\\\\");
  return name;
}

Result Win32ServiceControl::OpenService(const std::string& machine, const std::string& serviceName,
                                        std::unique_ptr<ServiceHandle>* service) {
  ScHandle manager(
      OpenSCManagerW(ServiceManagerName(machine).c_str(), nullptr, SC_MANAGER_CONNECT));
  if (!manager) return LastError();
  ScHandle opened(OpenServiceW(manager.get(), WideText(serviceName).c_str(), kServiceStartRights));
  if (!opened) return LastError();
  *service = std::make_unique<Win32Service>(std::move(manager), std::move(opened));
  return kErrorSuccess;
}

}  // namespace pw
