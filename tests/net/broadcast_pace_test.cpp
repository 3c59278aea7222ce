// The pace of one connection's broadcasts: a second's worth of lines or
// bytes passes without a pause, what is over it pauses the reading for as
// long as the excess takes to drain at the budget's rate, and an unlimited
// measure never pauses.
#include "net/broadcast_pace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::net {
namespace {

using std::chrono::milliseconds;

TEST(BroadcastPace, PausesForWhatIsOverOneSecondOfTheBudget) {
  struct Caused {
    int at_ms;
    std::uint64_t lines;
    std::uint64_t bytes;
  };
  struct Case {
    std::string name;
    BroadcastBudget budget;
    std::vector<Caused> caused;
    int asked_at_ms;
    int pause_ms;
  };
  const BroadcastBudget budget{100, 512 * 1024};
  const std::vector<Case> cases = {
      {"nothing caused", budget, {}, 0, 0},
      {"a second's worth of lines", budget, {{0, 100, 100}}, 0, 0},
      {"half a second's worth over", budget, {{0, 150, 150}}, 0, 500},
      {"the excess drains meanwhile", budget, {{0, 150, 150}}, 300, 200},
      {"drained long since", budget, {{0, 150, 150}}, 5000, 0},
      {"lines spread out never pause", budget, {{0, 60, 60}, {500, 60, 60}, {1000, 60, 60}}, 1000, 0},
      {"one echo of a mebibyte", budget, {{0, 1, 1024 * 1024}}, 0, 1000},
      {"two echoes in turn", budget, {{0, 1, 1024 * 1024}, {1000, 1, 1024 * 1024}}, 1000, 2000},
      {"the larger of the two measures", budget, {{0, 300, 1024 * 1024}}, 0, 2000},
      {"bytes unlimited", {100, 0}, {{0, 1, 1u << 30}}, 0, 0},
      {"lines unlimited", {0, 512 * 1024}, {{0, 1'000'000, 10}}, 0, 0},
  };
  const BroadcastPace::Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BroadcastPace pace(c.budget);
    for (const Caused& caused : c.caused) pace.caused(caused.lines, caused.bytes, start + milliseconds(caused.at_ms));
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(pace.pause(start + milliseconds(c.asked_at_ms))).count(),
              c.pause_ms);
  }
}

}  // namespace
}  // namespace orvel::net
