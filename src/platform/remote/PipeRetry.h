#pragma once
// Windows Server starts its Remote Registry service on demand: the first open of \winreg meets
// STATUS_PIPE_NOT_AVAILABLE while the service starts and succeeds a second or so later.
#include <chrono>
#include <functional>

#include "platform/ResultCodes.h"
#include "platform/RetryWait.h"
#include "platform/smb2/Errors.h"

namespace pw {

// Makes attempt() again while it answers smb2::kPipeStarting, each pause twice the one before
// (from a quarter of a second up to one), until `limit` has passed since the first; then its
// last answer stands.
inline Result RetryWhilePipeStarts(const std::function<Result()>& attempt,
                                   std::chrono::milliseconds limit, const WaitClock& clock = {}) {
  Result result = kErrorSuccess;
  RetryUntil(
      [&] {
        result = attempt();
        return result != smb2::kPipeStarting;
      },
      limit, {std::chrono::milliseconds(250), std::chrono::milliseconds(1000)}, clock);
  return result;
}

}  // namespace pw
