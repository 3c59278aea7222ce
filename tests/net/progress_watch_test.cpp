// The progress limit of a begun message: only time during which the
// message's bytes are owed counts, and any byte of it, or a spell in which
// nothing is owed (the message handled, the reading held back), starts the
// count again. The minimum rate of a message holding a share: a grace, the
// rate's worth taken for each moment owed, early bytes worth at most the
// slack, and a new grace for each message.
#include "net/limits/progress_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::net {
namespace {

using std::chrono::milliseconds;

TEST(ProgressWatch, GivesUpOnlyAfterTheWholeLimitOwedWithoutAByte) {
  struct Check {
    int at_ms;
    bool owed;
    std::uint64_t progress;
    bool stalled;
  };
  struct Case {
    std::string name;
    std::vector<Check> checks;
  };
  // A limit of 1000 ms.
  const std::vector<Case> cases = {
      {"owed from the start", {{0, true, 0, false}, {999, true, 0, false}, {1000, true, 0, true}}},
      {"a byte restarts the count", {{0, true, 0, false}, {900, true, 1, false}, {1899, true, 1, false},
                                     {1900, true, 1, true}}},
      {"nothing owed never stalls", {{0, false, 0, false}, {5000, false, 0, false}}},
      {"owed again after a spell of nothing owed", {{0, true, 0, false}, {900, false, 0, false},
                                                    {1000, true, 0, false}, {1999, true, 0, false},
                                                    {2000, true, 0, true}}},
      {"the first check only starts the count", {{7000, true, 5, false}, {7999, true, 5, false},
                                                 {8000, true, 5, true}}},
  };
  const ProgressWatch::Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressWatch watch(milliseconds(1000));
    for (const Check& check : c.checks) {
      SCOPED_TRACE(check.at_ms);
      EXPECT_EQ(watch.stalled(check.owed, check.progress, start + milliseconds(check.at_ms)), check.stalled);
    }
  }
}

TEST(RateWatch, AMessageHoldingAShareMustKeepArrivingAtTheRate) {
  struct Check {
    int at_ms;
    bool owed;
    std::uint64_t message;
    std::uint64_t progress;
    bool too_slow;
  };
  struct Case {
    std::string name;
    std::uint64_t rate;
    std::vector<Check> checks;
  };
  // A grace of 1000 ms and a slack of 3000 ms.
  const std::vector<Case> cases = {
      {"a trickle is too slow once the grace is spent", 1000,
       {{0, true, 1, 0, false}, {999, true, 1, 1, false}, {1001, true, 1, 1, false}, {1002, true, 1, 1, true}}},
      {"the rate keeps it going", 1000,
       {{0, true, 1, 0, false}, {1000, true, 1, 1000, false}, {2000, true, 1, 2000, false},
        {9000, true, 1, 9000, false}}},
      {"time not owed does not count", 1000,
       {{0, true, 1, 0, false}, {900, false, 1, 0, false}, {5000, true, 1, 0, false}, {5999, true, 1, 0, false},
        {6001, true, 1, 0, true}}},
      {"early bytes buy at most the slack", 1000,
       {{0, true, 1, 0, false}, {100, true, 1, 100'000, false}, {2900, true, 1, 100'000, false},
        {3100, true, 1, 100'000, false}, {3101, true, 1, 100'000, true}}},
      {"each message gets its grace", 1000,
       {{0, true, 1, 0, false}, {900, true, 1, 0, false}, {950, true, 2, 0, false}, {1950, true, 2, 0, false},
        {1951, true, 2, 0, true}}},
      {"bytes that came before the first check are credited", 1000,
       {{0, false, 0, 0, false}, {500, true, 1, 400'000, false}, {3499, true, 1, 400'000, false},
        {3501, true, 1, 400'000, true}}},
      {"the bytes of earlier messages are not", 1000,
       {{0, true, 1, 0, false}, {100, true, 1, 400'000, false}, {200, false, 1, 400'000, false},
        {300, true, 2, 400'000, false}, {1300, true, 2, 400'000, false}, {1301, true, 2, 400'000, true}}},
      {"no minimum", 0, {{0, true, 1, 0, false}, {60'000, true, 1, 0, false}}},
  };
  const RateWatch::Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateWatch watch(c.rate, milliseconds(1000), milliseconds(3000));
    for (const Check& check : c.checks) {
      SCOPED_TRACE(check.at_ms);
      EXPECT_EQ(watch.too_slow(check.owed, check.message, check.progress, start + milliseconds(check.at_ms)),
                check.too_slow);
    }
  }
}

}  // namespace
}  // namespace orvel::net
