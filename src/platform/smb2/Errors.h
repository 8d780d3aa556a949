#pragma once
// Failures of the SMB2 client's own. Otherwise it gives the system's codes for what the server or
// the login said (no such host, timeout, logon failure, access denied); the session that uses
// the client says what these mean to its caller.
#include "platform/ResultCodes.h"

namespace pw::smb2 {

enum : Result {
  // A message malformed, unexpected or out of step, or a peer that does not speak SMB2.
  kProtocolError = 0x2F000001u,
  // The connection closed, or the server broke the pipe or ended the session.
  kConnectionLost = 0x2F000002u,
  // The login stood but the server would not open the named pipe (none by that name there).
  kPipeUnavailable = 0x2F000003u,
  // The pipe is there but not yet available: its service is starting.
  kPipeStarting = 0x2F000004u,
  // The login stood but the pipe's permissions refused the account.
  kPipeDenied = 0x2F000005u,
};

}  // namespace pw::smb2
