#pragma once
// The NDR stubs of the service control calls that starting one service and putting it back need:
// requests encoded, answers decoded and bounds-checked. Pure byte-buffer code without I/O.
#include <cstdint>
#include <string>

#include "platform/rpc/RpcPdu.h"
#include "platform/rpc/WinregStubs.h"

namespace pw::rpc {

// svcctl 367ABB81-9844-35F1-AD32-98F038001003, version 2.0.
inline constexpr SyntaxId kSvcctlInterface = {0x81, 0xbb, 0x7a, 0x36, 0x44, 0x98, 0xf1,
                                              0x35, 0xad, 0x32, 0x98, 0xf0, 0x38, 0x00,
                                              0x10, 0x03, 0x02, 0x00, 0x00, 0x00};

// svcctl opnums.
inline constexpr std::uint16_t kOpCloseServiceHandle = 0;
inline constexpr std::uint16_t kOpControlService = 1;
inline constexpr std::uint16_t kOpQueryServiceStatus = 6;
inline constexpr std::uint16_t kOpChangeServiceConfig = 11;
inline constexpr std::uint16_t kOpOpenScManager = 15;
inline constexpr std::uint16_t kOpOpenService = 16;
inline constexpr std::uint16_t kOpQueryServiceConfig = 17;
inline constexpr std::uint16_t kOpStartService = 19;

// Access rights: the manager only to open a service by name; the service to read and change
// its configuration, read its state, start and stop it.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;

inline constexpr std::uint32_t kServiceNoChange = 0xFFFFFFFF;
inline constexpr std::uint32_t kServiceControlStop = 1;
// The most a configuration answer may be asked to hold.
inline constexpr std::uint32_t kMaxServiceConfigBytes = 8 * 1024;

// SERVICE_STATUS.
struct ServiceStatus {
  std::uint32_t serviceType = 0;
  std::uint32_t currentState = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
};

// What QUERY_SERVICE_CONFIGW holds that we read.
struct ServiceConfig {
  std::uint32_t serviceType = 0;
  std::uint32_t startType = 0;
  std::uint32_t errorControl = 0;
  std::u16string displayName;
};

Bytes EncodeOpenScManager(const std::u16string& machine, std::uint32_t access);
Bytes EncodeOpenService(const PolicyHandle& manager, const std::u16string& name,
                        std::uint32_t access);
Bytes EncodeQueryServiceStatus(const PolicyHandle& service);
Bytes EncodeQueryServiceConfig(const PolicyHandle& service, std::uint32_t bufferBytes);
// Changes the start type alone: every other setting SERVICE_NO_CHANGE or null.
Bytes EncodeChangeStartType(const PolicyHandle& service, std::uint32_t startType);
Bytes EncodeStartService(const PolicyHandle& service);  // without arguments
Bytes EncodeControlService(const PolicyHandle& service, std::uint32_t control);
Bytes EncodeCloseServiceHandle(const PolicyHandle& handle);

// Answers: the call's status, or kRpcProtocolError when the stub is not laid out as the call's
// answer (bytes missing or left over, a count past the end), whatever status it ends with.
// OpenSCManager, OpenService and CloseServiceHandle answer with a handle: DecodeHandleResponse.
Result DecodeServiceStatusResponse(ByteView stub, ServiceStatus* status);  // also ControlService
Result DecodeQueryServiceConfigResponse(ByteView stub, ServiceConfig* config);
Result DecodeChangeServiceConfigResponse(ByteView stub);
Result DecodeStartServiceResponse(ByteView stub);

}  // namespace pw::rpc
