// The player list as the movement handler uses it: areas watched before and
// across the changes they see, connections that keep their entries, and
// readers that read while others write.
#include "net/state/player_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/state/player_visibility.hpp"

namespace orvel::net {
namespace {

using protocol::ChunkCoord;

protocol::PlayerSnapshot snapshot_of(const std::string& name, float x) {
  return protocol::PlayerSnapshot{name, {x, 0.0f, 0.0f}, 0.0f, {}, "walk", std::nullopt};
}

std::multiset<std::string> names_in(const ListedPlayers& listed) {
  std::multiset<std::string> names;
  for (const auto& snapshot : listed.snapshots()) names.insert(snapshot.character_id);
  return names;
}

// Watches made once, before the chunks they watch are entered, and kept
// through a long walk of players arriving, moving (within and between
// chunks, without a chunk), leaving and coming back, each through a hold of
// its own as a connection keeps it: every read through them lists exactly
// the players the rule lets through. The walk covers the 12 x 12 map, so
// the list's directory of chunks is swept of groups nobody holds on the way
// (a watched group swept by mistake would be made anew for the next player
// and missed by the watch).
TEST(PlayerList, KeptWatchesFollowEveryChange) {
  const InterestSet areas[] = {
      {{0, 0}},
      {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
      {{5, 5}, {11, 11}, {-1, 0}},
  };
  PlayerList players;
  std::vector<PlayerList::Watch> watches;
  for (const InterestSet& area : areas) watches.push_back(players.watch(&area));
  const std::string names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  std::map<std::string, PlayerList::Hold> holds;
  std::mt19937 random(7);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::int32_t>(random() % n); };

  for (int step = 0; step < 600; ++step) {
    const std::string& name = names[pick(std::size(names))];
    const std::int32_t action = pick(10);
    if (action == 0) {
      players.forget(name);
    } else {
      std::optional<ChunkCoord> chunk;
      if (action <= 4) {
        chunk = ChunkCoord{pick(2), pick(2)};  // the first areas' chunks
      } else if (action <= 7) {
        chunk = ChunkCoord{pick(12), pick(12)};  // anywhere on the map
      } else if (action == 8) {
        chunk = ChunkCoord{-1, 0};
      }
      players.record(holds[name], name, chunk, make_player_record(snapshot_of(name, static_cast<float>(step))));
    }
    const PlayerList::ChunkMap chunks = players.chunks();
    const std::vector<std::string> ids = players.sorted_ids();
    for (std::size_t w = 0; w < watches.size(); ++w) {
      for (const std::string& viewer : ids) {
        std::multiset<std::string> expected;
        for (const std::string& candidate : ids) {
          if (player_visible_to(viewer, &areas[w], chunks, candidate)) expected.insert(candidate);
        }
        ListedPlayers listed;
        players.read(watches[w], viewer, listed);
        ASSERT_EQ(names_in(listed), expected) << "step " << step << ", area " << w << ", viewer " << viewer;
      }
    }
  }
}

// A connection whose name's entry was forgotten (another connection of the
// name ended) stores its next record under the name again, through the
// hold it kept.
TEST(PlayerList, AHoldOutlivesItsForgottenEntry) {
  PlayerList players;
  PlayerList::Hold hold;
  const InterestSet area{{0, 0}};
  const PlayerList::Watch watch = players.watch(&area);
  players.record(hold, "twin", ChunkCoord{0, 0}, make_player_record(snapshot_of("twin", 1.0f)));
  players.forget("twin");
  EXPECT_FALSE(players.contains("twin"));
  const PlayerRecordPtr again = make_player_record(snapshot_of("twin", 2.0f));
  players.record(hold, "twin", std::nullopt, again);
  EXPECT_TRUE(players.contains("twin"));
  EXPECT_EQ(players.sorted_ids(), std::vector<std::string>{"twin"});
  ListedPlayers listed;
  players.read(watch, hold, again, listed);
  EXPECT_EQ(listed.snapshots(), std::vector<protocol::PlayerSnapshot>{again->snapshot});
  EXPECT_EQ(*listed.ids, "\"twin\"");
}

// The ids a reply lists follow players arriving and leaving in runs of
// every length between two replies: none, one, and thousands (more than
// the list keeps noted before it sorts them in on its own), a name leaving
// and coming back within one run.
TEST(PlayerList, RepliesListTheIdsAfterRunsOfChangesOfAnyLength) {
  PlayerList players;
  std::map<std::string, PlayerList::Hold> holds;
  std::set<std::string> expected;
  const auto arrive = [&](const std::string& name) {
    const auto chunk = static_cast<std::int32_t>(expected.size() % 97);
    players.record(holds[name], name, ChunkCoord{chunk, 0}, make_player_record(snapshot_of(name, 0.0f)));
    expected.insert(name);
  };
  const auto leave = [&](const std::string& name) {
    players.forget(name);
    expected.erase(name);
  };
  const auto name_of = [](int i) { return "p" + std::to_string(i); };
  struct Run {
    int first;
    int arrivals;
    int leaving_every;  // of those present, every n-th leaves; 0: none
  };
  const Run runs[] = {{0, 0, 0}, {0, 1, 0}, {1, 3000, 0}, {0, 0, 2}, {3001, 2500, 3}, {0, 0, 1}, {9000, 5, 0}};
  PlayerList::Hold viewer_hold;
  const InterestSet area{{0, 0}};
  const PlayerList::Watch watch = players.watch(&area);
  for (const Run& run : runs) {
    for (int i = 0; i < run.arrivals; ++i) arrive(name_of(run.first + i));
    if (run.leaving_every > 0) {
      int n = 0;
      for (const std::string& name : std::vector<std::string>(expected.begin(), expected.end())) {
        if (++n % run.leaving_every == 0) leave(name);
      }
    }
    // One name leaves and comes back within the run.
    if (!expected.empty()) {
      const std::string back = *expected.begin();
      leave(back);
      arrive(back);
    }
    const std::vector<std::string> sorted(expected.begin(), expected.end());
    EXPECT_EQ(players.sorted_ids(), sorted);
    ListedPlayers listed;
    const PlayerRecordPtr own = make_player_record(snapshot_of("viewer", 0.0f));
    players.read(watch, viewer_hold, own, listed);
    std::string ids;
    for (const std::string& name : sorted) ids += (ids.empty() ? "\"" : ",\"") + name + "\"";
    ASSERT_TRUE(listed.ids);
    EXPECT_EQ(*listed.ids, ids);
    EXPECT_EQ(*players.ids_text(), ids);
  }
}

// Readers that read while writers move players within and between chunks,
// take them out of every chunk, forget them and bring them back: every
// read lists each player once, and exactly the players whose ids it lists,
// as if the list had been locked for it. The area covers every chunk the
// writers use, so everyone listed in the ids is in view.
TEST(PlayerList, ReadsSeeOneMomentWhileOthersWrite) {
  constexpr int writers = 3;
  constexpr int players_per_writer = 12;
  constexpr int steps_per_writer = 6000;
  const InterestSet area{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  PlayerList players;
  // Everyone is listed before the readers start.
  std::vector<std::vector<PlayerList::Hold>> holds(writers, std::vector<PlayerList::Hold>(players_per_writer));
  const auto name_of = [](int writer, int player) { return "p" + std::to_string(writer) + "-" + std::to_string(player); };
  for (int w = 0; w < writers; ++w) {
    for (int p = 0; p < players_per_writer; ++p) {
      players.record(holds[w][p], name_of(w, p), ChunkCoord{0, 0}, make_player_record(snapshot_of(name_of(w, p), 0)));
    }
  }

  std::atomic<int> writing{writers};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(static_cast<std::uint32_t>(100 + w));
      for (int step = 0; step < steps_per_writer; ++step) {
        const int p = static_cast<int>(random() % players_per_writer);
        const std::string name = name_of(w, p);
        const auto action = random() % 20;
        if (action == 0) {
          players.forget(name);
          continue;
        }
        std::optional<ChunkCoord> chunk;  // keeps its chunk
        if (action <= 5) chunk = ChunkCoord{static_cast<std::int32_t>(random() % 2), static_cast<std::int32_t>(random() % 2)};
        players.record(holds[w][p], name, chunk, make_player_record(snapshot_of(name, static_cast<float>(step))));
      }
      writing.fetch_sub(1);
    });
  }
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> faults{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      const PlayerList::Watch watch = players.watch(&area);
      const PlayerList::Hold nobody;
      ListedPlayers listed;
      while (writing.load() > 0) {
        players.read(watch, nobody, nullptr, listed);
        const std::multiset<std::string> names = names_in(listed);
        std::multiset<std::string> ids;
        std::string text = *listed.ids;
        for (std::size_t start = 0; start < text.size();) {
          const std::size_t comma = std::min(text.find(',', start), text.size());
          ids.insert(text.substr(start + 1, comma - start - 2));  // between the quotes
          start = comma + 1;
        }
        const std::set<std::string> distinct(names.begin(), names.end());
        if (distinct.size() != names.size() || names != ids) faults.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(reads.load(), 0U);
  EXPECT_EQ(faults.load(), 0U) << "of " << reads.load() << " reads";
}

}  // namespace
}  // namespace orvel::net
