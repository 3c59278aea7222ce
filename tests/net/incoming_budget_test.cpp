// The shared budget of incoming message bytes: taking and giving back, waits
// granted in the order they came (a large one is not passed by smaller
// ones), a wait withdrawn before or after its grant, the oldest holder
// never waiting, and a client at its cap not holding back the others.
#include "net/limits/incoming_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/limits/limits.hpp"

namespace orvel::net {
namespace {

TEST(IncomingBudget, GrantsWaitsInTheOrderTheyCame) {
  IncomingBudget budget(100);
  std::vector<std::string> granted;
  ASSERT_TRUE(budget.try_take(60));
  EXPECT_FALSE(budget.try_take(50));
  budget.wait(50, [&] { granted.push_back("large"); });
  // Room for this one, but the larger wait came first.
  EXPECT_FALSE(budget.try_take(10));
  budget.wait(10, [&] { granted.push_back("small"); });
  EXPECT_EQ(budget.waiting(), 2U);
  EXPECT_TRUE(granted.empty());

  budget.give_back(60);
  EXPECT_EQ(granted, (std::vector<std::string>{"large", "small"}));
  EXPECT_EQ(budget.held(), 60U);
  EXPECT_EQ(budget.waiting(), 0U);
  budget.give_back(60);
  EXPECT_EQ(budget.held(), 0U);
}

TEST(IncomingBudget, AWithdrawnWaitLetsTheNextOneThroughAndAGrantedOneIsTheWaiters) {
  IncomingBudget budget(100);
  ASSERT_TRUE(budget.try_take(90));
  int large = 0;
  int small = 0;
  const auto first = budget.wait(80, [&] { ++large; });
  budget.wait(10, [&] { ++small; });
  // The large wait held the small one back; withdrawn, it lets it through.
  EXPECT_EQ(small, 0);
  EXPECT_TRUE(budget.cancel(first));
  EXPECT_EQ(small, 1);
  EXPECT_EQ(large, 0);
  EXPECT_EQ(budget.held(), 100U);

  // Granted already: too late to withdraw, the bytes are the waiter's.
  budget.give_back(100);
  const auto granted = budget.wait(30, [] {});
  EXPECT_FALSE(budget.cancel(granted));
  EXPECT_EQ(budget.held(), 30U);
}

TEST(IncomingBudget, TheOldestHolderGetsWhatItAsksForPastTheBudget) {
  IncomingBudget budget(100);
  const std::uint64_t first = budget.new_holder();
  const std::uint64_t second = budget.new_holder();
  ASSERT_TRUE(budget.try_take({.bytes = 60, .holder = first, .first = true}));
  ASSERT_TRUE(budget.try_take({.bytes = 40, .holder = second, .first = true}));
  // Both want more and the budget is spent: the younger waits, the older
  // takes it at once, over the budget, so that its message ends.
  int second_granted = 0;
  budget.wait({.bytes = 30, .holder = second}, [&] { ++second_granted; });
  EXPECT_TRUE(budget.try_take({.bytes = 30, .holder = first}));
  EXPECT_EQ(budget.held(), 130U);
  EXPECT_EQ(second_granted, 0);
  // Done, the older holder leaves: the younger is the oldest and gets its
  // bytes, whether or not they fit.
  budget.give_back(90, nullptr, first, true);
  EXPECT_EQ(second_granted, 1);
  EXPECT_EQ(budget.held(), 70U);
  EXPECT_EQ(budget.holders(), 1U);
  budget.give_back(70, nullptr, second, true);
  EXPECT_EQ(budget.held(), 0U);
  EXPECT_EQ(budget.holders(), 0U);
}

TEST(IncomingBudget, AClientAtItsCapWaitsWithoutHoldingBackOtherClients) {
  IncomingBudget budget(1000);
  IncomingAddress capped;
  IncomingAddress other;
  const auto request = [&](IncomingAddress& client, std::uint64_t bytes, std::uint64_t holder) {
    return IncomingBudget::Request{
        .bytes = bytes, .address = &client, .address_cap = 50, .holder = holder, .first = true};
  };
  const std::uint64_t a1 = budget.new_holder();
  ASSERT_TRUE(budget.try_take(request(capped, 50, a1)));
  std::vector<std::string> granted;
  budget.wait(request(capped, 20, budget.new_holder()), [&] { granted.push_back("capped, second"); });
  // The same client's next request stays behind its first; another
  // client's passes both.
  EXPECT_FALSE(budget.try_take(request(capped, 1, budget.new_holder())));
  EXPECT_TRUE(budget.try_take(request(other, 40, budget.new_holder())));
  budget.wait(request(other, 10, budget.new_holder()), [&] { granted.push_back("other"); });
  EXPECT_EQ(granted, (std::vector<std::string>{"other"}));
  EXPECT_EQ(other.held, 50U);
  EXPECT_EQ(capped.held, 50U);

  budget.give_back(50, &capped, a1, true);
  EXPECT_EQ(granted, (std::vector<std::string>{"other", "capped, second"}));
  EXPECT_EQ(capped.held, 20U);
  EXPECT_EQ(budget.held(), 70U);
}

TEST(IncomingBudget, TheDefaultHoldsTwoOfTheLargestMessagesWhateverTheMachine) {
  EXPECT_GE(default_incoming_budget_bytes(), 4 * max_message_bytes);
  EXPECT_LE(default_incoming_budget_bytes(), std::max<std::uint64_t>(std::uint64_t{1} << 30, 4 * max_message_bytes));
}

}  // namespace
}  // namespace orvel::net
