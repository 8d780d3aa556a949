#pragma once
// Failures of the SMB2 exchange itself. The client otherwise gives the system's codes for what
// the server or the login said (no such host, timeout, logon failure, access denied); these two
// are its own, and the session that uses the client says what they mean to its caller.
#include "platform/ResultCodes.h"

namespace pw::smb2 {

enum : Result {
  // A message malformed, unexpected or out of step, or a peer that does not speak SMB2.
  kProtocolError = 0x2F000001u,
  // The connection closed, or the server broke the pipe or ended the session.
  kConnectionLost = 0x2F000002u,
};

}  // namespace pw::smb2
