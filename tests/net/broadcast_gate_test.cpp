// A connection's gate on an io_context of its own: a broadcast that may
// leave does; those that must wait are held and leave in order as their
// turns come; a full queue makes the handler wait for room, and one too
// large to hold waits for its turn; a closed gate ends every wait and
// sends nothing it held.
#include "net/limits/broadcast_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace orvel::net {
namespace {

namespace asio = boost::asio;
using Passage = BroadcastGate::Passage;

// A connection's gate under a server total of `lines_per_second` lines, one
// at once, with its own pace and its address's unlimited.
struct Gate {
  explicit Gate(std::uint64_t lines_per_second, HeldBroadcasts held = HeldBroadcasts{})
      : link(BroadcastLink::create(context.get_executor(), BroadcastBudget{lines_per_second, 0, 1, 0})),
        gate(context.get_executor(), unlimited_broadcasts, address, link, held) {}

  // Starts a handler's passage of one line of `bytes`; when it is held,
  // what it hands over records `name` when its turn comes.
  void pass(const std::string& name, std::uint64_t bytes = 100) {
    passages.emplace_back();
    asio::co_spawn(context, handle(gate, name, bytes, passages.size() - 1), asio::detached);
    context.poll();
  }
  // A handler: the coroutine's own parameters outlive its waits.
  asio::awaitable<void> handle(BroadcastGate& through, std::string name, std::uint64_t bytes, std::size_t index) {
    const Passage passage = co_await through.pass(1, bytes);
    passages[index] = passage;
    if (passage == Passage::later) through.hold([this, name] { left.push_back(name); });
    if (passage == Passage::now) left.push_back(name + " (by its handler)");
  }
  // Runs until `count` have left (or a guard of seconds has passed).
  void run_until_left(std::size_t count) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (left.size() < count && std::chrono::steady_clock::now() < guard) {
      context.run_one_for(std::chrono::milliseconds(100));
    }
  }

  asio::io_context context;
  // Keeps the context from stopping when it runs out of work.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  SharedBroadcastPace address{unlimited_broadcasts};
  std::shared_ptr<BroadcastLink> link;
  BroadcastGate gate;
  std::vector<std::optional<Passage>> passages;
  std::vector<std::string> left;
};

TEST(BroadcastGate, WaitingBroadcastsAreHeldAndLeaveInOrder) {
  // A hundred lines a second: one leaves at once, the rest a turn apart.
  Gate gate(100);
  for (const char* name : {"a", "b", "c", "d"}) gate.pass(name);
  EXPECT_EQ(gate.passages, (std::vector<std::optional<Passage>>{Passage::now, Passage::later, Passage::later,
                                                                Passage::later}));
  gate.run_until_left(4);
  EXPECT_EQ(gate.left, (std::vector<std::string>{"a (by its handler)", "b", "c", "d"}));
}

TEST(BroadcastGate, AFullQueueHoldsTheHandlerUntilThereIsRoom) {
  // Room for two; the first leaves at once, the next two are held, and the
  // fourth's handler waits until the first held one has left.
  Gate gate(100, HeldBroadcasts{2, 1000});
  for (const char* name : {"a", "b", "c", "d"}) gate.pass(name);
  EXPECT_EQ(gate.passages,
            (std::vector<std::optional<Passage>>{Passage::now, Passage::later, Passage::later, std::nullopt}));
  gate.run_until_left(4);
  EXPECT_EQ(gate.passages.back(), Passage::later);
  EXPECT_EQ(gate.left, (std::vector<std::string>{"a (by its handler)", "b", "c", "d"}));
}

TEST(BroadcastGate, OneTooLargeToHoldWaitsForItsTurnBehindThoseHeld) {
  Gate gate(100, HeldBroadcasts{32, 1000});
  gate.pass("a");
  gate.pass("b");
  gate.pass("large", 5000);
  EXPECT_EQ(gate.passages, (std::vector<std::optional<Passage>>{Passage::now, Passage::later, std::nullopt}));
  gate.run_until_left(3);
  EXPECT_EQ(gate.passages.back(), Passage::now);
  EXPECT_EQ(gate.left, (std::vector<std::string>{"a (by its handler)", "b", "large (by its handler)"}));
}

TEST(BroadcastGate, AClosedGateEndsTheWaitAndSendsNothingItHeld) {
  // Ten lines a second: nothing held leaves before the gate closes.
  Gate gate(10, HeldBroadcasts{1, 1000});
  for (const char* name : {"a", "b", "c"}) gate.pass(name);
  EXPECT_EQ(gate.passages, (std::vector<std::optional<Passage>>{Passage::now, Passage::later, std::nullopt}));
  gate.gate.close();
  gate.context.poll();
  EXPECT_EQ(gate.passages.back(), Passage::closed);
  gate.pass("d");
  EXPECT_EQ(gate.passages.back(), Passage::closed);
  // Past the time "b" would have had its turn.
  gate.context.run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(gate.left, (std::vector<std::string>{"a (by its handler)"}));
}

TEST(BroadcastGate, AnotherAddressWaitsItsTurnBesideThisOne) {
  // Two connections of different addresses share the total: their held
  // broadcasts take turns instead of one connection's all going first.
  Gate first(100);
  SharedBroadcastPace other_address{unlimited_broadcasts};
  BroadcastGate second(first.context.get_executor(), unlimited_broadcasts, other_address, first.link);
  for (const char* name : {"a1", "a2", "a3"}) first.pass(name);
  for (const char* name : {"b1", "b2", "b3"}) {
    first.passages.emplace_back();
    asio::co_spawn(first.context, first.handle(second, name, 100, first.passages.size() - 1), asio::detached);
    first.context.poll();
  }
  first.run_until_left(6);
  EXPECT_EQ(first.left, (std::vector<std::string>{"a1 (by its handler)", "a2", "b1", "a3", "b2", "b3"}));
}

// The total counts a broadcast once for every player it goes to, but never
// for fewer than its full-rate players: its burst of ten lines leaves whole
// up to that many players and shrinks in proportion beyond.
TEST(BroadcastGate, TheTotalCountsABroadcastForEveryPlayerBeyondItsFullRate) {
  struct Case {
    std::uint64_t full_rate_players;
    std::uint64_t players;
    int at_once;
  };
  const Case cases[] = {
      {0, 40, 10},  // counted once, however many players
      {4, 0, 10},   // no player yet
      {4, 2, 10},   // fewer than the full rate: as many as the budget says
      {4, 4, 10},   //
      {4, 6, 6},    // 40 deliveries of 6 each
      {4, 8, 5},    //
      {4, 40, 1},   // one line's 40 deliveries take the whole burst
      {4, 80, 1},   // larger than the burst: it leaves on a whole allowance, and then owes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.full_rate_players << " at full rate, " << c.players << " players");
    asio::io_context context;
    const auto link = BroadcastLink::create(context.get_executor(), BroadcastBudget{10, 0, 10, 0}, c.full_rate_players);
    for (std::uint64_t i = 0; i < c.players; ++i) link->join();
    int address = 0;
    int at_once = 0;
    for (int i = 0; i < 20; ++i) {
      if (link->offer(&address, link->next_ticket(), 1, 100, [] {})) ++at_once;
    }
    EXPECT_EQ(at_once, c.at_once);
  }
}

TEST(BroadcastGate, EveryOpenGateIsAPlayerOfTheTotal) {
  asio::io_context context;
  const auto link = BroadcastLink::create(context.get_executor(), BroadcastBudget{10, 0, 10, 0}, 1);
  SharedBroadcastPace address{unlimited_broadcasts};
  std::optional<BroadcastGate> first(std::in_place, context.get_executor(), unlimited_broadcasts, address, link);
  BroadcastGate second(context.get_executor(), unlimited_broadcasts, address, link);
  BroadcastGate third(context.get_executor(), unlimited_broadcasts, address, link);
  EXPECT_EQ(link->receivers(), 3U);
  third.close();
  third.close();  // closed once, counted once
  EXPECT_EQ(link->receivers(), 2U);
  first.reset();  // a gate that ends without a close
  EXPECT_EQ(link->receivers(), 1U);
}

}  // namespace
}  // namespace orvel::net
