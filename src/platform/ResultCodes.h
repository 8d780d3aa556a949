#pragma once
#include <cstdint>
#include <string>

namespace pw {

// Windows result codes: system error codes (WIN32) and HRESULTs share this type.
using Result = std::uint32_t;

// System error codes the registry, network and message services speak.
inline constexpr Result kErrorSuccess = 0;
inline constexpr Result kErrorFileNotFound = 2;
inline constexpr Result kErrorPathNotFound = 3;
inline constexpr Result kErrorAccessDenied = 5;
inline constexpr Result kErrorInvalidHandle = 6;
inline constexpr Result kErrorNotEnoughMemory = 8;
inline constexpr Result kErrorBadFormat = 11;
inline constexpr Result kErrorInvalidData = 13;
inline constexpr Result kErrorOutOfMemory = 14;
inline constexpr Result kErrorSharingViolation = 32;
inline constexpr Result kErrorNotSupported = 50;
inline constexpr Result kErrorBadNetPath = 53;
inline constexpr Result kErrorNetworkBusy = 54;
inline constexpr Result kErrorUnexpectedNetworkError = 59;
inline constexpr Result kErrorBadNetName = 67;
inline constexpr Result kErrorInvalidParameter = 87;
inline constexpr Result kErrorBrokenPipe = 109;
inline constexpr Result kErrorInsufficientBuffer = 122;
inline constexpr Result kErrorInvalidName = 123;
inline constexpr Result kErrorBadPathName = 161;
inline constexpr Result kErrorFilenameExcedRange = 206;
inline constexpr Result kErrorBadPipe = 230;
inline constexpr Result kErrorPipeBusy = 231;
inline constexpr Result kErrorNoData = 232;
inline constexpr Result kErrorPipeNotConnected = 233;
inline constexpr Result kErrorMoreData = 234;
inline constexpr Result kErrorNoMoreItems = 259;
inline constexpr Result kErrorInvalidAddress = 487;
inline constexpr Result kErrorBadDevice = 1200;
inline constexpr Result kErrorConnectionUnavail = 1201;
inline constexpr Result kErrorSessionCredentialConflict = 1219;
inline constexpr Result kErrorConnectionRefused = 1225;
inline constexpr Result kErrorNetworkUnreachable = 1231;
inline constexpr Result kErrorHostUnreachable = 1232;
inline constexpr Result kErrorLogonFailure = 1326;
inline constexpr Result kErrorNoLogonServers = 1311;
inline constexpr Result kErrorNoSuchLogonSession = 1312;
inline constexpr Result kErrorWrongTargetName = 1396;
inline constexpr Result kErrorBadnetResponse = 58;
inline constexpr Result kErrorNotConnected = 2250;
inline constexpr Result kErrorRegistryCorrupt = 1015;
inline constexpr Result kErrorRegistryIoFailed = 1016;
inline constexpr Result kErrorNotRegistryFile = 1017;
inline constexpr Result kErrorKeyDeleted = 1018;
inline constexpr Result kErrorTimeout = 1460;
inline constexpr Result kErrorCancelled = 1223;
inline constexpr Result kRpcServerTooBusy = 1723;
inline constexpr Result kErrorSemTimeout = 121;
inline constexpr Result kRpcServerUnavailable = 1722;
inline constexpr Result kRpcUnknownIf = 1717;
inline constexpr Result kRpcCallFailed = 1726;
inline constexpr Result kRpcProtocolError = 1728;
inline constexpr Result kRpcBadStubData = 1783;

// HRESULTs raised by the XML navigator.
inline constexpr Result kEPointer = 0x80004003u;
inline constexpr Result kEOutOfMemory = 0x8007000Eu;
inline constexpr Result kEFail = 0x80004005u;
inline constexpr Result kEInvalidArg = 0x80070057u;
inline constexpr Result kRegdbEClassNotReg = 0x80040154u;

// Codes of our own (the customer bit 29 set, as Windows reserves for applications).
// Their texts are in the message-text service; backends pick the one that fits.
inline constexpr Result kPwNoWinePrefix = 0x20000001u;  // no Wine prefix at the expected place
inline constexpr Result kPwRegistryFileUnreadable = 0x20000002u;  // system.reg cannot be read
inline constexpr Result kPwNotWineRegistry = 0x20000003u;  // the file is not a Wine registry file
inline constexpr Result kPwHiveUnreadable =
    0x20000004u;                                   // an offline hive cannot be opened or read
inline constexpr Result kPwNotHive = 0x20000005u;  // the file is not a registry hive
inline constexpr Result kPwRemoteRegistryUnavailable = 0x20000006u;  // the service is not running
inline constexpr Result kPwNotConnected = 0x20000007u;          // no ipc$ session for that machine
inline constexpr Result kPwHiveChanged = 0x20000008u;           // the hive file changed while read
inline constexpr Result kPwTooManySubkeys = 0x20000009u;        // a key yielded more than the cap
inline constexpr Result kPwPortNotSelectable = 0x2000000Au;     // the system's network has one port
inline constexpr Result kPwHiveLoadUnavailable = 0x2000000Bu;   // no way to load a hive file here
inline constexpr Result kPwEncryptionRequired = 0x20000010u;    // encryption we cannot provide
inline constexpr Result kPwRemoteRegistryDenied = 0x20000011u;  // the winreg pipe or HKLM refused
inline constexpr Result kPwPipeStarting = 0x20000012u;  // the pipe's service is still starting

// "0x%08X" form of a code, for texts that name it.
std::string FormatResultCode(Result code);

}  // namespace pw
