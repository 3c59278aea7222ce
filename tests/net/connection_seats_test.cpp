// The server's seats shared among addresses: an address alone fills them,
// a full server gives a newcomer's address a seat from the address holding
// the most while that one holds two more, never from the smallest, and the
// seat given up is the connection idle longest; and the total a file limit
// leaves.
#include "net/limits/connection_seats.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvel::net {
namespace {

using Clock = ConnectionSeats::Clock;
using namespace std::chrono_literals;

// A full server's seats with the places of each address (a letter; '-' for
// connections counted in the total alone), in the order they were taken.
class Seats {
 public:
  explicit Seats(std::uint64_t total) : seats_(total) {}

  // Whether a connection of `address` got a seat at `at`; `gave_way` names
  // the address whose connection gave up its seat for it ('.' for none).
  bool take(char address, Clock::time_point at, char& gave_way) {
    ConnectionSeats::Group* group = address == '-' ? nullptr : &groups_[address];
    ConnectionSeats::Taken taken = seats_.take(group, at);
    gave_way = '.';
    if (taken.given_up) taken.given_up();
    if (!given_up_.empty()) gave_way = given_up_.back().front();
    given_up_.clear();
    if (!taken.place) return false;
    const std::string name = address + std::to_string(serial_++);
    EXPECT_TRUE(seats_.hold(*taken.place, [this, name] { given_up_.push_back(name); }));
    places_[address].push_back({name, std::move(taken.place)});
    return true;
  }
  // The longest seated connection of `address` ends.
  void leave(char address) {
    auto& places = places_.at(address);
    for (auto it = places.begin(); it != places.end(); ++it) {
      if (it->second->given_up()) continue;
      seats_.leave(*it->second);
      places.erase(it);
      return;
    }
    ADD_FAILURE() << "no seated connection of " << address;
  }
  std::uint32_t count(char address) { return groups_[address].count(); }
  ConnectionSeats& seats() { return seats_; }
  // The places of `address` by the order they were taken.
  std::deque<std::pair<std::string, std::unique_ptr<ConnectionSeats::Place>>>& places(char address) {
    return places_[address];
  }
  // The names of the connections asked to end by the last take.
  std::vector<std::string> given_up_;

 private:
  ConnectionSeats seats_;
  std::map<char, ConnectionSeats::Group> groups_;
  std::map<char, std::deque<std::pair<std::string, std::unique_ptr<ConnectionSeats::Place>>>> places_;
  int serial_ = 0;
};

TEST(ConnectionSeats, AFullServerSharesItsSeatsAmongTheAddressesThatWantThem) {
  // Each step: an address's connection arrives ('+') or its longest seated
  // one ends ('-'); an arrival is seated or refused, and names the address
  // that gave way ('.' for none).
  struct Step {
    char address;
    char op;
    bool seated = true;
    char gave_way = '.';
  };
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<Step> steps;
    std::map<char, std::uint32_t> counts;
  };
  const auto fill = [](char address, int n) { return std::vector<Step>(static_cast<std::size_t>(n), Step{address, '+'}); };
  const auto then = [](std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  const std::vector<Case> cases = {
      {"an address alone takes every seat and no more", 4, then(fill('a', 4), {{'a', '+', false}}), {{'a', 4}}},
      {"no total", 0, fill('a', 100), {{'a', 100}}},
      {"two equal addresses: the second takes seats until they are even, then both are refused",
       4,
       then(fill('a', 4), {{'b', '+', true, 'a'}, {'b', '+', true, 'a'}, {'b', '+', false}, {'a', '+', false}}),
       {{'a', 2}, {'b', 2}}},
      {"one more is not taken: it would only swap the two",
       3,
       then(fill('a', 2), {{'b', '+'}, {'b', '+', false}, {'a', '+', false}}),
       {{'a', 2}, {'b', 1}}},
      {"many small against one large: the large gives way, the smallest never",
       6,
       then(fill('a', 6), {{'b', '+', true, 'a'},
                           {'c', '+', true, 'a'},
                           {'d', '+', true, 'a'},
                           {'e', '+', true, 'a'},
                           {'f', '+', true, 'a'},
                           {'g', '+', false},
                           {'f', '+', false},
                           {'a', '+', false}}),
       {{'a', 1}, {'b', 1}, {'c', 1}, {'d', 1}, {'e', 1}, {'f', 1}, {'g', 0}}},
      {"the largest of several gives way first",
       7,
       then(then(fill('a', 2), fill('b', 4)), {{'c', '+'}, {'c', '+', true, 'b'}, {'c', '+', false}}),
       {{'a', 2}, {'b', 3}, {'c', 2}}},
      {"an address that leaves frees its seats for whoever comes, and nobody gives way for them",
       4,
       then(then(fill('a', 2), fill('b', 2)),
            {{'b', '-'}, {'b', '-'}, {'a', '+'}, {'a', '+'}, {'a', '+', false}, {'c', '+', true, 'a'}}),
       {{'a', 3}, {'b', 0}, {'c', 1}}},
      {"connections counted in the total alone are never given way to, nor give way",
       3,
       then(fill('-', 2), {{'a', '+'}, {'-', '+', false}, {'b', '+', false}}),
       {{'a', 1}, {'b', 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seats seats(c.total);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(::testing::Message() << "step " << i << ": " << step.address << step.op);
      if (step.op == '-') {
        seats.leave(step.address);
        continue;
      }
      char gave_way = '.';
      EXPECT_EQ(seats.take(step.address, start + std::chrono::milliseconds(i), gave_way), step.seated);
      EXPECT_EQ(gave_way, step.gave_way);
    }
    for (const auto& [address, count] : c.counts) EXPECT_EQ(seats.count(address), count) << address;
    if (c.total != 0) {
      EXPECT_LE(seats.seats().held(), c.total);
    }
  }
}

TEST(ConnectionSeats, TheConnectionIdleLongestGivesUpItsSeat) {
  // Address a's three connections are seated at 0, 1 and 2 s; some then
  // complete a message; b's arrival at 10 s takes the seat of the one idle
  // longest.
  struct Case {
    const char* name;
    std::map<int, std::chrono::seconds> active;  // connection (0, 1, 2) -> its last message
    std::string given_up;
  };
  const std::vector<Case> cases = {
      {"none said anything: the first seated", {}, "a0"},
      {"the first spoke since", {{0, 5s}}, "a1"},
      {"all spoke: the one silent longest", {{0, 7s}, {1, 9s}, {2, 6s}}, "a2"},
      {"a message before another's seating", {{0, 5s}, {1, 4s}, {2, 8s}}, "a1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seats seats(3);
    const auto start = Clock::now();
    char gave_way = '.';
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(seats.take('a', start + std::chrono::seconds(i), gave_way));
    for (const auto& [index, at] : c.active) {
      seats.places('a').at(static_cast<std::size_t>(index)).second->mark_active(start + at);
    }
    ASSERT_TRUE(seats.take('b', start + 10s, gave_way));
    EXPECT_EQ(gave_way, 'a');
    std::string given_up;
    for (const auto& [name, place] : seats.places('a')) {
      if (place->given_up()) given_up += name;
    }
    EXPECT_EQ(given_up, c.given_up);
  }
}

TEST(ConnectionSeats, AGivenUpSeatIsCountedNoMoreAndItsLateHookIsTheCallersToCall) {
  ConnectionSeats seats(2);
  ConnectionSeats::Group a;
  ConnectionSeats::Group b;
  const auto now = Clock::now();
  auto first = seats.take(&a, now).place;
  auto second = seats.take(&a, now + 1ms).place;
  // The first has not told how it ends yet (a connection still being set up).
  const auto taken = seats.take(&b, now + 2ms);
  ASSERT_TRUE(taken.place);
  EXPECT_FALSE(taken.given_up);
  EXPECT_TRUE(first->given_up());
  EXPECT_EQ(seats.held(), 2u);
  EXPECT_EQ(a.count(), 1u);
  ConnectionSeats::GiveUp late = [] {};
  EXPECT_FALSE(seats.hold(*first, std::move(late))) << "told too late: the caller ends it";
  EXPECT_TRUE(late) << "with the hook it still has";
  seats.leave(*first);
  EXPECT_EQ(seats.held(), 2u) << "leaving a seat given up changes nothing";
  seats.leave(*second);
  EXPECT_EQ(seats.held(), 1u);
  EXPECT_EQ(a.count(), 0u);
}

TEST(ConnectionSeats, TheFileLimitLeavesItsSeatsLessWhatTheServerHoldsAndAReserve) {
  struct Case {
    std::uint64_t max_open_files;
    std::uint64_t in_use;
    std::uint64_t seats;
  };
  const std::vector<Case> cases = {
      {1024, 30, 1024 - 30 - 64},
      {20'000, 40, 20'000 - 40 - 312},
      {1'048'576, 40, 1'048'576 - 40 - 16'384},
      {100, 30, 6},
      {90, 30, 1},
      {std::numeric_limits<std::uint64_t>::max(), 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_open_files);
    EXPECT_EQ(seats_for_file_limit(c.max_open_files, c.in_use), c.seats);
  }
}

}  // namespace
}  // namespace orvel::net
