#include <gtest/gtest.h>

#include <vector>

#include "platform/remote/PipeRetry.h"

namespace pw {
namespace {

using namespace std::chrono_literals;

// The server played by hand: the answers of successive pipe opens, on a clock of the test's own.
TEST(PipeRetry, APipeWhoseServiceStartsIsOpenedAgainWithinTheLimit) {
  struct Case {
    const char* what;
    std::vector<Result> answers;  // the last one repeats
    Result expected;
    std::size_t attempts;
    std::vector<std::chrono::milliseconds> pauses;  // growing, the last cut to the limit
  };
  const Case cases[] = {
      {"there at once", {kErrorSuccess}, kErrorSuccess, 1, {}},
      {"a service started on demand",
       {smb2::kPipeStarting, smb2::kPipeStarting, kErrorSuccess},
       kErrorSuccess,
       3,
       {250ms, 500ms}},
      {"never there: tried for the whole limit",
       {smb2::kPipeStarting},
       smb2::kPipeStarting,
       8,
       {250ms, 500ms, 1000ms, 1000ms, 1000ms, 1000ms, 250ms}},
      // A missing pipe (a service stopped or disabled) is reported at once, as is a refusal.
      {"no such pipe", {smb2::kPipeUnavailable}, smb2::kPipeUnavailable, 1, {}},
      {"starting, then refused",
       {smb2::kPipeStarting, kErrorLogonFailure},
       kErrorLogonFailure,
       2,
       {250ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::milliseconds> pauses;
    WaitClock clock{[&] { return now; },
                    [&](std::chrono::milliseconds pause) {
                      now += pause;
                      pauses.push_back(pause);
                    }};
    std::size_t attempts = 0;
    Result result = RetryWhilePipeStarts(
        [&] { return c.answers[std::min(attempts++, c.answers.size() - 1)]; }, 5s, clock);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(pauses, c.pauses);
  }
}

}  // namespace
}  // namespace pw
