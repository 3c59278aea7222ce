// Player visibility: the rule by the viewer's area, and the player list read
// through the chunk index against it.
#include "net/player_visibility.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "world_changes_support.hpp"

namespace orvel::net {
namespace {

using testing::empty_set;
using testing::origin;
using protocol::ChunkCoord;

TEST(PlayerVisibility, ByTheViewersArea) {
  const Registries::PlayerChunkMap chunks{{"alice", {0, 0}}, {"bob", {2, 2}}, {"carol", {0, 0}}};
  struct Case {
    const char* viewer;
    const InterestSet* interest;
    const char* candidate;
    bool visible;
  };
  const InterestSet far{{2, 2}};
  const Case cases[] = {
      {"alice", &origin, "alice", true}, {"bob", &origin, "bob", true},   // one's own record, wherever it is
      {"alice", &origin, "bob", false},  {"alice", &origin, "carol", true}, {"alice", &origin, "dave", true},
      {"alice", nullptr, "bob", true},   {"alice", &empty_set, "bob", true}, {"alice", &far, "bob", true},
      {"alice", &far, "carol", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player_visible_to(c.viewer, c.interest, chunks, c.candidate), c.visible)
        << c.viewer << " sees " << c.candidate;
  }

}

protocol::PlayerSnapshot idle_snapshot(const std::string& name) {
  return protocol::PlayerSnapshot{name, {}, 0.0f, {}, "idle", std::nullopt};
}

// The names a viewer's list holds, each as often as it is listed.
std::multiset<std::string> listed_names(std::string_view viewer, const InterestSet* interest,
                                        Registries::PlayerList& list) {
  std::multiset<std::string> names;
  for (const auto& snapshot : visible_player_snapshots(viewer, interest, *list.player_chunks, *list.player_states)) {
    names.insert(snapshot.character_id);
  }
  return names;
}

// The chunk index gives exactly the players that `player_visible_to` passes,
// each once, through arrivals, moves, snapshots without a chunk and departures;
// the sorted ids follow every arrival and departure.
TEST(PlayerVisibility, TheIndexAgreesWithTheRule) {
  using Chunk = std::optional<ChunkCoord>;
  struct Step {
    const char* name;
    Chunk chunk;
    bool leaves;
  };
  const Step steps[] = {
      {"carol", ChunkCoord{0, 0}, false}, {"bob", ChunkCoord{2, 2}, false},  {"dave", std::nullopt, false},
      {"alice", ChunkCoord{1, 1}, false}, {"ab", ChunkCoord{0, 0}, false},    {"a", std::nullopt, false},
      {"bob", std::nullopt, false},  // keeps (2, 2)
      {"dave", ChunkCoord{0, 0}, false},  // leaves the players without a chunk
      {"carol", ChunkCoord{2, 2}, false}, {"ab", std::nullopt, true},         {"a", std::nullopt, true},
      {"a", std::nullopt, false},         {"zed", std::nullopt, true},  // never there
      {"carol", ChunkCoord{2, 2}, false}, {"alice", ChunkCoord{0, 0}, false},
  };
  const InterestSet far{{2, 2}};
  const InterestSet wide{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  const InterestSet* interests[] = {nullptr, &empty_set, &origin, &far, &wide};

  Registries registries;
  for (const Step& step : steps) {
    {
      const Registries::PlayerList list = registries.lock_player_list();
      if (step.leaves) {
        list.forget(step.name);
      } else {
        list.record(step.name, step.chunk, idle_snapshot(step.name));
      }
    }
    Registries::PlayerList list = registries.lock_player_list();
    std::vector<std::string> ids;
    for (const auto& entry : list.player_states->snapshots()) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(list.player_states->sorted_ids(), ids) << "after " << step.name;
    for (const InterestSet* interest : interests) {
      for (const std::string& viewer : ids) {
        std::multiset<std::string> expected;
        for (const std::string& candidate : ids) {
          if (player_visible_to(viewer, interest, list.player_chunks->chunks(), candidate)) expected.insert(candidate);
        }
        EXPECT_EQ(listed_names(viewer, interest, list), expected) << viewer << " after " << step.name;
      }
    }
  }
  const Registries::PlayerList list = registries.lock_player_list();
  EXPECT_EQ(list.player_states->sorted_ids(), (std::vector<std::string>{"a", "alice", "bob", "carol", "dave"}));
  EXPECT_EQ(list.player_chunks->by_chunk().size(), 2U);  // (0, 0) and (2, 2): emptied chunks are dropped
}

}  // namespace
}  // namespace orvel::net
