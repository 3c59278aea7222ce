// A connection's shares of the incoming budget, without a socket: what a
// message needs before a read, that a share stays held until its message
// has been handled, that an ending connection gives back everything in
// whatever state its wait is, and that messages growing under a budget too
// small for all of them all complete.
#include "net/limits/incoming_shares.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/limits/message_sizes.hpp"

namespace orvel::net {
namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;
constexpr ShareLimits limits{.allowance = 64 * kib, .largest_message = max_message_bytes, .address_cap = 256 * mib};

TEST(IncomingShares, AMessageNeedsTwiceWhatItMayHaveReceivedAfterTheRead) {
  struct Case {
    std::string name;
    MessageView message;
    std::uint64_t read_bytes;
    ShareLimits limits;
    std::uint64_t budget;
    std::uint64_t share;
  };
  const std::vector<Case> cases = {
      {"no message under way", {1, false, 10 * mib, true, 10 * mib}, 64 * kib, limits, 1024 * mib, 0},
      {"within the allowance", {1, true, 16 * mib, false, 1000}, 1536, limits, 1024 * mib, 0},
      {"a large frame announced, a byte sent: one step", {1, true, 16 * mib, false, 1}, 64 * kib, limits, 1024 * mib,
       1 * mib},
      {"grows with what has come", {1, true, 16 * mib, false, 5 * mib}, 512 * kib, limits, 1024 * mib, 11 * mib},
      {"the final frame bounds it", {1, true, 3 * mib, true, 3 * mib - 10}, 8 * mib, limits, 1024 * mib, 6 * mib},
      {"never past twice the largest message", {1, true, 2 * max_message_bytes, false, max_message_bytes}, 16 * mib,
       limits, 1024 * mib, 2 * max_message_bytes},
      {"never past the whole budget", {1, true, 16 * mib, false, 10 * mib}, 1 * mib, limits, 8 * mib, 8 * mib},
      {"never past the client's cap", {1, true, 16 * mib, false, 10 * mib}, 1 * mib,
       ShareLimits{64 * kib, max_message_bytes, 4 * mib}, 1024 * mib, 4 * mib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_share(c.message, c.read_bytes, c.limits, c.budget), c.share);
  }
}

TEST(IncomingShares, AShareStaysHeldUntilItsMessageHasBeenHandled) {
  const auto budget = std::make_shared<IncomingBudget>(1024 * mib);
  const auto client = std::make_shared<IncomingAddress>();
  IncomingShares shares(budget, client, limits);

  MessageView first{1, true, 3 * mib, true, 0};
  ASSERT_TRUE(shares.ready(first, 64 * kib));
  EXPECT_EQ(shares.held(), 0U) << "the allowance is read without a share";
  first.received = 1 * mib;
  ASSERT_TRUE(shares.ready(first, 2 * mib));
  EXPECT_EQ(shares.share_of(first), 6 * mib);
  first.received = 3 * mib;
  first.open = false;
  shares.follow(first);
  EXPECT_EQ(shares.unhandled(), 1U);

  // The next message begins (its first bytes come with the last read) while
  // the first is being handled: its share stays.
  const MessageView second{2, true, 100, true, 40};
  shares.follow(second);
  ASSERT_TRUE(shares.ready(second, 60));
  EXPECT_EQ(budget->held(), 6 * mib);
  EXPECT_EQ(client->held, 6 * mib);
  EXPECT_EQ(budget->holders(), 1U);

  shares.message_handled();
  EXPECT_EQ(shares.held(), 0U);
  EXPECT_EQ(budget->held(), 0U);
  EXPECT_EQ(client->held, 0U);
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
    const auto client = std::make_shared<IncomingAddress>();
    // Another connection holds half the budget meanwhile.
    const auto other_client = std::make_shared<IncomingAddress>();
    IncomingShares other(budget, other_client, limits);
    MessageView others{1, true, 16 * mib, false, 1 * mib};
    ASSERT_TRUE(other.ready(others, 1 * mib));
    ASSERT_EQ(budget->held(), 4 * mib);

    std::shared_ptr<IncomingShares::Grant> grant;
    {
      IncomingShares shares(budget, client, limits);
      MessageView message{1, true, 16 * mib, false, 1 * mib};
      switch (c.state) {
        case State::arriving:
          ASSERT_TRUE(shares.ready(message, 512 * kib));
          break;
        case State::read_not_handled:
          ASSERT_TRUE(shares.ready(message, 512 * kib));
          message.open = false;
          shares.follow(message);
          break;
        case State::waiting:
        case State::granted_not_taken:
          ASSERT_FALSE(shares.ready(message, 4 * mib));
          shares.wait(message, 4 * mib, [&](std::shared_ptr<IncomingShares::Grant> g) { grant = std::move(g); });
          ASSERT_EQ(budget->waiting(), 1U);
          if (c.state == State::granted_not_taken) {
            other.give_back_all();
            ASSERT_NE(grant, nullptr);
          }
          break;
      }
      EXPECT_GT(client->held + budget->waiting(), 0U);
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
    EXPECT_EQ(client->held, 0U);
  }
}

// Connections whose messages arrive a read at a time, each growing its
// share as it goes, under a budget far too small for all of them at once:
// each waits when its growth is not free, takes its grant when it comes,
// and handles its message once it has ended. All must end, and the budget
// is overdrawn by at most one message's share.
TEST(IncomingShares, MessagesGrowingUnderASmallBudgetAllComplete) {
  struct Case {
    std::string name;
    std::size_t connections;
    std::size_t clients;
    std::uint64_t size;
    std::uint64_t frame;
    std::uint64_t read;
    std::uint64_t budget;
    std::uint64_t client_cap;
  };
  const std::vector<Case> cases = {
      {"four messages of 1 MiB, a budget of 1 MiB", 4, 4, 1 * mib, 1 * mib, 64 * kib, 1 * mib, 0},
      {"eight of 3 MiB in frames of 256 KiB, a budget of 4 MiB", 8, 8, 3 * mib, 256 * kib, 128 * kib, 4 * mib, 0},
      {"sixteen of 6 MiB, a budget of 8 MiB", 16, 16, 6 * mib, 16 * mib, 1 * mib, 8 * mib, 0},
      {"twelve from three clients capped at 5 MiB", 12, 3, 4 * mib, 512 * kib, 256 * kib, 64 * mib, 5 * mib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto budget = std::make_shared<IncomingBudget>(c.budget);
    std::vector<std::shared_ptr<IncomingAddress>> clients;
    for (std::size_t i = 0; i < c.clients; ++i) clients.push_back(std::make_shared<IncomingAddress>());
    struct Connection {
      std::unique_ptr<IncomingShares> shares;
      MessageView message;
      std::shared_ptr<IncomingShares::Grant> grant;
      bool waiting = false;
      bool done = false;
    };
    std::vector<Connection> connections(c.connections);
    const ShareLimits share_limits{64 * kib, max_message_bytes, c.client_cap};
    for (std::size_t i = 0; i < c.connections; ++i) {
      connections[i].shares = std::make_unique<IncomingShares>(budget, clients[i % c.clients], share_limits);
      connections[i].message = MessageView{1, true, std::min(c.frame, c.size), c.frame >= c.size, 0};
    }
    std::uint64_t peak = 0;
    std::size_t done = 0;
    for (int round = 0; round < 100'000 && done < c.connections; ++round) {
      for (Connection& connection : connections) {
        if (connection.done) continue;
        if (connection.waiting) {
          if (!connection.grant) continue;
          connection.shares->take(*connection.grant);
          connection.grant.reset();
          connection.waiting = false;
        }
        MessageView& message = connection.message;
        const std::uint64_t read = std::min(c.read, message.declared - message.received);
        if (!connection.shares->ready(message, read)) {
          connection.waiting = true;
          connection.shares->wait(message, read, [&connection](std::shared_ptr<IncomingShares::Grant> grant) {
            connection.grant = std::move(grant);
          });
          continue;
        }
        message.received += read;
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
    EXPECT_EQ(done, c.connections);
    EXPECT_LE(peak, c.budget + message_share({1, true, c.size, true, 0}, c.size, share_limits, c.budget));
    EXPECT_EQ(budget->held(), 0U);
    EXPECT_EQ(budget->holders(), 0U);
    for (const auto& client : clients) EXPECT_EQ(client->held, 0U);
  }
}

}  // namespace
}  // namespace orvel::net
