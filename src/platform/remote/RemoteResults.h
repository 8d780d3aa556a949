#pragma once
// What a failure below the remote backend means to its callers. The SMB2 client and the RPC
// layer give neutral codes (a pipe not there, an interface refused, a connection lost); only
// the step they happened in says whether that is the Remote Registry service missing, the
// service manager refusing, or a network fault, so the meaning is decided here, once.
#include "platform/ResultCodes.h"

namespace pw {

enum class RemoteStep {
  kLogin,               // connecting, logging in, the tree connection
  kPipeCall,            // an exchange on a pipe that stands
  kOpenRegistry,        // opening and binding \winreg
  kOpenServiceControl,  // opening and binding \svcctl
};

Result RemoteResult(RemoteStep step, Result code);

}  // namespace pw
