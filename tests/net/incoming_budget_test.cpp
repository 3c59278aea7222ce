// The shared budget of incoming message bytes: taking and giving back, waits
// granted strictly in the order they came (a large one is not passed by
// smaller ones), a wait withdrawn before or after its grant, and what a
// message is charged.
#include "net/incoming_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/connection_limits.hpp"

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

TEST(IncomingBudget, ChargesTwiceAMessageOrTheLargestWhileItsSizeIsUnknown) {
  constexpr std::uint64_t mib = 1024 * 1024;
  struct Case {
    std::string name;
    bool known;
    std::uint64_t declared;
    std::uint64_t budget;
    std::uint64_t charge;
  };
  const std::vector<Case> cases = {
      {"size known", true, 3 * mib, 1024 * mib, 6 * mib},
      {"size not known yet", false, 3 * mib, 1024 * mib, 2 * max_message_bytes},
      {"declared beyond the message limit", true, 2 * max_message_bytes, 1024 * mib, 2 * max_message_bytes},
      {"never more than the whole budget", false, 1, 100 * mib, 100 * mib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_charge(c.known, c.declared, max_message_bytes, c.budget), c.charge);
  }
  // Whatever the machine, two of the largest messages fit the default.
  EXPECT_GE(default_incoming_budget_bytes(), 4 * max_message_bytes);
  EXPECT_LE(default_incoming_budget_bytes(), std::max<std::uint64_t>(std::uint64_t{1} << 30, 4 * max_message_bytes));
}

}  // namespace
}  // namespace orvel::net
