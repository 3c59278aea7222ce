// Player visibility: the rule by the viewer's area, and the player list read
// through the chunk index against it.
#include "net/state/player_visibility.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/codec.hpp"
#include "world_changes_support.hpp"

namespace orvel::net {
namespace {

using testing::empty_set;
using testing::origin;
using protocol::ChunkCoord;

TEST(PlayerVisibility, ByTheViewersArea) {
  const PlayerList::ChunkMap chunks{{"alice", {0, 0}}, {"bob", {2, 2}}, {"carol", {0, 0}}};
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
std::multiset<std::string> listed_names(std::string_view viewer, const InterestSet* interest, PlayerList& players) {
  std::multiset<std::string> names;
  for (const auto& snapshot : visible_player_snapshots(viewer, interest, players)) {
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

  PlayerList players;
  for (const Step& step : steps) {
    if (step.leaves) {
      players.forget(step.name);
    } else {
      players.record(step.name, step.chunk, idle_snapshot(step.name));
    }
    std::vector<std::string> ids = players.ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(players.sorted_ids(), ids) << "after " << step.name;
    const PlayerList::ChunkMap chunks = players.chunks();
    for (const InterestSet* interest : interests) {
      for (const std::string& viewer : ids) {
        std::multiset<std::string> expected;
        for (const std::string& candidate : ids) {
          if (player_visible_to(viewer, interest, chunks, candidate)) expected.insert(candidate);
        }
        EXPECT_EQ(listed_names(viewer, interest, players), expected) << viewer << " after " << step.name;
      }
    }
  }
  EXPECT_EQ(players.sorted_ids(), (std::vector<std::string>{"a", "alice", "bob", "carol", "dave"}));
  EXPECT_EQ(players.occupied_chunks(), 2U);  // (0, 0) and (2, 2): emptied chunks hold nobody
}

// The movement reply as the handler wrote it before the texts were kept: the
// records copied into the payload, the sorted ids copied beside them, the
// whole envelope written by the protocol's writer.
std::string reply_from_copies(const protocol::ServerEnvelope& stamp, const InterestSet* interest,
                              PlayerList& players) {
  protocol::ServerEnvelope envelope = stamp;
  auto& payload = std::get<protocol::PlayerSnapshotsPayload>(envelope.message.value);
  payload.players = visible_player_snapshots(payload.self_character_id, interest, players);
  payload.player_ids = players.sorted_ids();
  return envelope.to_text();
}

// The reply written from the kept texts is the reply written from copies,
// byte for byte, through a table of worlds: players arriving, moving within
// and between chunks, without a chunk, leaving and coming back; names that
// need escapes or are not ASCII; floats whose text is awkward (exponents,
// negative zero, the smallest and largest, non-finite ones written as null);
// request ids that need escapes, and the largest numbers of the stamp.
TEST(PlayerVisibility, TheReplyFromKeptTextsIsTheReplyFromCopies) {
  using Chunk = std::optional<ChunkCoord>;
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  const std::string names[] = {"alice",     "bob",           "quo\"te",       "back\\slash", "tab\tline\nfeed",
                               "ctl\x01\x1f\x7f", "\xC3\xBCnic\xC3\xB8" "de", "\xF0\x9D\x84\x9E", "",
                               "a/b</script>"};
  struct Step {
    std::size_t player;  // into names
    Chunk chunk;
    bool leaves;
    protocol::Vec3Dto position;
    float rotation_y;
    protocol::Vec3Dto velocity;
    std::string animation;
    std::optional<std::string> active_item_id;
  };
  const auto move = [](std::size_t player, Chunk chunk, protocol::Vec3Dto position, float rotation_y,
                       protocol::Vec3Dto velocity, std::string animation,
                       std::optional<std::string> active_item_id = std::nullopt) {
    return Step{player, chunk, false, position, rotation_y, velocity, std::move(animation), std::move(active_item_id)};
  };
  const auto leave = [](std::size_t player) { return Step{player, std::nullopt, true, {}, 0.0f, {}, {}, {}}; };
  const Step steps[] = {
      move(0, ChunkCoord{0, 0}, {0.1f, -0.0f, 1e-7f}, 3.14159274f, {1.5e13f, 16777216.0f, 100.0f}, "walk"),
      move(1, ChunkCoord{2, 2}, {3.4028235e38f, -3.4028235e38f, 1.4e-45f}, -1e-6f, {1e-5f, 0.3f, 1e12f}, "run"),
      move(2, std::nullopt, {nan, inf, -inf}, nan, {}, "say \"hi\"\\", std::string("axe \"iron\"")),
      move(3, ChunkCoord{0, 0}, {123456789.0f, 2.5e-5f, 9.99999e-7f}, 1e13f, {-0.5f, 0.5f, 7.0f}, "\x01\t\n"),
      move(4, ChunkCoord{-1, 0}, {1.17549435e-38f, 1e-38f, 0.0f}, 0.0f, {}, "", std::string("")),
      move(5, ChunkCoord{1, 1}, {1.0f, 2.0f, 3.0f}, 4.0f, {5.0f, 6.0f, 7.0f}, "\xC3\xA9lan"),
      move(6, std::nullopt, {-2.0f, 1e-3f, 8e15f}, 90.0f, {}, "swim", std::string("\xF0\x9F\xAA\x93")),
      move(7, ChunkCoord{2, 2}, {0.333333343f, 0.666666687f, 1e30f}, -180.0f, {}, "jump"),
      move(8, ChunkCoord{0, 0}, {7e-45f, 1e-45f, 2e-45f}, 1.0f, {}, "idle"),
      move(9, ChunkCoord{3, 3}, {42.0f, 42.5f, 42.25f}, 0.1f, {}, "idle", std::string("</script>")),
      move(0, ChunkCoord{0, 0}, {0.2f, 0.0f, 1e-7f}, 3.0f, {}, "walk"),  // moves within its chunk
      move(1, ChunkCoord{0, 0}, {1.0f, 1.0f, 1.0f}, 0.0f, {}, "walk"),   // into another chunk
      move(2, ChunkCoord{2, 2}, {2.0f, 2.0f, 2.0f}, 0.0f, {}, "walk"),   // takes a first chunk
      move(5, std::nullopt, {6.0f, 6.0f, 6.0f}, 0.0f, {}, "walk"),       // keeps (1, 1)
      leave(3),
      leave(8),
      leave(6),  // leaves the players without a chunk
      move(3, std::nullopt, {1e-10f, -1e-10f, 1e10f}, 0.0f, {}, "back"),  // comes back without a chunk
      move(9, ChunkCoord{0, 0}, {inf, 0.0f, 0.0f}, -inf, {nan, nan, nan}, "idle"),
      leave(0),
      leave(1),
      move(0, ChunkCoord{5, 5}, {0.1f, 0.2f, 0.3f}, 0.4f, {}, "idle"),
  };
  const InterestSet far{{2, 2}};
  const InterestSet wide{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {-1, 0}};
  const InterestSet* interests[] = {nullptr, &empty_set, &origin, &far, &wide};
  struct Stamp {
    std::optional<std::string> request_id;
    std::uint64_t server_tick;
    std::uint64_t sequence;
  };
  const Stamp stamps[] = {{std::nullopt, 0, 1},
                          {"m", 7, 12345},
                          {"r\"\\\n\x02\xC3\xA9", std::numeric_limits<std::uint64_t>::max(),
                           std::numeric_limits<std::uint64_t>::max()}};

  PlayerList players;
  std::size_t compared = 0;
  for (std::size_t s = 0; s < std::size(steps); ++s) {
    const Step& step = steps[s];
    const std::string& name = names[step.player];
    if (step.leaves) {
      players.forget(name);
    } else {
      players.record(name, step.chunk,
                     protocol::PlayerSnapshot{name, step.position, step.rotation_y, step.velocity, step.animation,
                                              step.active_item_id});
    }
    std::vector<std::string> viewers(std::begin(names), std::end(names));
    viewers.push_back("nobody");  // a viewer without a record
    for (const std::string& viewer : viewers) {
      for (const InterestSet* interest : interests) {
        for (const Stamp& stamp : stamps) {
          const protocol::ServerEnvelope envelope{
              stamp.request_id, stamp.server_tick, stamp.sequence,
              protocol::ServerMessage{protocol::PlayerSnapshotsPayload{viewer, {}, {}}}};
          const OutText kept = write_player_snapshots(envelope, interest, players);
          ASSERT_EQ(kept.str(), reply_from_copies(envelope, interest, players))
              << "step " << s << ", viewer " << viewer;
          EXPECT_EQ(kept.size(), kept.str().size());
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, std::size(steps) * 11 * 5 * 3);
  // The shared text of the ids follows the last arrival and departure.
  std::string ids;
  for (const std::string& id : players.sorted_ids()) {
    ids += ids.empty() ? "" : ",";
    protocol::encode_text(ids, id);
  }
  EXPECT_EQ(*players.ids_text(), ids);
}

// The same over a long random walk of a small world: the texts the chunk
// index keeps for its groups follow every arrival, move and departure.
TEST(PlayerVisibility, TheReplyFromKeptTextsFollowsARandomWorld) {
  const std::string names[] = {"a", "b", "c\"q", "d\\", "e\n", "f", "g\xC3\xA9", "h", "i", "j", "k", "l"};
  const float floats[] = {0.0f, -0.0f, 0.1f, 1e-7f, 1.5e13f, -3.25f, 16777217.0f, 1e-45f,
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  const InterestSet corner{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  const InterestSet everything{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {9, 9}};
  const InterestSet* interests[] = {nullptr, &origin, &corner, &everything};
  std::mt19937 random(20261213);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto any_float = [&] { return floats[pick(std::size(floats))]; };

  PlayerList players;
  for (int step = 0; step < 400; ++step) {
    const std::string& name = names[pick(std::size(names))];
    const std::size_t action = pick(6);
    if (action == 0) {
      players.forget(name);
    } else {
      const std::optional<ChunkCoord> chunk =
          action == 1 ? std::nullopt
                      : std::optional<ChunkCoord>(ChunkCoord{static_cast<std::int32_t>(pick(3)),
                                                             static_cast<std::int32_t>(pick(3))});
      players.record(name, chunk,
                     protocol::PlayerSnapshot{name,
                                              {any_float(), any_float(), any_float()},
                                              any_float(),
                                              {any_float(), any_float(), any_float()},
                                              pick(2) == 0 ? "walk" : "run\t",
                                              pick(3) == 0 ? std::optional<std::string>("axe") : std::nullopt});
    }
    for (int look = 0; look < 3; ++look) {
      const std::string& viewer = names[pick(std::size(names))];
      const InterestSet* interest = interests[pick(std::size(interests))];
      const protocol::ServerEnvelope envelope{"m", 0, static_cast<std::uint64_t>(step),
                                              protocol::ServerMessage{protocol::PlayerSnapshotsPayload{viewer, {}, {}}}};
      ASSERT_EQ(write_player_snapshots(envelope, interest, players).str(),
                reply_from_copies(envelope, interest, players))
          << "step " << step << ", viewer " << viewer;
    }
  }
}

// A stamp whose lists are not empty is refused rather than written wrong.
TEST(PlayerVisibility, TheReplyNeedsAStampWithEmptyLists) {
  PlayerList players;
  players.record("alice", ChunkCoord{0, 0}, idle_snapshot("alice"));
  const protocol::ServerEnvelope envelope{
      std::nullopt, 0, 1,
      protocol::ServerMessage{protocol::PlayerSnapshotsPayload{"alice", {idle_snapshot("alice")}, {}}}};
  EXPECT_THROW(write_player_snapshots(envelope, nullptr, players), std::invalid_argument);
}

}  // namespace
}  // namespace orvel::net
