// The turns of a worker's large writes: how many at once, the order of the
// waiters, a lease outlived, and a waiter that goes away.
#include "net/outgoing/write_turns.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace orvel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Takes a turn and keeps it in `held[index]` until the test gives it back.
struct Takers {
  std::vector<std::optional<WriteTurns::Turn>> held;
  std::vector<int> order;

  void spawn(asio::io_context& io, WriteTurns& turns, int index) {
    if (held.size() <= static_cast<std::size_t>(index)) held.resize(index + 1);
    asio::co_spawn(
        io,
        [this, &io, &turns, index]() -> asio::awaitable<void> {
          WriteTurns::Turn turn = co_await turns.take(io.get_executor());
          order.push_back(index);
          held[index] = std::move(turn);
        },
        asio::detached);
  }
};

TEST(WriteTurns, AsManyAsTheTurnsGoAtOnceTheRestInOrderAsTurnsComeBack) {
  asio::io_context io;
  WriteTurns turns(2, std::chrono::hours(1));
  Takers takers;
  for (int i = 0; i < 5; ++i) takers.spawn(io, turns, i);
  io.poll();
  EXPECT_EQ(takers.order, (std::vector<int>{0, 1}));
  EXPECT_EQ(turns.waiting(), 3U);

  takers.held[1].reset();
  io.poll();
  EXPECT_EQ(takers.order, (std::vector<int>{0, 1, 2}));
  // Two back at once: both waiters next in line go.
  takers.held[0].reset();
  takers.held[2].reset();
  io.poll();
  EXPECT_EQ(takers.order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(turns.waiting(), 0U);
  EXPECT_EQ(turns.held(), 2U);
  takers.held[3].reset();
  takers.held[4].reset();
  EXPECT_EQ(turns.held(), 0U);
}

TEST(WriteTurns, ATurnPastItsLeaseIsTakenBackOnceAndNotTwice) {
  asio::io_context io;
  constexpr auto lease = 30ms;
  WriteTurns turns(1, lease);
  Takers takers;
  const auto start = WriteTurns::Clock::now();
  takers.spawn(io, turns, 0);
  takers.spawn(io, turns, 1);
  takers.spawn(io, turns, 2);
  io.poll();
  EXPECT_EQ(takers.order, (std::vector<int>{0}));

  // The first never gives its turn back: the second goes once the lease is
  // over, the third waits for the second's.
  io.run_one_for(1s);
  io.poll();
  EXPECT_EQ(takers.order, (std::vector<int>{0, 1}));
  EXPECT_GE(WriteTurns::Clock::now() - start, lease);
  // The first's turn, given back late, was taken back already: it frees
  // nothing, so the third still waits for the second's lease.
  takers.held[0].reset();
  io.poll();
  EXPECT_EQ(takers.order, (std::vector<int>{0, 1}));
  EXPECT_EQ(turns.held(), 1U);
  takers.held[1].reset();
  io.poll();
  EXPECT_EQ(takers.order, (std::vector<int>{0, 1, 2}));
}

TEST(WriteTurns, AWaiterThatGoesAwayLeavesTheLine) {
  WriteTurns turns(1, std::chrono::hours(1));
  asio::io_context keeper;
  Takers kept;
  kept.spawn(keeper, turns, 0);
  keeper.poll();
  ASSERT_EQ(turns.held(), 1U);
  {
    // Its worker ends while it waits: the waiting coroutine is destroyed.
    asio::io_context gone;
    Takers lost;
    lost.spawn(gone, turns, 0);
    gone.poll();
    EXPECT_EQ(turns.waiting(), 1U);
  }
  EXPECT_EQ(turns.waiting(), 0U);
  kept.spawn(keeper, turns, 1);
  kept.held[0].reset();
  EXPECT_EQ(turns.held(), 0U);
  keeper.restart();
  keeper.poll();
  EXPECT_EQ(kept.order, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace orvel::net
