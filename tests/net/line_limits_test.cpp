// The process-wide limits of repeated log lines, on a clock of the test's
// own: each kind's lines within its limit in any one second, the kinds
// apart, and the counts left out taken once a second in the table's order.
#include "net/limits/line_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace orvel::net {
namespace {

using Clock = LineLimits::Clock;
using std::chrono::milliseconds;

const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);

// How many of `count` lines of the kind, coming `apart` from `from` on, are
// written.
std::uint64_t written(LineLimits& limits, LoggedLine line, std::uint64_t count, Clock::time_point from,
                      Clock::duration apart = Clock::duration::zero()) {
  std::uint64_t admitted = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    admitted += limits.admit(line, from + apart * static_cast<std::int64_t>(i)) ? 1 : 0;
  }
  return admitted;
}

TEST(LineLimits, EachKindWritesItsLimitInAnyOneSecondAndCountsTheRest) {
  for (const LineKind& kind : line_kinds) {
    SCOPED_TRACE(kind.message);
    LineLimits limits;
    EXPECT_EQ(written(limits, kind.line, kind.per_second + 7, start), kind.per_second);
    // Still within that second: nothing more, and nothing to take yet.
    EXPECT_FALSE(limits.admit(kind.line, start + milliseconds(999)));
    EXPECT_TRUE(limits.take_left_out(start + milliseconds(999)).empty());
    const auto left_out = limits.take_left_out(start + milliseconds(1000));
    ASSERT_EQ(left_out.size(), 1U);
    EXPECT_EQ(left_out[0].message, kind.message);
    EXPECT_EQ(left_out[0].count, 8U);
    // A second on, as many again.
    EXPECT_EQ(written(limits, kind.line, kind.per_second + 1, start + milliseconds(1000)), kind.per_second);
  }
}

TEST(LineLimits, TheLimitsFitWhatTheFloodsMayWrite) {
  const auto limit_of = [](std::string_view message) {
    for (const LineKind& kind : line_kinds) {
      if (kind.message == message) return kind.per_second;
    }
    return std::uint64_t{0};
  };
  EXPECT_EQ(limit_of("invalid client message"), 100U);
  // A connection that comes and goes writes these three at most: churn from
  // any number of addresses writes under 200 lines a second.
  EXPECT_LT(limit_of("websocket connection accepted") + limit_of("websocket receive error") +
                limit_of("websocket connection disconnected"),
            200U);
}

TEST(LineLimits, KindsAreLimitedApartAndTheirCountsComeInTheTablesOrder) {
  LineLimits limits;
  const std::uint64_t chat = line_kinds[static_cast<std::size_t>(LoggedLine::chat_received)].per_second;
  const std::uint64_t accepted = line_kinds[static_cast<std::size_t>(LoggedLine::connection_accepted)].per_second;
  // Spread over the second: a sliding second, not a count reset at its end.
  EXPECT_EQ(written(limits, LoggedLine::chat_received, chat + 3, start, milliseconds(1)), chat);
  EXPECT_EQ(written(limits, LoggedLine::connection_accepted, accepted + 2, start + milliseconds(500)), accepted);
  EXPECT_TRUE(limits.admit(LoggedLine::invalid_message, start + milliseconds(500)));
  // The first chat lines are a second old: as many come free as were written
  // then.
  EXPECT_TRUE(limits.admit(LoggedLine::chat_received, start + milliseconds(1000)));
  EXPECT_FALSE(limits.admit(LoggedLine::chat_received, start + milliseconds(1000)));

  const auto left_out = limits.take_left_out(start + milliseconds(1500));
  ASSERT_EQ(left_out.size(), 2U);
  EXPECT_EQ(left_out[0].message, "websocket connection accepted");
  EXPECT_EQ(left_out[0].count, 2U);
  EXPECT_EQ(left_out[1].message, "chat message received");
  EXPECT_EQ(left_out[1].count, 4U);
  EXPECT_TRUE(limits.take_left_out(start + milliseconds(1500)).empty());
}

}  // namespace
}  // namespace orvel::net
