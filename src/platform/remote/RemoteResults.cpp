#include "platform/remote/RemoteResults.h"

#include "platform/smb2/Errors.h"

namespace pw {

Result RemoteResult(RemoteStep step, Result code) {
  const bool registry = step == RemoteStep::kOpenRegistry;
  switch (code) {
    // A peer that breaks off or speaks no SMB2 at login is a broken connection, not an RPC
    // failure that would blame a service.
    case smb2::kProtocolError:
      return step == RemoteStep::kLogin ? kErrorUnexpectedNetworkError : kRpcProtocolError;
    case smb2::kConnectionLost:
      return step == RemoteStep::kLogin ? kErrorUnexpectedNetworkError : kRpcServerUnavailable;
    case smb2::kPipeDenied:
      return registry ? kPwRemoteRegistryDenied : kErrorAccessDenied;
    case smb2::kPipeStarting:
      return registry ? kPwPipeStarting : kRpcServerUnavailable;
    case smb2::kPipeUnavailable:
      return registry ? kPwRemoteRegistryUnavailable : kRpcServerUnavailable;
    case kRpcUnknownIf:
      // No winreg behind the pipe is a registry that is not served; a refused service
      // manager stays the system's own code.
      return registry ? kPwRemoteRegistryUnavailable : code;
    default:
      return code;
  }
}

}  // namespace pw
