// The progress limit of a begun message: only time during which the
// message's bytes are owed counts, and any byte of it, or a spell in which
// nothing is owed (the message handled, the reading held back), starts the
// count again.
#include "net/progress_watch.hpp"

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

}  // namespace
}  // namespace orvel::net
