// The shared slot: compare and exchange under contention loses no update
// and leaks or frees no value twice; a failed exchange hands back what the
// slot holds; an object is told apart from another with the same address.
#include "net/state/shared_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvel::net {
namespace {

// Counts the values alive, so that a value replaced and never released, or
// released twice, shows.
struct Counted {
  explicit Counted(int v) : value(v) { alive.fetch_add(1); }
  ~Counted() { alive.fetch_sub(1); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  const int value;
  static inline std::atomic<int> alive{0};
};

TEST(SharedSlot, WritersRacingLoseNoUpdateWhileReadersSeeItRise) {
  constexpr int writers = 4;
  constexpr int readers = 3;
  constexpr int increments = 20'000;
  {
    SharedSlot<const Counted> slot(std::make_shared<const Counted>(0));
    std::atomic<bool> writing{true};
    std::atomic<int> backwards{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
      threads.emplace_back([&] {
        int last = 0;
        while (writing.load()) {
          const auto seen = slot.load();
          if (seen->value < last) backwards.fetch_add(1);
          last = seen->value;
        }
      });
    }
    std::vector<std::thread> writer_threads;
    for (int w = 0; w < writers; ++w) {
      writer_threads.emplace_back([&] {
        for (int i = 0; i < increments; ++i) {
          auto current = slot.load();
          while (!slot.compare_exchange(current, std::make_shared<const Counted>(current->value + 1))) {
          }
        }
      });
    }
    for (std::thread& t : writer_threads) t.join();
    writing = false;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(slot.load()->value, writers * increments);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(Counted::alive.load(), 1);
  }
  EXPECT_EQ(Counted::alive.load(), 0);
}

TEST(SharedSlot, ExchangeComparesTheObjectAndItsOwner) {
  const auto first = std::make_shared<const int>(1);
  const auto second = std::make_shared<const int>(2);
  SharedSlot<const int> slot(first);

  // Another value: refused, and told what the slot holds.
  std::shared_ptr<const int> expected = second;
  EXPECT_FALSE(slot.compare_exchange(expected, std::make_shared<const int>(3)));
  EXPECT_EQ(expected, first);

  // The same address under another owner is another value.
  std::shared_ptr<const int> alias(second, first.get());
  EXPECT_FALSE(slot.compare_exchange(alias, std::make_shared<const int>(3)));
  EXPECT_EQ(slot.load(), first);
  EXPECT_FALSE(alias.owner_before(first) || first.owner_before(alias));

  // What it holds: replaced.
  expected = first;
  EXPECT_TRUE(slot.compare_exchange(expected, second));
  EXPECT_EQ(slot.load(), second);
  EXPECT_EQ(first.use_count(), 3);  // `first`, `expected` and `alias`: the slot let go of its own

  slot.store(nullptr);
  EXPECT_EQ(slot.load(), nullptr);
  EXPECT_EQ(second.use_count(), 1);
}

}  // namespace
}  // namespace orvel::net
