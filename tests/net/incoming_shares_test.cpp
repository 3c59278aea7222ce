// A connection's shares of the incoming budget, without a socket: the share
// a message needs is earned by what has arrived, a read brings no more than
// the share covers, a share stays held until its message has been handled,
// an ending connection gives back everything in whatever state its wait is,
// and messages growing under a budget too small for all of them all
// complete, whether or not some are told to give way and sent again.
#include "net/limits/incoming_shares.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "net/limits/limits.hpp"

namespace orvel::net {
namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;
constexpr std::uint64_t gib = 1024 * mib;
constexpr std::uint64_t any_message = std::numeric_limits<std::uint64_t>::max();
constexpr ShareLimits limits{.allowance = 64 * kib, .largest_message = max_message_bytes, .address_cap = 256 * mib};

TEST(IncomingShares, AShareIsEarnedByWhatHasArrived) {
  struct Case {
    std::string name;
    MessageView message;
    ShareLimits limits;
    std::uint64_t budget;
    std::uint64_t share;
    std::uint64_t reach;  // how far the share lets the message come
  };
  const std::vector<Case> cases = {
      {"no message under way", {1, false, 10 * mib, true, 10 * mib}, limits, gib, 0, 64 * kib},
      {"a large frame announced, a byte sent: nothing", {1, true, 16 * mib, false, 1}, limits, gib, 0, 64 * kib},
      {"within the allowance", {1, true, 16 * mib, false, 64 * kib - 1}, limits, gib, 0, 64 * kib},
      {"the allowance arrived: one step", {1, true, 16 * mib, false, 64 * kib}, limits, gib, 1 * mib, 512 * kib},
      {"half as much again as has arrived, twice", {1, true, 16 * mib, false, 5 * mib}, limits, gib, 15 * mib,
       15 * mib / 2},
      {"the final frame bounds it", {1, true, 3 * mib, true, 2 * mib}, limits, gib, 6 * mib, 3 * mib},
      {"never past twice the largest message", {1, true, 2 * max_message_bytes, false, max_message_bytes}, limits,
       gib, 2 * max_message_bytes, any_message},
      {"never past the whole budget", {1, true, 16 * mib, false, 10 * mib}, limits, 8 * mib, 8 * mib, any_message},
      {"never past the address's cap", {1, true, 16 * mib, false, 10 * mib},
       ShareLimits{64 * kib, max_message_bytes, 4 * mib}, gib, 4 * mib, any_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t share = message_share(c.message, c.limits, c.budget);
    EXPECT_EQ(share, c.share);
    EXPECT_EQ(share_reach(share, c.limits, c.budget), c.reach);
  }
}

TEST(IncomingShares, AReadBringsNoMoreThanTheShareCoversAndTheShareStaysUntilHandled) {
  const auto budget = std::make_shared<IncomingBudget>(gib);
  const auto address = std::make_shared<IncomingAddress>();
  IncomingShares shares(budget, address, limits);

  // A 16 MiB frame announced: the allowance comes without a share, the rest
  // a share at a time.
  MessageView first{1, true, 16 * mib, false, 0};
  EXPECT_EQ(shares.readable(first, 16 * mib), 64 * kib);
  EXPECT_EQ(shares.held(), 0U);
  first.received = 64 * kib;
  EXPECT_EQ(shares.readable(first, 16 * mib), 512 * kib - 64 * kib);
  EXPECT_EQ(shares.share_of(first), 1 * mib);
  first.received = 100 * kib;
  EXPECT_EQ(shares.readable(first, 4 * kib), 4 * kib) << "within the share, the read goes whole";
  first.received = 512 * kib;
  EXPECT_EQ(shares.readable(first, 16 * mib), 512 * kib);
  EXPECT_EQ(shares.share_of(first), 2 * mib);
  // Its final frame is announced: the share needs no more than the whole.
  first.received = 700 * kib;
  first.declared = 750 * kib;
  first.final_seen = true;
  shares.follow(first);
  EXPECT_EQ(shares.share_of(first), 2 * mib);
  first.received = 750 * kib;
  first.open = false;
  shares.follow(first);
  EXPECT_EQ(shares.unhandled(), 1U);

  // The next message begins (its first bytes come with the last read) while
  // the first is being handled: the first's share stays.
  const MessageView second{2, true, 100, true, 40};
  shares.follow(second);
  EXPECT_EQ(shares.readable(second, 1536), 1536U);
  EXPECT_EQ(budget->held(), 2 * mib);
  EXPECT_EQ(address->held(), 2 * mib);
  EXPECT_EQ(budget->holders(), 1U);

  shares.message_handled();
  EXPECT_EQ(shares.held(), 0U);
  EXPECT_EQ(budget->held(), 0U);
  EXPECT_EQ(address->held(), 0U);
  EXPECT_EQ(budget->holders(), 0U);
}

TEST(IncomingShares, AnEndingConnectionGivesBackEverythingWhateverItsWait) {
  enum class State { arriving, read_not_handled, waiting, granted_not_taken };
  struct Case {
    std::string name;
    State state;
  };
  const std::vector<Case> cases = {
      {"a message arriving", State::arriving},
      {"a message read, not handled", State::read_not_handled},
      {"a wait queued", State::waiting},
      {"a wait granted, its grant not yet taken", State::granted_not_taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto budget = std::make_shared<IncomingBudget>(8 * mib);
    const auto address = std::make_shared<IncomingAddress>();
    // Another address holds part of the budget meanwhile.
    const auto other_address = std::make_shared<IncomingAddress>();
    IncomingShares other(budget, other_address, limits);
    const MessageView others{1, true, 16 * mib, false, 1 * mib};
    ASSERT_GT(other.readable(others, 1 * mib), 0U);
    ASSERT_EQ(budget->held(), 3 * mib);

    std::shared_ptr<IncomingShares::Grant> grant;
    {
      IncomingShares shares(budget, address, limits);
      MessageView message{1, true, 16 * mib, false, 1 * mib};
      switch (c.state) {
        case State::arriving:
          ASSERT_GT(shares.readable(message, 512 * kib), 0U);
          break;
        case State::read_not_handled:
          ASSERT_GT(shares.readable(message, 512 * kib), 0U);
          message.open = false;
          shares.follow(message);
          break;
        case State::waiting:
        case State::granted_not_taken:
          // Its share would be the whole budget.
          message.received = 3 * mib;
          ASSERT_EQ(shares.readable(message, 4 * mib), 0U);
          shares.wait(message, [&](std::shared_ptr<IncomingShares::Grant> g) { grant = std::move(g); });
          ASSERT_EQ(budget->waiting(), 1U);
          if (c.state == State::granted_not_taken) {
            other.give_back_all();
            ASSERT_NE(grant, nullptr);
          }
          break;
      }
      EXPECT_GT(address->held() + budget->waiting(), 0U);
      shares.give_back_all();
    }
    // A grant on its way when the connection ended goes back once it
    // arrives.
    if (grant) {
      EXPECT_TRUE(grant->withdrawn);
      IncomingShares::give_back_withdrawn(*grant);
    }
    other.give_back_all();
    EXPECT_EQ(budget->held(), 0U);
    EXPECT_EQ(budget->waiting(), 0U);
    EXPECT_EQ(budget->holders(), 0U);
    EXPECT_EQ(address->held(), 0U);
  }
}

// Connections whose messages arrive a read at a time, each growing its
// share as it goes, under a budget far too small for all of them at once:
// each waits when its growth is not free, takes its grant when it comes,
// and handles its message once it has ended. One told to give way ends and
// sends its message again on a fresh connection, as a client would. All
// must end, and the budget is overdrawn by at most one message's share.
TEST(IncomingShares, MessagesGrowingUnderASmallBudgetAllComplete) {
  struct Case {
    std::string name;
    std::size_t connections;
    std::size_t addresses;
    std::uint64_t size;
    std::uint64_t frame;
    std::uint64_t read;
    std::uint64_t budget;
    std::uint64_t address_cap;
    // All but one connection of each other address come from the first.
    bool crowded = false;
  };
  const std::vector<Case> cases = {
      {"four messages of 1 MiB from one address, a budget of 1 MiB", 4, 1, 1 * mib, 1 * mib, 64 * kib, 1 * mib, 0},
      {"four messages of 1 MiB from four addresses, a budget of 1 MiB", 4, 4, 1 * mib, 1 * mib, 64 * kib, 1 * mib,
       0},
      {"eight of 3 MiB in frames of 256 KiB, a budget of 4 MiB", 8, 8, 3 * mib, 256 * kib, 128 * kib, 4 * mib, 0},
      {"sixteen of 6 MiB over four addresses, a budget of 8 MiB", 16, 4, 6 * mib, 16 * mib, 1 * mib, 8 * mib, 0},
      {"twelve from three addresses capped at 5 MiB", 12, 3, 4 * mib, 512 * kib, 256 * kib, 64 * mib, 5 * mib},
      {"ten of 3 MiB, eight from one address and one from each of two others, a budget of 8 MiB", 10, 3, 3 * mib,
       16 * mib, 256 * kib, 8 * mib, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every holder counts as slow at once, so that holders give way.
    const auto budget = std::make_shared<IncomingBudget>(c.budget, std::chrono::milliseconds(0));
    std::vector<std::shared_ptr<IncomingAddress>> addresses;
    for (std::size_t i = 0; i < c.addresses; ++i) addresses.push_back(std::make_shared<IncomingAddress>());
    const ShareLimits share_limits{64 * kib, max_message_bytes, c.address_cap};
    struct Connection {
      std::unique_ptr<IncomingShares> shares;
      MessageView message;
      std::shared_ptr<IncomingShares::Grant> grant;
      bool waiting = false;
      bool told = false;
      bool done = false;
    };
    std::vector<Connection> connections(c.connections);
    const auto open = [&](std::size_t i) {
      Connection& connection = connections[i];
      connection = Connection{};
      const std::size_t first_only = c.connections - (c.addresses - 1);
      const std::size_t address =
          !c.crowded ? i % c.addresses : (i < first_only ? 0 : i - first_only + 1);
      connection.shares = std::make_unique<IncomingShares>(budget, addresses[address], share_limits);
      connection.shares->set_give_way([&connection] { connection.told = true; });
      connection.message = MessageView{1, true, std::min(c.frame, c.size), c.frame >= c.size, 0};
    };
    for (std::size_t i = 0; i < c.connections; ++i) open(i);
    std::uint64_t peak = 0;
    std::size_t done = 0;
    std::size_t sent_again = 0;
    for (int round = 0; round < 100'000 && done < c.connections; ++round) {
      for (std::size_t i = 0; i < c.connections; ++i) {
        Connection& connection = connections[i];
        if (connection.done) continue;
        if (connection.told) {
          connection.shares->give_back_all();
          if (connection.grant && connection.grant->withdrawn) IncomingShares::give_back_withdrawn(*connection.grant);
          open(i);
          ++sent_again;
          continue;
        }
        if (connection.waiting) {
          if (!connection.grant) continue;
          connection.shares->take(*connection.grant);
          connection.grant.reset();
          connection.waiting = false;
        }
        MessageView& message = connection.message;
        const std::uint64_t readable = connection.shares->readable(message, message.declared - message.received);
        if (readable == 0) {
          connection.waiting = true;
          connection.shares->wait(message, [&connection](std::shared_ptr<IncomingShares::Grant> grant) {
            connection.grant = std::move(grant);
          });
          continue;
        }
        message.received += std::min(readable, c.read);
        if (message.received == message.declared && !message.final_seen) {
          message.declared = std::min(message.declared + c.frame, c.size);
          message.final_seen = message.declared == c.size;
        }
        if (message.received == c.size) message.open = false;
        connection.shares->follow(message);
        peak = std::max(peak, budget->held());
        if (!message.open) {
          connection.shares->message_handled();
          connection.done = true;
          ++done;
        }
      }
    }
    EXPECT_EQ(done, c.connections) << sent_again << " sent again";
    const MessageView whole{1, true, c.size, true, c.size - 1};
    EXPECT_LE(peak, c.budget + message_share(whole, share_limits, c.budget));
    EXPECT_EQ(budget->held(), 0U);
    EXPECT_EQ(budget->holders(), 0U);
    for (const auto& address : addresses) EXPECT_EQ(address->held(), 0U);
  }
}

}  // namespace
}  // namespace orvel::net
