#pragma once
// Windows Server starts its Remote Registry service on demand: the first open of \winreg meets
// STATUS_PIPE_NOT_AVAILABLE while the service starts and succeeds a second or so later.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/ResultCodes.h"
#include "platform/smb2/Errors.h"

namespace pw {

struct PipeRetryClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
};

// Makes attempt() again while it answers smb2::kPipeStarting, each pause twice the one before (from
// a quarter of a second up to one), until `limit` has passed since the first; then its last
// answer stands.
inline Result RetryWhilePipeStarts(const std::function<Result()>& attempt,
                                   std::chrono::milliseconds limit,
                                   const PipeRetryClock& clock = {}) {
  const auto end = clock.now() + limit;
  std::chrono::milliseconds pause{250};
  for (;;) {
    Result result = attempt();
    if (result != smb2::kPipeStarting) return result;
    const auto now = clock.now();
    if (now >= end) return result;
    clock.sleep(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(end - now)));
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

}  // namespace pw
