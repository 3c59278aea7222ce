// What a connection's end takes from the registries, and what it costs
// beside many open connections: connections say hello through the same
// steps as the hello handler, without sockets.
#include "net/state/registries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/session/session_holds.hpp"

namespace orvel::net {
namespace {

// What the server keeps of an open connection beside the registries.
struct Open {
  SessionHolds holds;
  std::string name;
};

// A connection opens and says hello as `name`, or says hello again, as the
// server records it.
void hello(Registries& registries, ConnectionId id, Open& open, const std::string& name) {
  if (open.name.empty()) registries.connections.with([&](auto& map) { map[id] = nullptr; });
  open.holds.play(name, registries);
  open.name = name;
  registries.connection_characters.with([&](ConnectionCharacters& characters) { characters.assign(id, name); });
}

void end(Registries& registries, ConnectionId id, Open& open) {
  registries.end_connection(id, open.name, open.holds.names());
  open = Open{};
}

// Names with a write-through clock: the names still played, as the end of
// a connection leaves them.
std::set<std::string> clocked(Registries& registries) {
  return registries.last_persisted.with([](const Registries::PersistClockMap& clocks) {
    std::set<std::string> names;
    for (const auto& [name, clock] : clocks) names.insert(name);
    return names;
  });
}

struct Step {
  ConnectionId connection;
  const char* hello;  // null: the connection ends
};

struct EndCase {
  const char* name;
  std::vector<Step> steps;
  std::set<std::string> still_clocked;
};

// Every name of a case has a clock before its steps (as if each had moved);
// a name keeps it while an open connection's last hello was that name, or
// while a connection that played it and gave it up is open.
TEST(ConnectionEnd, ANameKeepsItsClockWhileAConnectionStillPlaysIt) {
  const EndCase cases[] = {
      {"the first of two connections of a name ends", {{1, "twin"}, {2, "twin"}, {1, nullptr}}, {"twin"}},
      {"both end", {{1, "twin"}, {2, "twin"}, {1, nullptr}, {2, nullptr}}, {}},
      {"a hello twice as one name counts once",
       {{1, "twin"}, {1, "twin"}, {2, "twin"}, {2, nullptr}},
       {"twin"}},
      {"a hello twice as one name, then it ends", {{1, "twin"}, {1, "twin"}, {2, "twin"}, {1, nullptr}, {2, nullptr}},
       {}},
      // The renamed connection still counts the name among those it has
      // played, but no longer plays it: the clock goes with the one that did.
      {"the other connection has renamed", {{1, "twin"}, {2, "twin"}, {2, "later"}, {1, nullptr}}, {"later"}},
      {"the renamed one ends first", {{1, "twin"}, {2, "twin"}, {2, "later"}, {2, nullptr}}, {"twin"}},
      {"renamed and back", {{1, "a"}, {1, "b"}, {1, "a"}, {2, "b"}, {2, nullptr}}, {"a"}},
      {"one connection ends under a later name", {{1, "a"}, {1, "b"}, {1, nullptr}}, {}},
      {"a name played by many, one left", {{1, "x"}, {2, "x"}, {3, "x"}, {4, "x"}, {2, nullptr}, {4, nullptr},
                                           {1, nullptr}}, {"x"}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Registries registries;
    std::map<ConnectionId, Open> open;
    for (const Step& step : c.steps) {
      if (step.hello == nullptr) continue;
      registries.last_persisted.with(
          [&](auto& clocks) { clocks.try_emplace(step.hello, std::make_shared<PersistClock>()); });
    }
    for (const Step& step : c.steps) {
      if (step.hello != nullptr) {
        hello(registries, step.connection, open[step.connection], step.hello);
      } else {
        end(registries, step.connection, open.at(step.connection));
      }
    }
    EXPECT_EQ(clocked(registries), c.still_clocked);
  }
}

// Registries with `open` connections that stay open in number: each
// connection ended, oldest first, is followed by a hello in its place (in
// its slot of the ring, so that the test's own bookkeeping costs the same
// whatever the number). Each stores a movement in the player list too, in
// a chunk of its own: what a chunk's players cost as one of them leaves is
// another matter, the same for every number of players elsewhere.
class Churn {
 public:
  explicit Churn(std::size_t open) : open_(open) {
    for (std::size_t i = 0; i < open; ++i) hello_next();
  }
  // Nanoseconds per connection ended (and the hello after it), over `ended`.
  double ns_per_end(std::size_t ended) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < ended; ++i) {
      end(registries_, oldest_, slot(oldest_));
      ++oldest_;
      hello_next();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(ended);
  }

 private:
  Open& slot(ConnectionId id) { return open_[id % open_.size()]; }
  void hello_next() {
    Open& open = slot(next_);
    const std::string name = "player-" + std::to_string(next_);
    hello(registries_, next_, open, name);
    registries_.player_list.record(open.holds.entry(), name,
                                   protocol::ChunkCoord{static_cast<std::int32_t>(next_ % 65'536), 0},
                                   make_player_record(protocol::PlayerSnapshot{name, {}, 0.0f, {}, "idle", {}}));
    ++next_;
  }

  Registries registries_;
  std::vector<Open> open_;
  ConnectionId next_ = 1;
  ConnectionId oldest_ = 1;
};

// With ten times the connections open, a connection's end (and the hello
// and movement that take its place) costs about the same: nothing looks at
// every open connection or player (a look at each made it about eight
// times as dear). Ten times the
// entries do cost more to reach (they no longer fit the processor's nearer
// caches: 1.7 to 2.4 times here), hence the bound of four. The two sizes
// are timed in turn, each keeping its fastest try, so that another process
// taking the processor for a while does not count.
TEST(ConnectionEnd, CostsAboutTheSameWithTenTimesTheConnectionsOpen) {
  constexpr std::size_t ended = 2'000;
  Churn few(1'000);
  Churn many(10'000);
  double few_ns = 0.0;
  double many_ns = 0.0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const double a = few.ns_per_end(ended);
    const double b = many.ns_per_end(ended);
    few_ns = attempt == 0 ? a : std::min(few_ns, a);
    many_ns = attempt == 0 ? b : std::min(many_ns, b);
  }
  // In the test's XML report (--gtest_output=xml), for the record.
  ::testing::Test::RecordProperty("ns_per_end_with_1000_open", std::to_string(few_ns));
  ::testing::Test::RecordProperty("ns_per_end_with_10000_open", std::to_string(many_ns));
  EXPECT_LT(many_ns / few_ns, 4.0) << "ns per connection ended: " << few_ns << " with 1,000 open, " << many_ns
                                   << " with 10,000 open";
}

}  // namespace
}  // namespace orvel::net
