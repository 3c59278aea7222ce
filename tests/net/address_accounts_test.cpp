// Clients by address: which peers share an account, how many connections a
// client may hold and how fast it may open them, and the counts of refusals.
#include "net/limits/address_accounts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace orvel::net {
namespace {

using Clock = AddressAccounts::Clock;
using namespace std::chrono_literals;

SocketAddress v4(std::string ip, std::uint16_t port = 50000) { return SocketAddress{std::move(ip), port, false}; }
SocketAddress v6(std::string ip, std::uint16_t port = 50000) { return SocketAddress{std::move(ip), port, true}; }

TEST(AddressAccounts, KeysAnAddressOrAnIpv6Slash64) {
  struct Case {
    SocketAddress peer;
    std::string key;
  };
  const std::vector<Case> cases = {
      {v4("127.0.0.1"), "127.0.0.1"},
      {v4("127.0.0.2", 1), "127.0.0.2"},
      {v6("::1"), "::/64"},
      {v6("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64"},
      {v6("2001:db8:1:2::1"), "2001:db8:1:2::/64"},
      {v6("2001:db8:1:3::1"), "2001:db8:1:3::/64"},
      {v6("::ffff:10.0.0.7"), "10.0.0.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer.to_string());
    EXPECT_EQ(address_key(c.peer), c.key);
  }
}

TEST(AddressAccounts, ConnectionsOfOneAddressShareOneAccountAndItsLimit) {
  const auto accounts = AddressAccounts::create(AddressLimits{.per_address = true, .max_connections = 3, .connects_per_second = 0});
  const auto now = Clock::now();
  std::vector<AddressAccounts::Seat> seats;
  for (std::uint16_t port = 1; port <= 3; ++port) {
    auto seat = accounts->admit(v4("10.0.0.1", port), now);
    ASSERT_TRUE(seat);
    seats.push_back(std::move(seat));
  }
  for (const auto& seat : seats) {
    ASSERT_TRUE(seat);
    EXPECT_EQ(&seat.account(), &seats.front().account());
  }
  EXPECT_EQ(accounts->admit(v4("10.0.0.1", 4), now).admission(), Admission::too_many_connections)
      << "a fourth connection of the same address";
  EXPECT_TRUE(accounts->admit(v4("10.0.0.2", 4), now)) << "another address has its own limit";
  seats.pop_back();
  EXPECT_EQ(accounts->connections("10.0.0.1"), 2u);
  EXPECT_TRUE(accounts->admit(v4("10.0.0.1", 5), now)) << "a seat given back is free again";

  const auto refusals = accounts->take_refusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].key, "10.0.0.1");
  EXPECT_EQ(refusals[0].count, 1u);
  EXPECT_TRUE(accounts->take_refusals().empty()) << "counts are taken once";
}

TEST(AddressAccounts, OpeningIsPacedAfterABurstAndRefillsWithTime) {
  const auto accounts = AddressAccounts::create(AddressLimits{.per_address = true, .max_connections = 0, .connects_per_second = 10, .connect_burst = 4});
  const auto start = Clock::now();
  int admitted = 0;
  for (int i = 0; i < 10; ++i) admitted += accounts->admit(v4("10.0.0.1"), start) ? 1 : 0;
  EXPECT_EQ(admitted, 4) << "the burst";
  EXPECT_EQ(accounts->admit(v4("10.0.0.1"), start + 50ms).admission(), Admission::opening_too_fast)
      << "half a connection's time";
  EXPECT_TRUE(accounts->admit(v4("10.0.0.1"), start + 100ms));
  EXPECT_FALSE(accounts->admit(v4("10.0.0.1"), start + 150ms));
  EXPECT_EQ(accounts->take_refusals().at(0).count, 8u);
}

TEST(AddressAccounts, AQuietSpellSavesNoMoreThanTheBurst) {
  struct Case {
    const char* name;
    std::chrono::milliseconds quiet;
    int admitted;
  };
  // 10 a second after a burst of 4, the burst spent at the start.
  const std::vector<Case> cases = {
      {"a tenth of a second: one", 100ms, 1},
      {"a second: the burst again", 1s, 4},
      {"a minute: still the burst", 60s, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto accounts = AddressAccounts::create(
        AddressLimits{.per_address = true, .max_connections = 0, .connects_per_second = 10, .connect_burst = 4});
    const auto start = Clock::now();
    std::vector<AddressAccounts::Seat> held;
    while (auto seat = accounts->admit(v4("10.0.0.1"), start)) held.push_back(std::move(seat));
    ASSERT_EQ(held.size(), 4u);
    int admitted = 0;
    for (int i = 0; i < 100; ++i) admitted += accounts->admit(v4("10.0.0.1"), start + c.quiet) ? 1 : 0;
    EXPECT_EQ(admitted, c.admitted);
  }
}

TEST(AddressAccounts, OffMakesEveryConnectionAClientOfItsOwn) {
  const auto accounts = AddressAccounts::create(AddressLimits{.per_address = false, .max_connections = 1, .connects_per_second = 1, .connect_burst = 1});
  const auto now = Clock::now();
  const auto first = accounts->admit(v4("10.0.0.1", 1), now);
  const auto second = accounts->admit(v4("10.0.0.1", 2), now);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(&first.account(), &second.account());
  EXPECT_EQ(first.account().key(), "10.0.0.1:1");
  EXPECT_EQ(accounts->addresses(), 0u);
  EXPECT_TRUE(accounts->take_refusals().empty());
}

TEST(AddressAccounts, ForgetsClientsThatHoldNothing) {
  const auto accounts = AddressAccounts::create(AddressLimits{.per_address = true, .max_connections = 0, .connects_per_second = 1000, .connect_burst = 1});
  const auto start = Clock::now();
  const auto held = accounts->admit(v4("10.9.9.8"), start);
  // A thousand clients that connect once and leave; a second later their
  // allowances are full again and they hold nothing.
  for (int i = 0; i < 1000; ++i) (void)accounts->admit(v4("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)), start);
  for (int i = 0; i < 1000; ++i) (void)accounts->admit(v4("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250)), start + 2s);
  EXPECT_LT(accounts->addresses(), 1500u);
  EXPECT_EQ(accounts->connections("10.9.9.8"), 1u) << "a client with a connection is kept";
}

TEST(AddressAccounts, AFullServerSeatsAnotherAddressAtTheCostOfTheAddressHoldingTheMost) {
  // Three seats in all, taken by 10.0.0.1; then 10.0.0.2 and 10.0.0.1 come.
  struct Case {
    const char* name;
    bool per_address;
    Admission newcomer;
    // The first address's connections asked to end, by their order.
    std::vector<int> given_up;
    Admission second_newcomer;
  };
  const std::vector<Case> cases = {
      {"the address holding most gives up its first connection, then both are even",
       true, Admission::admitted, {0}, Admission::server_full},
      {"limits off: every connection an address of its own, nobody gives way",
       false, Admission::server_full, {}, Admission::server_full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto accounts = AddressAccounts::create(
        AddressLimits{.per_address = c.per_address, .max_connections = 5, .max_server_connections = 3});
    const auto start = Clock::now();
    std::vector<int> given_up;
    std::vector<AddressAccounts::Seat> seats;
    for (int i = 0; i < 3; ++i) {
      seats.push_back(accounts->admit(v4("10.0.0.1", static_cast<std::uint16_t>(i + 1)), start + i * 1ms));
      ASSERT_TRUE(seats.back());
      seats.back().on_give_up([&given_up, i] { given_up.push_back(i); });
    }
    const auto own = accounts->admit(v4("10.0.0.1", 9), start + 5ms);
    EXPECT_FALSE(own);
    EXPECT_EQ(own.admission(), Admission::server_full) << "an address that holds every seat gains none";

    const auto newcomer = accounts->admit(v4("10.0.0.2"), start + 6ms);
    EXPECT_EQ(newcomer.admission(), c.newcomer);
    EXPECT_EQ(static_cast<bool>(newcomer), c.newcomer == Admission::admitted);
    EXPECT_EQ(given_up, c.given_up) << "asked to end before admit returned";
    if (c.per_address) {
      EXPECT_EQ(accounts->connections("10.0.0.1"), 2u);
    }
    EXPECT_EQ(accounts->admit(v4("10.0.0.2", 2), start + 7ms).admission(), c.second_newcomer);

    // A connection that tells how it ends after its seat went is told at once.
    if (!c.given_up.empty()) {
      bool told = false;
      seats.front().on_give_up([&told] { told = true; });
      EXPECT_TRUE(told);
    }
    // Every refusal counted by address, with the limits off too.
    std::map<std::string, std::uint64_t> refused;
    for (const auto& refusal : accounts->take_refusals()) refused[refusal.key] = refusal.count;
    const std::uint64_t second_address = c.per_address ? 1 : 2;
    EXPECT_EQ(refused, (std::map<std::string, std::uint64_t>{{"10.0.0.1", 1}, {"10.0.0.2", second_address}}));

    // A seat given back is free again.
    seats.pop_back();
    EXPECT_EQ(accounts->admit(v4("10.0.0.3"), start + 8ms).admission(), Admission::admitted);
  }
}

TEST(AddressAccounts, TheAddressLimitsRefuseBeforeTheServerTotal) {
  const auto accounts = AddressAccounts::create(
      AddressLimits{.per_address = true, .max_connections = 1, .connects_per_second = 0, .max_server_connections = 1});
  const auto now = Clock::now();
  const auto first = accounts->admit(v4("10.0.0.1", 1), now);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.admission(), Admission::admitted);
  EXPECT_EQ(accounts->admit(v4("10.0.0.1", 2), now).admission(), Admission::too_many_connections);
  EXPECT_EQ(accounts->admit(v4("10.0.0.2", 2), now).admission(), Admission::server_full);
}

// The pace an address's connections share keeps to every measure of the
// address's limits, its burst included: at a line and a byte a second,
// after what was booked at once, one line or byte more leaves at once
// while it fits in the burst, and waits past it.
TEST(AddressAccounts, AnAddressesBroadcastsLeaveAtOnceUpToItsOwnBurst) {
  struct Amount {
    std::uint64_t lines;
    std::uint64_t bytes;
  };
  struct Case {
    std::string name;
    Amount booked;
    Amount more;
    bool at_once;
  };
  const std::vector<Case> cases = {
      {"the last line of the burst", {2, 0}, {1, 0}, true},
      {"a line past it", {3, 0}, {1, 0}, false},
      {"the last byte of the burst", {0, 999}, {0, 1}, true},
      {"a byte past it", {0, 1000}, {0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto accounts = AddressAccounts::create(AddressLimits{.per_address = true,
                                                                .max_connections = 0,
                                                                .connects_per_second = 0,
                                                                .broadcast_lines_per_second = 1,
                                                                .broadcast_bytes_per_second = 1,
                                                                .broadcast_burst_lines = 3,
                                                                .broadcast_burst_bytes = 1000});
    const auto now = Clock::now();
    const auto seat = accounts->admit(v4("10.0.0.1"), now);
    ASSERT_TRUE(seat);
    ASSERT_EQ(seat.account().pace.reserve(c.booked.lines, c.booked.bytes, now), now);
    EXPECT_EQ(seat.account().pace.reserve(c.more.lines, c.more.bytes, now) == now, c.at_once);
  }
}

// Clients that hold nothing go while others keep connecting, even when the
// map never grows again: each admission looks at a few of them, rather
// than all of them once the map has doubled.
TEST(AddressAccounts, ClientsThatHoldNothingGoWhileOneClientKeepsConnecting) {
  const auto accounts = AddressAccounts::create(AddressLimits{.per_address = true, .max_connections = 0, .connects_per_second = 1000, .connect_burst = 1});
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) (void)accounts->admit(v4("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)), start);
  ASSERT_EQ(accounts->addresses(), 1000u);
  for (int i = 0; i < 1000; ++i) (void)accounts->admit(v4("10.9.9.9"), start + 2s + i * 1ms);
  EXPECT_EQ(accounts->addresses(), 1u);
}

}  // namespace
}  // namespace orvel::net
