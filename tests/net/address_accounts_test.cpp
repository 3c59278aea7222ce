// Clients by address: which peers share an account, how many connections a
// client may hold and how fast it may open them, and the counts of refusals.
#include "net/limits/address_accounts.hpp"

#include <gtest/gtest.h>

#include <chrono>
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
  for (std::uint16_t port = 1; port <= 3; ++port) seats.push_back(accounts->admit(v4("10.0.0.1", port), now));
  for (const auto& seat : seats) {
    ASSERT_TRUE(seat);
    EXPECT_EQ(&seat.account(), &seats.front().account());
  }
  EXPECT_FALSE(accounts->admit(v4("10.0.0.1", 4), now)) << "a fourth connection of the same address";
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
  EXPECT_FALSE(accounts->admit(v4("10.0.0.1"), start + 50ms)) << "half a connection's time";
  EXPECT_TRUE(accounts->admit(v4("10.0.0.1"), start + 100ms));
  EXPECT_FALSE(accounts->admit(v4("10.0.0.1"), start + 150ms));
  EXPECT_EQ(accounts->take_refusals().at(0).count, 8u);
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
