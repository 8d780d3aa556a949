/*
 * Turns Result codes into message text on POSIX systems and locates the local Wine prefix. Texts
 * come from a fixed table of codes and wording; the one code that names the prefix is built at
 * call time, and codes the table lacks go to OwnMessageText. SystemMessages hands out one shared
 * instance.
 */
#include <cstdlib>
#include <string>

#include "platform/LocalRegistryLocation.h"
#include "platform/MessageText.h"
#include "platform/PlatformServices.h"
#include "platform/ServiceControl.h"
#include "platform/smb2/Errors.h"

namespace pw {
namespace {

// One row of kTexts: a code and its text, a string literal that lives for the whole program.
struct Entry {
  Result code;
  const char* text;
};

// Texts worded like the system's own, for every code our backends return.
constexpr Entry kTexts[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorFileNotFound, "The system cannot find the file specified."},
    {kErrorPathNotFound, "The system cannot find the path specified."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {kErrorBadFormat, "An attempt was made to load a program with an incorrect format."},
    {kErrorInvalidData, "The data is invalid."},
    {kErrorOutOfMemory, "Not enough memory resources are available to complete this operation."},
    {kErrorSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {kErrorNotSupported, "The request is not supported."},
    {kErrorBadNetPath, "The network path was not found."},
    {kErrorNetworkBusy, "The network is busy."},
    {kErrorBadnetResponse, "The specified server cannot perform the requested operation."},
    {kErrorUnexpectedNetworkError, "An unexpected network error occurred."},
    {kErrorBadNetName, "The network name cannot be found."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorBrokenPipe, "The pipe has been ended."},
    {kErrorSemTimeout, "The semaphore timeout period has expired."},
    {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
    {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {kErrorBadPathName, "The specified path is invalid."},
    {kErrorFilenameExcedRange, "The filename or extension is too long."},
    {kErrorBadPipe, "The pipe state is invalid."},
    {kErrorPipeBusy, "All pipe instances are busy."},
    {kErrorNoData, "The pipe is being closed."},
    {kErrorPipeNotConnected, "No process is on the other end of the pipe."},
    {kErrorMoreData, "More data is available."},
    {kErrorNoMoreItems, "No more data is available."},
    {kErrorInvalidAddress, "Attempt to access invalid address."},
    {kErrorRegistryCorrupt, "The configuration registry database is corrupt."},
    {kErrorRegistryIoFailed,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not "
     "read in, or write out, or flush, one of the files that contain the system's image of the "
     "registry."},
    {kErrorNotRegistryFile,
     "The system has attempted to load or restore a file into the registry, but the specified "
     "file is not in a registry file format."},
    {kErrorKeyDeleted,
     "Illegal operation attempted on a registry key that has been marked for deletion."},
    {kErrorBadDevice, "The specified device name is invalid."},
    {kErrorConnectionUnavail,
     "The device is not currently connected but it is a remembered connection."},
    {kErrorSessionCredentialConflict,
     "Multiple connections to a server or shared resource by the same user, using more than one "
     "user name, are not allowed. Disconnect all previous connections to the server or shared "
     "resource and try again."},
    {kErrorConnectionRefused, "The remote computer refused the network connection."},
    {kErrorNetworkUnreachable, "The network location cannot be reached."},
    {kErrorHostUnreachable, "The network location cannot be reached."},
    {kErrorNoLogonServers,
     "There are currently no logon servers available to service the logon request."},
    {kErrorNoSuchLogonSession,
     "A specified logon session does not exist. It may already have been terminated."},
    {kErrorLogonFailure, "The user name or password is incorrect."},
    {kErrorWrongTargetName, "The target account name is incorrect."},
    {kErrorTimeout, "This operation returned because the timeout period expired."},
    {kErrorNotConnected, "This network connection does not exist."},
    {kErrorCancelled, "The operation was canceled by the user."},
    {kErrorServiceRequestTimeout,
     "The service did not respond to the start or control request in a timely fashion."},
    {kErrorServiceAlreadyRunning, "An instance of the service is already running."},
    {kErrorServiceDisabled,
     "The service cannot be started, either because it is disabled or because it has no enabled "
     "devices associated with it."},
    {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {kErrorServiceNotActive, "The service has not been started."},
    {kRpcServerUnavailable, "The RPC server is unavailable."},
    {kRpcUnknownIf, "The interface is unknown."},
    {kRpcCallFailed, "The remote procedure call failed."},
    {kRpcServerTooBusy, "The RPC server is too busy to complete this operation."},
    {kRpcProtocolError, "A remote procedure call (RPC) protocol error occurred."},
    {kRpcBadStubData, "The stub received bad data."},
    {kEPointer, "Invalid pointer"},
    {kEOutOfMemory, "Not enough memory resources are available to complete this operation."},
    {kEFail, "Unspecified error"},
    {kEInvalidArg, "The parameter is incorrect."},
    {kRegdbEClassNotReg, "Class not registered"},
    // The SMB2 client's own failures are meant to be mapped by the session that uses the client;
    // should one pass through unmapped, it still reads as what happened.
    {smb2::kProtocolError, "The server's answer did not follow the SMB2 protocol."},
    {smb2::kConnectionLost, "The network connection to the server was lost."},
    {smb2::kPipeUnavailable, "The server has no named pipe by that name."},
    {smb2::kPipeStarting, "The service behind the named pipe is still starting."},
    {smb2::kPipeDenied, "The server refused the account access to the named pipe."},
};

// Holds no members, so one instance can serve every caller and thread.
class PosixMessageText final : public MessageTextService {
 public:
  // Answers in three steps: the Wine prefix message, then the table, then OwnMessageText.
  std::string FormatMessageText(Result code) const override {
    // Built here rather than in the table because the text names the prefix folder, which depends
    // on the environment at the time of the call.
    if (code == kPwNoWinePrefix) {
      // With WINEPREFIX unset and HOME /home/u, the text names /home/u/.wine as the place
      // searched.
      return "No Windows registry was found on this computer: there is no Wine prefix with a "
             "system.reg in " +
             LocalRegistryLocation() + " (set WINEPREFIX to use another prefix).";
    }
    // Linear search where the first match wins, so a code listed twice shows only its first text.
    // kErrorNetworkUnreachable and kErrorHostUnreachable are separate codes sharing one wording.
    for (const Entry& entry : kTexts) {
      // Converting the literal to std::string copies it, so the caller owns the answer.
      if (entry.code == code) return entry.text;
    }
    // Any code absent from kTexts is answered by OwnMessageText.
    return OwnMessageText(code);
  }
};

}  // namespace

// The folder used as the Wine prefix: WINEPREFIX when set and not empty, else $HOME/.wine. Both
// variables are read at each call, so a change is seen by the next one.
std::string LocalRegistryLocation() {
  // An empty WINEPREFIX counts as unset, so "WINEPREFIX=" falls back to the home folder instead of
  // giving an empty prefix.
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') {
    return prefix;
  }
  // With HOME unset the answer is "/.wine", a folder at the file system root.
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.wine";
}

// A function-local static is built once, on first call, and C++ makes that first initialisation
// thread-safe; every caller gets the same object.
const MessageTextService& SystemMessages() {
  // const suffices because FormatMessageText is a const method and the object holds no state.
  static const PosixMessageText messages;
  return messages;
}

}  // namespace pw
