// The pace of broadcasts, charged before they leave: a burst leaves at once,
// what is over it waits as long as the excess takes to drain, an echo
// larger than the burst leaves on a whole allowance and is owed by what
// follows, the connections of one client share its budget whatever their
// number or age, and an unlimited measure never waits. The client's pace
// is shared by threads, and a client that owes keeps its account.
#include "net/limits/broadcast_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/limits/address_accounts.hpp"

namespace orvel::net {
namespace {

using Clock = BroadcastPace::Clock;
using std::chrono::milliseconds;

const Clock::time_point start{};

Clock::time_point at_ms(int ms) { return start + milliseconds(ms); }

TEST(BroadcastPace, ABroadcastLeavesWhenItsConnectionAndItsClientBothAllowIt) {
  struct Ask {
    int connection;
    int ready_ms;
    std::uint64_t lines;
    std::uint64_t bytes;
    int leaves_ms;
  };
  struct Case {
    std::string name;
    BroadcastBudget own;
    BroadcastBudget client;
    std::vector<Ask> asks;
  };
  // Round figures: a connection drains 10 lines and 1,000 bytes a second,
  // its client twice that; each may take 10 lines and 4,000 bytes at once.
  const BroadcastBudget own{10, 1000, 10, 4000};
  const BroadcastBudget client{20, 2000, 10, 4000};
  const std::vector<Case> cases = {
      {"the burst leaves at once", own, client, {{0, 0, 1, 4000, 0}}},
      {"within the budget nothing waits",
       own,
       client,
       {{0, 0, 1, 1000, 0}, {0, 1000, 1, 1000, 1000}, {0, 2000, 1, 1000, 2000}, {0, 3000, 1, 1000, 3000}}},
      {"past the burst, the excess drains first", own, client, {{0, 0, 1, 4000, 0}, {0, 0, 1, 500, 500}}},
      {"asked later, it waits less", own, client, {{0, 0, 1, 6000, 0}, {0, 2000, 1, 500, 2500}}},
      {"an echo over the burst leaves at once and is owed",
       own,
       client,
       {{0, 0, 1, 10'000, 0}, {0, 0, 1, 1000, 7000}}},
      {"two connections share the client's budget, in turn",
       own,
       client,
       {{0, 0, 1, 4000, 0}, {1, 0, 1, 2000, 1000}, {2, 0, 1, 2000, 2000}}},
      {"fresh connections get nothing more",
       own,
       client,
       {{0, 0, 1, 10'000, 0}, {1, 0, 1, 10'000, 5000}, {2, 0, 1, 10'000, 10'000}, {3, 0, 1, 10'000, 15'000}}},
      {"lines count apart from bytes", own, client, {{0, 0, 10, 10, 0}, {0, 0, 1, 10, 100}}},
      {"bytes count apart from lines", own, client, {{0, 0, 1, 4000, 0}, {0, 0, 1, 1000, 1000}}},
      {"many lines of a client wait their turn at its rate",
       own,
       client,
       {{0, 0, 10, 0, 0}, {1, 0, 10, 0, 500}, {2, 0, 1, 0, 550}}},
      // With the limits per address off, a client is one connection and
      // its own pace alone counts, whole.
      {"one level: the connection's own budget",
       own,
       unlimited_broadcasts,
       {{0, 0, 1, 4000, 0}, {0, 0, 1, 1000, 1000}, {0, 1000, 1, 1000, 2000}}},
      {"zero rates leave both measures unlimited",
       {0, 0, 0, 0},
       unlimited_broadcasts,
       {{0, 0, 1'000'000, 1ULL << 40, 0}, {0, 0, 1, 1, 0}}},
      {"a zero byte rate leaves the lines limited", {10, 0, 10, 0}, unlimited_broadcasts,
       {{0, 0, 10, 1ULL << 40, 0}, {0, 0, 1, 1ULL << 40, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedBroadcastPace shared(c.client);
    std::vector<BroadcastPace> connections(4, BroadcastPace(c.own));
    for (const Ask& ask : c.asks) {
      const Clock::time_point leaves =
          admit_broadcast(connections[static_cast<std::size_t>(ask.connection)], shared, ask.lines, ask.bytes,
                          at_ms(ask.ready_ms));
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(leaves - start).count(), ask.leaves_ms)
          << "connection " << ask.connection << " ready at " << ask.ready_ms << " ms";
    }
  }
}

TEST(BroadcastPace, OwesNothingOnceWhatWasBookedHasDrained) {
  BroadcastPace pace({10, 1000, 10, 4000});
  EXPECT_TRUE(pace.clear(start));
  pace.book(1, 6000, start);
  EXPECT_FALSE(pace.clear(at_ms(5999)));
  EXPECT_TRUE(pace.clear(at_ms(6000)));
}

// Connections of one client book from several workers at once: every
// booking counts.
TEST(BroadcastPace, TheClientsPaceCountsEveryBookingOfConcurrentConnections) {
  constexpr int threads = 8;
  constexpr int bookings = 1000;
  SharedBroadcastPace pace({0, 1000, 0, 1000});
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < bookings; ++i) pace.reserve(0, 1, start);
    });
  }
  for (std::thread& worker : workers) worker.join();
  // 8,000 bytes at 1,000 a second: owed until 8 s, the last byte booked
  // a millisecond before.
  EXPECT_FALSE(pace.clear(at_ms(threads * bookings - 1)));
  EXPECT_TRUE(pace.clear(at_ms(threads * bookings)));
}

TEST(BroadcastPace, AClientsPaceIsItsAddressLimitsOrNoneWithTheLimitsOff) {
  const SocketAddress peer{"127.0.0.2", 5000, false};
  for (const bool per_address : {true, false}) {
    SCOPED_TRACE(per_address ? "per address" : "per connection");
    AddressLimits limits;
    limits.per_address = per_address;
    limits.broadcast_bytes_per_second = 1000;
    const auto accounts = AddressAccounts::create(limits);
    const AddressAccounts::Seat seat = accounts->admit(peer, start).value();
    ASSERT_TRUE(seat);
    // The burst leaves at once; what follows waits only where the
    // address's budget counts.
    EXPECT_EQ(seat.account().pace.reserve(1, 4 * 1024 * 1024, start), start);
    EXPECT_EQ(seat.account().pace.reserve(1, 1000, start), per_address ? at_ms(1000) : start);
  }
}

// An account that holds nothing is dropped after a while; one that owes for
// its broadcasts stays, so that leaving and coming back clears no debt.
TEST(BroadcastPace, AClientThatOwesKeepsItsAccountThroughTheSweep) {
  AddressLimits limits;
  limits.broadcast_bytes_per_second = 1000;
  const auto accounts = AddressAccounts::create(limits);
  const SocketAddress owing{"127.0.0.2", 5000, false};
  const SocketAddress paid{"127.0.0.3", 5000, false};
  {
    const AddressAccounts::Seat seat = accounts->admit(owing, start).value();
    seat.account().pace.reserve(1, 10 * 1024 * 1024, start);
  }
  accounts->admit(paid, start).value().account().pace.reserve(1, 1000, start);
  // Enough other clients come and go, one a second from a minute later on,
  // for the accounts to be swept.
  Clock::time_point later = start + std::chrono::minutes(1);
  for (int i = 0; i < 200; ++i) {
    later += std::chrono::seconds(1);
    accounts->admit(SocketAddress{"10.0.0." + std::to_string(i), 5000, false}, later);
  }
  EXPECT_LT(accounts->addresses(), 100U);
  const AddressAccounts::Seat back = accounts->admit(owing, later).value();
  EXPECT_GT(back.account().pace.reserve(1, 1000, later), later + std::chrono::minutes(10));
  const AddressAccounts::Seat paid_back = accounts->admit(paid, later).value();
  EXPECT_EQ(paid_back.account().pace.reserve(1, 1000, later), later);
}

}  // namespace
}  // namespace orvel::net
