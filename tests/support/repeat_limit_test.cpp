// A few warnings of a kind a second: the first ones of each second written,
// the rest counted, and the count taken once its second has ended (or at
// the end, whatever the time).
#include "support/repeat_limit.hpp"

#include <gtest/gtest.h>

namespace orvel::log {
namespace {

using std::chrono::milliseconds;

TEST(RepeatLimit, WritesAFewASecondAndCountsTheRest) {
  const RepeatLimit::Clock::time_point start = RepeatLimit::Clock::time_point{} + std::chrono::hours(1);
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

}  // namespace
}  // namespace orvel::log
