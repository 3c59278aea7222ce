// A few lines of a kind a second: no more than the limit in any one second,
// however the lines fall, the rest counted, and the count taken once its
// second has ended (or at the end, whatever the time); one limit shared by
// several threads.
#include "support/repeat_limit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace orvel::log {
namespace {

using std::chrono::milliseconds;

const RepeatLimit::Clock::time_point start = RepeatLimit::Clock::time_point{} + std::chrono::hours(1);

TEST(RepeatLimit, WritesAFewASecondAndCountsTheRest) {
  RepeatLimit limit(3);
  int written = 0;
  for (int i = 0; i < 10; ++i) written += limit.admit(start + milliseconds(i * 10)) ? 1 : 0;
  EXPECT_EQ(written, 3);
  // The second is still running: nothing to report yet.
  EXPECT_EQ(limit.take_left_out(start + milliseconds(999)), 0U);
  EXPECT_EQ(limit.take_left_out(start + milliseconds(1000)), 7U);
  EXPECT_EQ(limit.take_left_out(start + milliseconds(1000)), 0U);

  // A new second writes a few again.
  EXPECT_TRUE(limit.admit(start + milliseconds(1500)));
  EXPECT_TRUE(limit.admit(start + milliseconds(1501)));
  EXPECT_TRUE(limit.admit(start + milliseconds(1502)));
  EXPECT_FALSE(limit.admit(start + milliseconds(1503)));
  EXPECT_EQ(limit.take_all_left_out(), 1U);
  EXPECT_EQ(limit.take_all_left_out(), 0U);
}

TEST(RepeatLimit, NoSecondHoldsMoreThanTheLimitWhereverItBegins) {
  struct Case {
    const char* name;
    std::vector<int> at_ms;    // the lines' times, in order
    std::vector<bool> admitted;
  };
  const std::vector<Case> cases = {
      // Late in one second and early in the next: a count reset at each
      // second's end would write four within 20 ms.
      {"a burst across a second's end", {990, 995, 1005, 1010}, {true, true, false, false}},
      {"a line frees its place a second after it", {0, 500, 999, 1000, 1499, 1500}, {true, true, false, true, false, true}},
      {"an even stream at the limit", {0, 500, 1000, 1500, 2000}, {true, true, true, true, true}},
      {"a stream past the limit", {0, 300, 600, 900, 1200, 1500}, {true, true, false, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatLimit limit(2);
    std::vector<bool> admitted;
    for (const int ms : c.at_ms) admitted.push_back(limit.admit(start + milliseconds(ms)));
    EXPECT_EQ(admitted, c.admitted);
    const auto refused = static_cast<std::uint64_t>(std::count(admitted.begin(), admitted.end(), false));
    EXPECT_EQ(limit.take_all_left_out(), refused);
  }
}

// A line that its source's own allowance writes past the limit counts
// among the lines written: the limit's lines wait for it as for their own.
TEST(RepeatLimit, ALineWrittenBeyondTheLimitHoldsBackThoseWithinIt) {
  RepeatLimit limit(2);
  EXPECT_TRUE(limit.within(start));
  EXPECT_TRUE(limit.within(start + milliseconds(100)));
  EXPECT_FALSE(limit.within(start + milliseconds(200)));
  limit.written_beyond(start + milliseconds(200));
  limit.written_beyond(start + milliseconds(300));
  limit.leave_out(start + milliseconds(300));
  // The first two lines are a second old, but the two written beyond are
  // not: two lines in the second before, the limit.
  EXPECT_FALSE(limit.within(start + milliseconds(1150)));
  EXPECT_TRUE(limit.within(start + milliseconds(1200)));
  EXPECT_FALSE(limit.within(start + milliseconds(1250)));
  EXPECT_TRUE(limit.within(start + milliseconds(1300)));
  EXPECT_EQ(limit.take_all_left_out(), 1U) << "only the line left out is counted";
}

TEST(RepeatLimit, SharedByThreadsItWritesItsLimitAndCountsEveryOtherLine) {
  RepeatLimit limit(100);
  constexpr int threads = 8;
  constexpr int lines = 1000;
  std::atomic<int> written{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < lines; ++i) {
        if (limit.admit(start)) written.fetch_add(1);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(written.load(), 100);
  EXPECT_EQ(limit.take_left_out(start + milliseconds(1000)), static_cast<std::uint64_t>(threads * lines - 100));
}

}  // namespace
}  // namespace orvel::log
