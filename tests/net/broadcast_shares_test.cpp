// The broadcast total divided among addresses: an address alone uses all of
// it, equal addresses get equal parts whatever their number of connections,
// small broadcasts are not held behind a large sender's, an address that
// leaves gives its part back, lines weigh as well as bytes, and the total
// is never passed. Senders are simulated a millisecond at a time, each
// connection keeping one broadcast offered while it has more to send, as a
// connection's gate does.
#include "net/limits/broadcast_shares.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvel::net {
namespace {

using Clock = BroadcastShares::Clock;
using std::chrono::milliseconds;

const Clock::time_point start{};

Clock::time_point at_ms(std::int64_t ms) { return start + milliseconds(ms); }

// An address's connections, each sending broadcasts of `lines` and `bytes`
// one after another (at most one every `every_ms`) from `from_ms` until
// `until_ms`; a broadcast still waiting then is withdrawn (its connection
// ends).
struct Sender {
  int address;
  int connections;
  std::uint64_t lines;
  std::uint64_t bytes;
  int every_ms;
  int from_ms;
  int until_ms;
};

// What an address was given over a window: its part of the link's time
// (each broadcast's lines or bytes at the total's rate, whichever is longer)
// and the longest any of its broadcasts waited.
struct Expect {
  int address;
  int from_ms;
  int until_ms;
  double part;
  int longest_wait_ms;
};

struct Left {
  int address;
  std::int64_t at_ms;
  std::int64_t waited_ms;
  std::uint64_t lines;
  std::uint64_t bytes;
};

// Runs the senders for `run_ms` and returns every broadcast that left.
std::vector<Left> simulate(const BroadcastBudget& total, const std::vector<Sender>& senders, int run_ms) {
  struct Connection {
    const Sender* sender;
    std::int64_t next_ms;
    bool waiting = false;
    std::int64_t offered_ms = 0;
  };
  std::vector<Connection> connections;
  for (const Sender& sender : senders) {
    for (int i = 0; i < sender.connections; ++i) connections.push_back(Connection{&sender, sender.from_ms});
  }
  // The senders' addresses, as the shares see them.
  std::map<int, int> keys;
  const auto key = [&](int address) -> BroadcastShares::Address { return &keys[address]; };

  BroadcastShares shares(total);
  std::vector<Left> left;
  const auto leave = [&](Connection& c, std::int64_t now) {
    left.push_back(Left{c.sender->address, now, now - c.offered_ms, c.sender->lines, c.sender->bytes});
    c.waiting = false;
    c.next_ms = std::max<std::int64_t>(now, c.offered_ms + c.sender->every_ms);
  };
  std::vector<BroadcastShares::Ticket> released;
  for (std::int64_t now = 0; now < run_ms; ++now) {
    released.clear();
    shares.release(at_ms(now), released);
    for (const auto ticket : released) leave(connections.at(ticket), now);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      if (now >= c.sender->until_ms) {
        if (c.waiting) {
          EXPECT_TRUE(shares.withdraw(key(c.sender->address), i));
        }
        c.waiting = false;
        continue;
      }
      if (c.waiting || now < c.next_ms) continue;
      c.offered_ms = now;
      if (shares.offer(key(c.sender->address), i, c.sender->lines, c.sender->bytes, at_ms(now))) {
        leave(c, now);
      } else {
        c.waiting = true;
      }
    }
  }
  return left;
}

double link_seconds(const BroadcastBudget& total, const Left& l) {
  const double lines = total.lines_per_second == 0 ? 0.0 : double(l.lines) / double(total.lines_per_second);
  const double bytes = total.bytes_per_second == 0 ? 0.0 : double(l.bytes) / double(total.bytes_per_second);
  return std::max(lines, bytes);
}

TEST(BroadcastShares, TheTotalIsDividedAmongTheAddressesThatWantIt) {
  struct Case {
    std::string name;
    BroadcastBudget total;
    std::vector<Sender> senders;
    int run_ms;
    std::vector<Expect> expect;
  };
  // Round figures: 1,000 lines and 100,000 bytes a second, a tenth of a
  // second at once. A broadcast of 1,000 bytes takes 10 ms of the link, one
  // of 10,000 bytes 100 ms, a line of 100 bytes 1 ms (its line).
  const BroadcastBudget total{1000, 100'000, 100, 10'000};
  constexpr int forever = 1'000'000;
  const std::vector<Case> cases = {
      {"an address alone uses all of it",
       total,
       {{0, 4, 1, 1000, 0, 0, forever}},
       10'000,
       {{0, 1000, 10'000, 1.0, 50}}},
      {"two equal addresses get half each",
       total,
       {{0, 1, 1, 1000, 0, 0, forever}, {1, 1, 1, 1000, 0, 0, forever}},
       10'000,
       {{0, 1000, 10'000, 0.5, 30}, {1, 1000, 10'000, 0.5, 30}}},
      {"more connections gain an address nothing",
       total,
       {{0, 16, 1, 1000, 0, 0, forever}, {1, 1, 1, 1000, 0, 0, forever}},
       10'000,
       {{0, 1000, 10'000, 0.5, 400}, {1, 1000, 10'000, 0.5, 30}}},
      {"many addresses, each its equal part",
       total,
       {{0, 2, 1, 1000, 0, 0, forever},
        {1, 2, 1, 1000, 0, 0, forever},
        {2, 2, 1, 1000, 0, 0, forever},
        {3, 2, 1, 1000, 0, 0, forever},
        {4, 2, 1, 1000, 0, 0, forever}},
       10'000,
       {{0, 1000, 10'000, 0.2, 150},
        {1, 1000, 10'000, 0.2, 150},
        {2, 1000, 10'000, 0.2, 150},
        {3, 1000, 10'000, 0.2, 150},
        {4, 1000, 10'000, 0.2, 150}}},
      // Ten players saying a line ten times a second beside a sender of
      // large states on four connections: their lines never wait for its
      // turns (a queue in arrival order would hold each behind up to four
      // of its states, 400 ms), and it has all that they leave.
      {"many small against one large",
       total,
       {{0, 4, 1, 10'000, 0, 0, forever},
        {1, 1, 1, 100, 100, 0, forever},
        {2, 1, 1, 100, 100, 0, forever},
        {3, 1, 1, 100, 100, 0, forever},
        {4, 1, 1, 100, 100, 0, forever},
        {5, 1, 1, 100, 100, 0, forever},
        {6, 1, 1, 100, 100, 0, forever},
        {7, 1, 1, 100, 100, 0, forever},
        {8, 1, 1, 100, 100, 0, forever},
        {9, 1, 1, 100, 100, 0, forever},
        {10, 1, 1, 100, 100, 0, forever}},
       10'000,
       {{0, 1000, 10'000, 0.9, 500},
        {1, 1000, 10'000, 0.01, 12},
        {5, 1000, 10'000, 0.01, 12},
        {10, 1000, 10'000, 0.01, 12}}},
      {"an address that leaves gives its part back",
       total,
       {{0, 1, 1, 1000, 0, 0, forever}, {1, 3, 1, 1000, 0, 0, 5000}},
       10'000,
       {{0, 1000, 5000, 0.5, 30}, {1, 1000, 5000, 0.5, 80}, {0, 5100, 10'000, 1.0, 30}}},
      // A chatter's lines take its part in lines (100 lines of 100 bytes a
      // second are a tenth of the link's lines but a hundredth of its bytes).
      {"lines weigh as much as bytes",
       total,
       {{0, 1, 1, 100, 0, 0, forever}, {1, 1, 1, 1000, 0, 0, forever}},
       10'000,
       {{0, 1000, 10'000, 0.5, 30}, {1, 1000, 10'000, 0.5, 30}}},
      {"an unlimited total holds nothing back",
       unlimited_broadcasts,
       {{0, 2, 1, 1000, 1, 0, forever}, {1, 2, 1, 1000, 1, 0, forever}},
       1000,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Left> left = simulate(c.total, c.senders, c.run_ms);
    for (const Expect& e : c.expect) {
      SCOPED_TRACE("address " + std::to_string(e.address) + " from " + std::to_string(e.from_ms) + " ms");
      double used = 0;
      std::int64_t longest = 0;
      for (const Left& l : left) {
        if (l.address != e.address || l.at_ms < e.from_ms || l.at_ms >= e.until_ms) continue;
        used += link_seconds(c.total, l);
        longest = std::max(longest, l.waited_ms);
      }
      const double window = (e.until_ms - e.from_ms) / 1000.0;
      EXPECT_NEAR(used / window, e.part, 0.03);
      EXPECT_LE(longest, e.longest_wait_ms);
    }
    // The total holds: no second has more lines or bytes than its rate and
    // its burst.
    if (c.total.bytes_per_second == 0) {
      EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const Left& l) { return l.waited_ms == 0; }));
      continue;
    }
    for (std::int64_t from = 0; from + 1000 <= c.run_ms; from += 250) {
      std::uint64_t lines = 0;
      std::uint64_t bytes = 0;
      for (const Left& l : left) {
        if (l.at_ms < from || l.at_ms >= from + 1000) continue;
        lines += l.lines;
        bytes += l.bytes;
      }
      EXPECT_LE(lines, c.total.lines_per_second + c.total.burst_lines) << "the second from " << from << " ms";
      EXPECT_LE(bytes, c.total.bytes_per_second + c.total.burst_bytes) << "the second from " << from << " ms";
    }
  }
}

TEST(BroadcastShares, AWaitingBroadcastLeavesWhenTheTotalHasRoomInItsTurn) {
  const BroadcastBudget total{1000, 100'000, 100, 10'000};
  BroadcastShares shares(total);
  int a = 0;
  int b = 0;
  // The burst leaves at once; the next must wait for its room.
  EXPECT_TRUE(shares.offer(&a, 1, 1, 10'000, at_ms(0)));
  EXPECT_FALSE(shares.offer(&a, 2, 1, 5000, at_ms(0)));
  EXPECT_FALSE(shares.offer(&b, 3, 1, 1000, at_ms(0)));
  EXPECT_EQ(shares.waiting(), 2u);
  EXPECT_EQ(shares.waiting_addresses(), 2u);
  // b's smaller one is first (its tag is the smaller): room for 1,000 bytes
  // after 10 ms.
  EXPECT_EQ(shares.next_release(at_ms(0)), at_ms(10));
  std::vector<BroadcastShares::Ticket> released;
  shares.release(at_ms(9), released);
  EXPECT_TRUE(released.empty());
  shares.release(at_ms(10), released);
  EXPECT_EQ(released, (std::vector<BroadcastShares::Ticket>{3}));
  // Then a's, once 5,000 bytes have drained after b's.
  EXPECT_EQ(shares.next_release(at_ms(10)), at_ms(60));
  // A small one offered later goes ahead of the large one still waiting.
  EXPECT_FALSE(shares.offer(&b, 4, 1, 1, at_ms(20)));
  EXPECT_EQ(shares.next_release(at_ms(20)), at_ms(20));
  released.clear();
  shares.release(at_ms(20), released);
  EXPECT_EQ(released, (std::vector<BroadcastShares::Ticket>{4}));
  // Then a's, once 5,000 bytes more have drained (and b's ten microseconds).
  released.clear();
  shares.release(at_ms(60), released);
  EXPECT_TRUE(released.empty());
  shares.release(at_ms(61), released);
  EXPECT_EQ(released, (std::vector<BroadcastShares::Ticket>{2}));
  EXPECT_EQ(shares.waiting(), 0u);
  EXPECT_EQ(shares.waiting_addresses(), 0u);
  EXPECT_EQ(shares.next_release(at_ms(61)), Clock::time_point::max());
}

TEST(BroadcastShares, AWithdrawnBroadcastGivesItsTurnToThoseBehindIt) {
  const BroadcastBudget total{1000, 100'000, 100, 10'000};
  BroadcastShares shares(total);
  int a = 0;
  int b = 0;
  EXPECT_TRUE(shares.offer(&a, 1, 1, 10'000, at_ms(0)));
  // a's two, then b's: b's tag falls between them.
  EXPECT_FALSE(shares.offer(&a, 2, 1, 4000, at_ms(0)));
  EXPECT_FALSE(shares.offer(&a, 3, 1, 4000, at_ms(0)));
  EXPECT_FALSE(shares.offer(&b, 4, 1, 5000, at_ms(0)));
  EXPECT_FALSE(shares.withdraw(&b, 2));
  EXPECT_TRUE(shares.withdraw(&a, 2));
  EXPECT_FALSE(shares.withdraw(&a, 2));
  // a's second now stands where its first stood, ahead of b's.
  std::vector<BroadcastShares::Ticket> released;
  shares.release(at_ms(1000), released);
  EXPECT_EQ(released, (std::vector<BroadcastShares::Ticket>{3, 4}));
  EXPECT_EQ(shares.waiting(), 0u);
}

}  // namespace
}  // namespace orvel::net
