#pragma once
// Waiting for something on another computer that comes about by itself (a service starting),
// asked again after growing pauses and bounded by a limit. The clock is injectable so that tests
// run without waiting.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace pw {

struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
};

struct RetryPauses {
  std::chrono::milliseconds first;    // before the second attempt
  std::chrono::milliseconds longest;  // each pause is twice the one before, up to this
};

// Makes attempt() until it returns true, pausing between attempts, until `limit` has passed
// since the first; the last pause is cut to what is left of the limit. False when the limit
// passed first.
inline bool RetryUntil(const std::function<bool()>& attempt, std::chrono::milliseconds limit,
                       RetryPauses pauses, const WaitClock& clock) {
  const auto end = clock.now() + limit;
  std::chrono::milliseconds pause = pauses.first;
  for (;;) {
    if (attempt()) return true;
    const auto now = clock.now();
    if (now >= end) return false;
    clock.sleep(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(end - now)));
    pause = std::min(pause * 2, pauses.longest);
  }
}

}  // namespace pw
