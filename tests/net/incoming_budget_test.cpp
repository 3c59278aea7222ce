// The shared budget of incoming message bytes, divided among addresses: one
// address alone uses all of it, addresses in line are served least held
// first (what their waiting connections hold aside), the address holding
// most gives way to one holding less (never the reverse) with a holder that
// has been slow for the patience, an address that leaves lets the line
// through, a cap holds its address back without holding back the others,
// the oldest holder never waits, and a connection that holds again is the
// youngest holder.
#include "net/limits/incoming_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/limits/limits.hpp"

namespace orvel::net {
namespace {

// A budget and its holders, driven by steps written as text: holder "b2" is
// the second connection of address "b". Each step is one of
//   take H N    try_take succeeds     refuse H N   try_take fails
//   wait H N    a wait is queued      back H N     bytes given back
//   cancel H    withdrawn in time     late H       withdrawn too late (granted)
//   tick N      N ms pass             look         the budget looks again
//   arrived H   all H's messages have arrived
// Grants and holders told to give way are noted as "H granted" and "H gives
// way", in the order they happen. Unless told, holders count as slow at once.
class Script {
 public:
  Script(std::uint64_t total, std::map<char, std::uint64_t> caps,
         std::chrono::milliseconds patience = std::chrono::milliseconds(0))
      : budget_(total, patience, [this] { return now_; }), caps_(std::move(caps)) {}

  void run(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      SCOPED_TRACE(step);
      std::istringstream in(step);
      std::string op;
      std::string name;
      std::uint64_t bytes = 0;
      in >> op;
      if (op == "tick") {
        std::int64_t ms = 0;
        in >> ms;
        now_ += std::chrono::milliseconds(ms);
        continue;
      }
      if (op == "look") {
        budget_.reconsider();
        continue;
      }
      in >> name >> bytes;
      const IncomingBudget::Holder& h = holder(name);
      if (op == "arrived") {
        h->set_arrived(true);
      } else if (op == "take" || op == "refuse") {
        EXPECT_EQ(budget_.try_take(h, bytes), op == "take");
      } else if (op == "wait") {
        budget_.wait(h, bytes, [this, name] { events_.push_back(name + " granted"); });
      } else if (op == "back") {
        budget_.give_back(h, bytes);
      } else if (op == "cancel" || op == "late") {
        EXPECT_EQ(budget_.cancel(h), op == "cancel");
      } else {
        FAIL() << "no such step";
      }
    }
  }

  const std::vector<std::string>& events() const { return events_; }
  std::uint64_t held(char address) { return this->address(address)->held(); }
  IncomingBudget& budget() { return budget_; }

 private:
  const std::shared_ptr<IncomingAddress>& address(char name) {
    auto& address = addresses_[name];
    if (!address) address = std::make_shared<IncomingAddress>();
    return address;
  }

  const IncomingBudget::Holder& holder(const std::string& name) {
    auto& holder = holders_[name];
    if (!holder) {
      const auto found = caps_.find(name[0]);
      holder = std::make_shared<IncomingHolder>(address(name[0]), found == caps_.end() ? 0 : found->second,
                                                [this, name] { events_.push_back(name + " gives way"); });
    }
    return holder;
  }

  IncomingBudget::Clock::time_point now_{};
  IncomingBudget budget_;
  std::map<char, std::uint64_t> caps_;
  std::map<char, std::shared_ptr<IncomingAddress>> addresses_;
  std::map<std::string, IncomingBudget::Holder> holders_;
  std::vector<std::string> events_;
};

TEST(IncomingBudget, SharingRules) {
  struct Case {
    std::string name;
    std::uint64_t total;
    std::map<char, std::uint64_t> caps;
    std::vector<std::string> steps;
    std::vector<std::string> events;
    std::map<char, std::uint64_t> held;
    std::chrono::milliseconds patience{0};
  };
  const std::vector<Case> cases = {
      {"one address alone uses the whole budget and never gives way to itself",
       100,
       {},
       {"take a1 40", "take a2 60", "refuse a3 1", "wait a3 10", "back a1 40"},
       {"a3 granted"},
       {{'a', 70}}},
      {"two addresses: the one holding all gives way to the other until they hold equal parts",
       100,
       {},
       {"take a1 50", "take a2 50", "wait b1 50", "back a2 50", "wait a3 10", "wait b2 10"},
       {"a2 gives way", "b1 granted"},
       {{'a', 50}, {'b', 50}}},
      {"many small against one large: its slowest holders give way, as many as the waits need, and it never "
       "takes from the small ones",
       100,
       {},
       {"take l1 10", "take l2 20", "take l3 20", "take l4 20", "take l1 10", "wait s1 10", "wait t1 10",
        "wait u1 15", "wait v1 15", "back l2 20", "back l3 20", "wait l4 20"},
       {"s1 granted", "t1 granted", "l2 gives way", "u1 granted", "l3 gives way", "v1 granted"},
       {{'l', 40}, {'s', 10}, {'t', 10}, {'u', 15}, {'v', 15}}},
      {"an address never gives way to one that would then hold as much as it does",
       100,
       {},
       {"take a1 60", "take b1 40", "wait b2 20"},
       {},
       {{'a', 60}, {'b', 40}}},
      {"the address holding least goes first, not the one that asked first",
       100,
       {},
       {"take a1 45", "take b1 40", "take c1 15", "wait a2 15", "wait b2 15", "back c1 15"},
       {"b2 granted"},
       {{'a', 45}, {'b', 55}, {'c', 0}}},
      {"an address whose every connection waits goes before one whose connections are read: what waits serves nobody",
       100,
       {},
       {"take a1 45", "take b1 30", "take b2 25", "wait b1 10", "wait b2 10", "wait a2 10", "back a1 10"},
       {"b1 granted"},
       {{'a', 35}, {'b', 65}},
       std::chrono::milliseconds(1000)},
      {"an address that leaves lets those in line through, in their order; the oldest holder never gives way",
       100,
       {},
       {"take a1 50", "take a2 50", "wait b1 40", "wait c1 40", "refuse d1 20", "back a2 50", "back a1 50",
        "take d1 20"},
       {"a2 gives way", "b1 granted", "c1 granted"},
       {{'a', 0}, {'b', 40}, {'c', 40}, {'d', 20}}},
      {"a wait withdrawn before its grant lets the next through; one granted is the waiter's",
       100,
       {},
       {"take a1 90", "wait a2 80", "wait a3 10", "cancel a2", "back a1 90", "wait a4 30", "late a4"},
       {"a3 granted", "a4 granted"},
       {{'a', 40}}},
      {"an address at its cap waits without holding back the others",
       1000,
       {{'a', 50}},
       {"take a1 50", "wait a2 20", "refuse a3 1", "take b1 40", "wait b2 10", "back a1 50"},
       {"b2 granted", "a2 granted"},
       {{'a', 20}, {'b', 50}}},
      {"an address's oldest holder passes its cap and its address's waits, so that its message ends",
       1000,
       {{'a', 50}},
       {"take b1 10", "take a1 30", "take a2 20", "wait a2 10", "take a1 10", "refuse a3 1"},
       {},
       {{'a', 60}, {'b', 10}}},
      {"a holder keeps its share until it has not grown for the patience, then gives way when the budget looks",
       100,
       {},
       {"take a1 50", "tick 500", "take a2 50", "wait b1 20", "tick 999", "look", "tick 100", "look", "back a2 50"},
       {"a2 gives way", "b1 granted"},
       {{'a', 50}, {'b', 20}},
       std::chrono::milliseconds(1000)},
      {"neither a holder that waits itself nor one whose messages have all arrived gives way",
       100,
       {},
       {"take a1 30", "take a2 30", "take a3 40", "wait a2 10", "arrived a3", "wait b1 20"},
       {},
       {{'a', 100}, {'b', 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script(c.total, c.caps, c.patience);
    script.run(c.steps);
    EXPECT_EQ(script.events(), c.events);
    for (const auto& [address, held] : c.held) EXPECT_EQ(script.held(address), held) << address;
  }
}

TEST(IncomingBudget, TheOldestHolderGetsWhatItAsksForPastTheBudget) {
  Script script(100, {});
  // Both want more and the budget is spent: the younger waits, the older
  // takes it at once, over the budget, so that its message ends.
  script.run({"take a1 60", "take a2 40", "wait a2 30", "take a1 30"});
  EXPECT_EQ(script.budget().held(), 130U);
  EXPECT_TRUE(script.events().empty());
  // Done, the older holder leaves: the younger is the oldest and gets its
  // bytes, whether or not they fit.
  script.run({"back a1 90"});
  EXPECT_EQ(script.events(), std::vector<std::string>{"a2 granted"});
  EXPECT_EQ(script.budget().held(), 70U);
  EXPECT_EQ(script.budget().holders(), 1U);
  script.run({"back a2 70"});
  EXPECT_EQ(script.budget().held(), 0U);
  EXPECT_EQ(script.budget().holders(), 0U);
}

// A connection that gave back all it held and holds again is the youngest
// holder: it does not jump ahead of those that held meanwhile, whether it
// asks again or its wait, queued while it still held, is granted after it
// gave everything back.
TEST(IncomingBudget, AConnectionThatHoldsAgainIsTheYoungestHolder) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"it asks again",
       {"take a2 10", "take a1 10", "back a1 10", "take a3 60", "take a1 20", "back a2 10", "take a3 20"}},
      {"its wait is granted after it gave everything back",
       {"take a2 10", "take a1 10", "take a3 70", "wait a1 20", "back a1 10", "back a2 10", "take a3 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script(100, {});
    // a1 held before a3 began, gave everything back, and holds again; a2,
    // the oldest, has left.
    script.run(c.steps);
    ASSERT_EQ(script.budget().held(), 100U);
    // The budget is spent and both want more: only the oldest, a3, takes
    // past it.
    script.run({"refuse a1 5", "take a3 5"});
    EXPECT_EQ(script.budget().held(), 105U);
  }
}

TEST(IncomingBudget, TheDefaultHoldsTwoOfTheLargestMessagesWhateverTheMachine) {
  EXPECT_GE(default_incoming_budget_bytes(), 4 * max_message_bytes);
  EXPECT_LE(default_incoming_budget_bytes(), std::max<std::uint64_t>(std::uint64_t{1} << 30, 4 * max_message_bytes));
}

}  // namespace
}  // namespace orvel::net
