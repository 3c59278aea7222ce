// The keep-alive model: a ping after a spell without a sign of the peer, the
// end after a second spell, and any sign (bytes, a read begun) starting the
// count again, the pong included.
#include "net/transport/silence_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::net {
namespace {

using Step = SilenceWatch::Step;
using std::chrono::milliseconds;

TEST(SilenceWatch, PingsAfterASpellAndGivesUpAfterTheSecond) {
  struct Check {
    int at_ms;
    std::uint64_t activity;
    Step step;
  };
  struct Case {
    std::string name;
    std::vector<Check> checks;
  };
  // A spell of 1000 ms; the watch starts at 0 with activity 0.
  const std::vector<Case> cases = {
      {"silent from the start", {{999, 0, Step::none}, {1000, 0, Step::ping}, {1999, 0, Step::none},
                                 {2000, 0, Step::give_up}}},
      {"pinged once only", {{1000, 0, Step::ping}, {1500, 0, Step::none}, {2500, 0, Step::give_up}}},
      {"activity restarts the spell", {{900, 1, Step::none}, {1800, 1, Step::none}, {1900, 1, Step::ping}}},
      {"the pong keeps the peer", {{1000, 0, Step::ping}, {1500, 1, Step::none}, {2400, 1, Step::none},
                                   {2500, 1, Step::ping}, {3400, 2, Step::none}, {4399, 2, Step::none},
                                   {4400, 2, Step::ping}, {5400, 2, Step::give_up}}},
      {"a sign after the ping clears it", {{1000, 0, Step::ping}, {1999, 5, Step::none}, {2998, 5, Step::none},
                                           {2999, 5, Step::ping}}},
      {"checked late: ping, then the end a spell later", {{5000, 0, Step::ping}, {5999, 0, Step::none},
                                                         {6000, 0, Step::give_up}}},
  };
  const SilenceWatch::Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilenceWatch watch(milliseconds(1000), start);
    for (const Check& check : c.checks) {
      SCOPED_TRACE(check.at_ms);
      EXPECT_EQ(watch.check(check.activity, start + milliseconds(check.at_ms)), check.step);
    }
  }
}

}  // namespace
}  // namespace orvel::net
