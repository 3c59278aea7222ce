// The process-wide limits of repeated log lines, on a clock of the test's
// own: each kind's lines within its limit in any one second, the kinds
// apart, and the counts left out taken once a second in the table's order.
#include "net/limits/line_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The allowances' shares: addresses that draw on theirs at the same time
// refill at equal parts of the shared rate, and one that stops leaves its
// part to the others.
TEST(LineLimits, AddressesDrawingAtOnceShareTheRateEqually) {
  struct Case {
    const char* name;
    std::size_t addresses;
    // How long the last of them draws; the others draw for the whole run.
    int last_draws_ms;
    // The lines each of the others is given in the run's last 5 s.
    double lines;
  };
  // 32 lines a second shared; 10 s in all, each address asking every 10 ms.
  const std::vector<Case> cases = {
      {"one alone has all of it", 1, 10'000, 5 * 32.0},
      {"two have half each", 2, 10'000, 5 * 16.0},
      {"eight have an eighth each", 8, 10'000, 5 * 4.0},
      {"one of two stops: the other has all of it", 2, 5'000, 5 * 32.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineShares shares(32);
    std::vector<std::unique_ptr<LineAllowance>> allowances;
    for (std::size_t i = 0; i < c.addresses; ++i) allowances.push_back(std::make_unique<LineAllowance>());
    std::vector<double> late(c.addresses, 0.0);
    for (int ms = 0; ms < 10'000; ms += 10) {
      for (std::size_t i = 0; i < c.addresses; ++i) {
        if (i + 1 == c.addresses && ms >= c.last_draws_ms) continue;
        if (allowances[i]->take(shares, start + milliseconds(ms)) && ms >= 5'000) late[i] += 1.0;
      }
    }
    for (std::size_t i = 0; i + 1 < std::max<std::size_t>(c.addresses, 2); ++i) {
      if (i >= c.addresses) break;
      EXPECT_NEAR(late[i], c.lines, c.lines * 0.1 + 1.0) << "address " << i;
    }
  }
}

// Lines of one kind that addresses write at once, over 30 s, a line every
// `apart` each (as many as `lines`, when given). An address's lines past the kind's limit are written while
// its own allowance has room: a flood from many addresses leaves out its
// own lines, not those of an address that writes a few, and the kind's
// lines still add up to its limit once the flood's allowances are spent.
TEST(LineLimits, AnAddressWithinItsAllowanceKeepsItsLinesWhateverOthersFlood) {
  struct Writer {
    std::size_t addresses;
    milliseconds apart;
    milliseconds from;
    std::uint64_t lines = 0;
  };
  struct Case {
    const char* name;
    std::vector<Writer> writers;
    // The most written in any whole second from the fourth on, and whether
    // the last writer (the honest one) has all its lines.
    std::uint64_t most_in_a_later_second;
    bool last_keeps_all;
  };
  const std::uint64_t limit = line_kinds[static_cast<std::size_t>(LoggedLine::connection_accepted)].per_second;
  const std::uint64_t shared = LineShares::default_per_second;
  const std::vector<Case> cases = {
      {"one address alone has the kind's limit", {{1, milliseconds(1), milliseconds(0)}}, limit + shared, false},
      {"250 flooding addresses have no more", {{250, milliseconds(50), milliseconds(0)}}, limit + shared, false},
      // Accepted at 3 s, a receive error at 5.5 s, disconnected at 8 s: a
      // line more in those seconds.
      {"an honest address among 250 flooding ones",
       {{250, milliseconds(50), milliseconds(0)}, {1, milliseconds(2500), milliseconds(3000), 3}},
       limit + shared + 1,
       true},
      {"an honest address among 250 that come back every second",
       {{250, milliseconds(1000), milliseconds(0)}, {1, milliseconds(2500), milliseconds(3000), 3}},
       limit + shared + 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineLimits limits;
    struct Address {
      std::unique_ptr<LineAllowance> allowance = std::make_unique<LineAllowance>();
      milliseconds apart;
      milliseconds next;
      std::uint64_t lines;
      bool honest;
      std::uint64_t written = 0;
      std::uint64_t tried = 0;
    };
    std::vector<Address> addresses;
    for (std::size_t w = 0; w < c.writers.size(); ++w) {
      for (std::size_t i = 0; i < c.writers[w].addresses; ++i) {
        // The flood's addresses start spread over their period.
        const milliseconds spread = c.writers[w].apart * static_cast<std::int64_t>(i) /
                                    static_cast<std::int64_t>(c.writers[w].addresses);
        addresses.push_back(Address{std::make_unique<LineAllowance>(), c.writers[w].apart, c.writers[w].from + spread,
                                    c.writers[w].lines, w + 1 == c.writers.size() && w > 0});
      }
    }
    // Long enough for addresses turned away together to have earned a line
    // more than they hold.
    std::vector<std::uint64_t> per_second(30, 0);
    for (milliseconds now(0); now < milliseconds(30'000); now += milliseconds(1)) {
      for (Address& address : addresses) {
        if (now < address.next || (address.lines != 0 && address.tried == address.lines)) continue;
        address.next += address.apart;
        ++address.tried;
        if (!limits.admit(LoggedLine::connection_accepted, start + now, address.allowance.get())) continue;
        ++address.written;
        ++per_second[static_cast<std::size_t>(now.count() / 1000)];
      }
    }
    // Once each address has written the three lines it is owed as it first
    // comes.
    for (std::size_t second = 3; second < per_second.size(); ++second) {
      EXPECT_LE(per_second[second], c.most_in_a_later_second) << "second " << second;
    }
    if (c.last_keeps_all) {
      ASSERT_TRUE(addresses.back().honest);
      EXPECT_EQ(addresses.back().tried, 3U);
      EXPECT_EQ(addresses.back().written, addresses.back().tried);
    }
  }
}

// A line the log would not write at its level is neither counted as left
// out nor drawn on its address's allowance.
TEST(LineLimits, ALineTheLogWouldNotWriteIsNotCounted) {
  std::vector<std::string> written;
  log::set_sink([&](std::string_view line) { written.emplace_back(line); });
  const std::uint64_t chat = line_kinds[static_cast<std::size_t>(LoggedLine::chat_received)].per_second;
  LineAllowance allowance;
  log::install(*log::Filter::parse("warn"), false);
  for (std::uint64_t i = 0; i < chat + 10; ++i) EXPECT_FALSE(write_limited(LoggedLine::chat_received, &allowance));
  log_left_out_lines(LineLimits::Clock::now() + std::chrono::seconds(2));
  log::install(log::Filter::default_filter(), false);
  log::set_sink({});
  EXPECT_TRUE(written.empty()) << written.front();
  // The allowance is whole: the lines it owes are still there.
  LineShares shares(0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(allowance.take(shares, start));
}

}  // namespace
}  // namespace orvel::net
