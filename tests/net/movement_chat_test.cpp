// Movement, entity state and chat over a real server and shard: the
// write-through throttle on a hand-moved clock, the stats it carries, the
// player list filtered by interest, the relay of entity states, the chat
// cleaning and channels, and the clean-up of a name's registry entries.
#include "net/session/handlers/movement_chat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "client_messages_support.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::chunk_json;
using testing::LogCapture;
using testing::movement;
using testing::TestClient;
using testing::TestServer;
using testing::TestServerOptions;

// The server of these tests: the caves world, its movement write-through
// clock moved by hand (not at all unless the test keeps the clock).
TestServerOptions caves_world(bool shard = true, const testing::ManualClock& clock = {}) {
  return {.world = testing::TestWorld::caves, .shard = shard, .monotonic_now = clock.now_function()};
}

json ok_payload() { return json::object({{"ok", true}, {"error", nullptr}}); }
json failure(std::string_view code, std::string_view message) {
  return json::object({{"ok", false}, {"error", json::object({{"code", code}, {"message", message}})}});
}

// The viewer's own record in a player list reply.
const json* own_record(const json& reply, std::string_view name) {
  for (const json& player : reply.at("payload").at("players")) {
    if (player.at("character_id") == name) return &player;
  }
  return nullptr;
}

std::vector<std::string> names_of(const json& players) {
  std::vector<std::string> names;
  for (const json& player : players) names.push_back(player.at("character_id").get<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

// The character's stats as the shard holds them, read from a world snapshot.
json stored_stats(TestClient& client, std::string_view name) {
  json payload = json::object();
  payload["character_id"] = std::string(name);
  payload["center_chunk"] = chunk_json(0, 0);
  payload["radius"] = 0;
  client.send("load_world", payload, "w");
  const auto replies = client.drain();
  if (replies.size() != 1) return json();
  for (const json& player : replies[0].at("payload").at("players")) {
    if (player.at("character_id") == name) return player.at("stats");
  }
  return json();
}

json stat(double current, double maximum) { return json::object({{"current", current}, {"maximum", maximum}}); }

TEST(MovementChat, MoveIntentIsIgnored) {
  TestServer server(caves_world());
  TestClient client(server.port());
  json intent = json::object();
  intent["sequence"] = 3;
  intent["input"] = json::object({{"forward", 1.0}, {"strafe", 0.0}, {"jump", false}, {"climbing", false}});
  intent["view_yaw"] = 0.25;
  client.send("move_intent", intent, "i");
  EXPECT_TRUE(client.drain().empty());
}

TEST(MovementChat, MovementIsWrittenThroughAtMostEveryTwoSeconds) {
  testing::ManualClock clock;
  TestServer server(caves_world(true, clock));
  TestClient client(server.port());
  client.hello("walker");
  // Over flat ground at height 0 a height of -15 or less is a fall that the
  // shard corrects to 0.15 when the snapshot is written through; a snapshot
  // that is not written through is answered with the height as reported.
  constexpr float surface = 0.15f;
  struct Step {
    int advance_ms;
    float height;
    bool persisted;
  };
  const Step steps[] = {
      {0, -15.0f, true},                             // the name's first snapshot
      {1500, -15.0f, false},                         // 1.5 s later
      {500, -15.0f, true},                           // 2 s after the first
      {500, -25.0f, true},                           // below the fall depth: always, the clock untouched
      {0, -25.0f, true},     {1400, -15.0f, false},  // 1.9 s after the last timed one
      {100, -20.0f, true},                           // exactly the fall depth follows the interval
      {1999, -20.0f, false}, {1, -15.0f, true},
  };
  int elapsed = 0;
  for (const Step& step : steps) {
    elapsed += step.advance_ms;
    SCOPED_TRACE("at " + std::to_string(elapsed) + " ms, height " + std::to_string(step.height));
    clock.advance(milliseconds(step.advance_ms));
    client.send("movement_snapshot", movement(-50.0f, step.height, -50.0f), "m");
    const auto replies = client.drain();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].at("type"), "player_snapshots");
    EXPECT_EQ(replies[0].at("request_id"), "m");
    const json* own = own_record(replies[0], "walker");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ((*own).at("position").at("y").get<float>(), step.persisted ? surface : step.height);
    EXPECT_EQ((*own).at("position").at("x").get<float>(), -50.0f);
  }
}

// A record reaches the replies with every field in its own place: each sent
// field holds a value no other field holds, so that one written in another's
// place (the velocity as the position, say) shows. The mover's own reply
// lists the record it has just stored; the other player's reply lists it
// from its chunk's joined text.
TEST(MovementChat, EveryFieldOfARecordReachesTheRepliesInItsPlace) {
  TestServer server(caves_world());
  TestClient mover(server.port());
  TestClient watcher(server.port());
  mover.hello("mover");
  watcher.hello("watcher");
  json report = movement(11.25f, 12.5f, 13.75f, std::pair{0, 0});
  report["rotation_y"] = 1.5;
  report["velocity"] = json::object({{"x", -2.25}, {"y", 3.5}, {"z", -4.75}});
  report["animation"] = "climb";
  report["active_item_id"] = "stone_axe";
  const std::pair<const char*, json> fields[] = {
      {"character_id", "mover"},
      {"position", json::object({{"x", 11.25}, {"y", 12.5}, {"z", 13.75}})},
      {"rotation_y", 1.5},
      {"velocity", json::object({{"x", -2.25}, {"y", 3.5}, {"z", -4.75}})},
      {"animation", "climb"},
      {"active_item_id", "stone_axe"},
  };
  mover.send("movement_snapshot", report, "m");
  const auto own = mover.drain();
  watcher.send("movement_snapshot", movement(30.0f, 1.0f, 30.0f, std::pair{0, 0}), "w");
  const auto seen = watcher.drain();
  ASSERT_EQ(own.size(), 1U);
  ASSERT_EQ(seen.size(), 1U);
  for (const json* reply : {&own[0], &seen[0]}) {
    SCOPED_TRACE((*reply).at("request_id").get<std::string>());
    const json* record = own_record(*reply, "mover");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size(), std::size(fields));
    for (const auto& [field, expected] : fields) {
      ASSERT_TRUE(record->contains(field)) << field;
      EXPECT_EQ((*record)[field], expected) << field;
    }
  }
}

TEST(MovementChat, StatsReachTheCharacterOnlyWhenWrittenThrough) {
  testing::ManualClock clock;
  TestServer server(caves_world(true, clock));
  TestClient client(server.port());
  client.hello("medic");
  const json full = stat(100.0, 100.0);

  json report = movement(-50.0f, 0.15f, -50.0f);
  report["stats"] = json::object({{"hp", stat(40.0, 80.0)}});  // stamina left out: full
  client.send("movement_snapshot", report, "m");
  client.drain();
  EXPECT_EQ(stored_stats(client, "medic"), json::object({{"hp", stat(40.0, 80.0)}, {"stamina", full}}));

  // Within the interval the stats are lost.
  clock.advance(milliseconds(1000));
  report["stats"] = json::object({{"hp", stat(1.0, 1.0)}, {"stamina", stat(2.0, 2.0)}});
  client.send("movement_snapshot", report, "m");
  client.drain();
  EXPECT_EQ(stored_stats(client, "medic"), json::object({{"hp", stat(40.0, 80.0)}, {"stamina", full}}));

  // Written through without stats: the character keeps its own.
  clock.advance(milliseconds(1000));
  report.erase("stats");
  client.send("movement_snapshot", report, "m");
  client.drain();
  EXPECT_EQ(stored_stats(client, "medic"), json::object({{"hp", stat(40.0, 80.0)}, {"stamina", full}}));
}

TEST(MovementChat, AnswerComesWithTheReportedPositionWhenTheShardIsGone) {
  TestServer server(caves_world(/*shard=*/false));
  TestClient client(server.port());
  LogCapture log;
  client.send("movement_snapshot", movement(1.0f, -15.0f, 2.0f), "m");
  const auto replies = client.drain();
  ASSERT_EQ(replies.size(), 1U);
  const json* own = own_record(replies[0], "player-1");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ((*own).at("position").at("y").get<float>(), -15.0f);
  EXPECT_EQ(log.matching("could not persist character state character_id=\"player-1\" "
                         "error=simulation shard is unavailable")
                .size(),
            1U);
}

TEST(MovementChat, PlayerListShowsThePlayersInTheViewersArea) {
  TestServer server(caves_world());
  TestClient alice(server.port());
  TestClient bob(server.port());
  TestClient ten(server.port());
  TestClient nine(server.port());
  alice.hello("alice");
  bob.hello("bob");
  ten.hello("player-10");
  nine.hello("player-9");
  bob.send("movement_snapshot", movement(10.0f, 1.0f, 10.0f, std::pair{2, 2}), "m");
  bob.drain();
  ten.send("movement_snapshot", movement(10.0f, 1.0f, 10.0f), "m");  // no chunk: seen by all
  ten.drain();
  nine.send("movement_snapshot", movement(10.0f, 1.0f, 10.0f, std::pair{0, 0}), "m");
  nine.drain();

  const auto list_of = [](TestClient& viewer, const json& report) {
    viewer.send("movement_snapshot", report, "m");
    const auto replies = viewer.drain();
    return replies.size() == 1 ? replies[0].at("payload") : json();
  };
  using Names = std::vector<std::string>;
  const Names everyone{"alice", "bob", "player-10", "player-9"};

  // No area yet: everyone is seen. player_ids are sorted byte by byte.
  json list = list_of(alice, movement(0.0f, 1.0f, 0.0f, std::pair{1, 1}));
  EXPECT_EQ(list.at("self_character_id"), "alice");
  EXPECT_EQ(names_of(list.at("players")), everyone);
  EXPECT_EQ(list.at("player_ids"), json(everyone));

  // Area {(0, 0)}: bob in (2, 2) is left out; the viewer itself (in (1, 1))
  // and a player without a chunk are listed.
  alice.send("load_chunks", json::object({{"world_id", "local"}, {"chunks", json::array({chunk_json(0, 0)})}}), "c");
  alice.drain();
  list = list_of(alice, movement(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(names_of(list.at("players")), (Names{"alice", "player-10", "player-9"}));
  EXPECT_EQ(list.at("player_ids"), json(everyone));

  // A snapshot without a chunk keeps the earlier one.
  bob.send("movement_snapshot", movement(10.0f, 1.0f, 10.0f), "m");
  bob.drain();
  list = list_of(alice, movement(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(names_of(list.at("players")), (Names{"alice", "player-10", "player-9"}));

  // Once bob's connection has ended his record is gone.
  ASSERT_TRUE(bob.close());
  ASSERT_TRUE(testing::eventually([&] {
    return !server.state().registries().player_list.contains("bob");
  }));
  list = list_of(alice, movement(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(list.at("player_ids"), json(Names{"alice", "player-10", "player-9"}));
}

TEST(MovementChat, WriteThroughTimeGoesWithTheNamesLastConnection) {
  TestServer server(caves_world());
  TestClient first(server.port());
  TestClient second(server.port());
  first.hello("twin");
  second.hello("twin");
  first.send("movement_snapshot", movement(0.0f, 1.0f, 0.0f), "m");
  first.drain();
  const auto has_entry = [&] {
    return server.state().registries().last_persisted.with([](const auto& map) { return map.contains("twin"); });
  };
  ASSERT_TRUE(has_entry());

  // The shared player record goes with the first connection's end; the
  // write-through time stays while the second one plays the name.
  ASSERT_TRUE(first.close());
  ASSERT_TRUE(testing::eventually([&] {
    return !server.state().registries().player_list.contains("twin");
  }));
  second.drain();
  EXPECT_TRUE(has_entry());

  ASSERT_TRUE(second.close());
  EXPECT_TRUE(testing::eventually([&] { return !has_entry(); }));
}

// Two connections of one name share its write-through interval, and the one
// that goes on after the other has ended (taking the name's record with it)
// is listed again by its next snapshot.
TEST(MovementChat, ConnectionsOfOneNameShareItsIntervalAndRecord) {
  testing::ManualClock clock;
  TestServer server(caves_world(true, clock));
  TestClient first(server.port());
  TestClient second(server.port());
  first.hello("twin");
  second.hello("twin");
  // A fall to -15 is corrected to the surface only when written through.
  constexpr float surface = 0.15f;
  struct Step {
    TestClient* sender;
    int advance_ms;
    bool persisted;
  };
  const Step steps[] = {{&first, 0, true}, {&second, 1000, false}, {&first, 500, false}, {&second, 500, true}};
  for (const Step& step : steps) {
    clock.advance(milliseconds(step.advance_ms));
    step.sender->send("movement_snapshot", movement(-50.0f, -15.0f, -50.0f), "m");
    const auto replies = step.sender->drain();
    ASSERT_EQ(replies.size(), 1U);
    const json* own = own_record(replies[0], "twin");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ((*own).at("position").at("y").get<float>(), step.persisted ? surface : -15.0f);
  }

  ASSERT_TRUE(first.close());
  ASSERT_TRUE(testing::eventually([&] { return !server.state().registries().player_list.contains("twin"); }));
  second.send("movement_snapshot", movement(-50.0f, 1.0f, -50.0f, std::pair{0, 0}), "m");
  const auto replies = second.drain();
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(names_of(replies[0].at("payload").at("players")), std::vector<std::string>{"twin"});
  EXPECT_EQ(replies[0].at("payload").at("player_ids"), json::array({"twin"}));
  EXPECT_TRUE(server.state().registries().player_list.contains("twin"));
}

// Everything a connection put in the registries goes with it: its queue,
// its character and interest entries, and its name's player records,
// write-through time and count of the connections that played it (no other
// connection plays the name).
TEST(MovementChat, AClosedConnectionLeavesEveryRegistry) {
  TestServer server(caves_world());
  TestClient stays(server.port());   // connection 1
  TestClient leaves(server.port());  // connection 2
  for (TestClient* client : {&stays, &leaves}) {
    client->hello(client == &stays ? "stays" : "leaves");
    client->send("load_chunks", json::object({{"world_id", "local"}, {"chunks", json::array({chunk_json(0, 0)})}}),
                 "c");
    client->send("movement_snapshot", movement(0.0f, 1.0f, 0.0f, std::pair{0, 0}), "m");
    client->drain();
  }
  Registries& registries = server.state().registries();
  // Whether the registries hold connection `id` and name `name`, one flag
  // per registry.
  const auto held = [&](ConnectionId id, const std::string& name) {
    return std::vector<bool>{
        registries.connections.with([&](const auto& map) { return map.contains(id); }),
        registries.connection_characters.with([&](const auto& map) { return map.contains(id); }),
        registries.interests.with([&](const auto& map) { return map.contains(id); }),
        registries.player_list.contains(name),
        registries.player_list.chunks().contains(name),
        registries.last_persisted.with([&](const auto& map) { return map.contains(name); }),
        registries.played_names.with([&](const auto& map) { return map.contains(name); }),
    };
  };
  const std::vector<bool> all(7, true);
  ASSERT_EQ(held(1, "stays"), all);
  ASSERT_EQ(held(2, "leaves"), all);

  ASSERT_TRUE(leaves.close());
  EXPECT_TRUE(testing::eventually([&] { return held(2, "leaves") == std::vector<bool>(7, false); }))
      << ::testing::PrintToString(held(2, "leaves"));
  EXPECT_EQ(held(1, "stays"), all);
}

// A connection that changes its area and then its name mid-session: each
// movement reply follows the area and the name it has now (the area's
// groups found anew, the new name's own entry and its own write-through
// interval), and when it ends neither name is left behind.
TEST(MovementChat, AConnectionFollowsItsNewAreaAndNameAndLeavesNeither) {
  testing::ManualClock clock;  // never moved: a name's second snapshot is not written through
  TestServer server(caves_world(true, clock));
  TestClient other(server.port());
  TestClient mover(server.port());
  other.hello("other");
  other.send("movement_snapshot", movement(10.0f, 1.0f, 10.0f, std::pair{1, 1}), "m");
  other.drain();
  mover.hello("a");
  // A fall to -15 is corrected to the surface only when written through.
  constexpr float surface = 0.15f;
  const json fall = movement(-50.0f, -15.0f, -50.0f, std::pair{0, 0});
  // The reply to a movement of the mover, playing `self`.
  const auto move = [&](std::string_view self) {
    mover.send("movement_snapshot", fall, "m");
    const auto replies = mover.drain();
    EXPECT_EQ(replies.size(), 1U);
    if (replies.size() != 1) return json::object({{"payload", json::object()}});
    EXPECT_EQ(replies[0].at("payload").at("self_character_id"), self);
    return replies[0];
  };
  using Names = std::vector<std::string>;

  mover.watch_chunk({0, 0});
  json reply = move("a");
  EXPECT_EQ(names_of(reply.at("payload").at("players")), Names{"a"});
  EXPECT_EQ(reply.at("payload").at("player_ids"), json(Names{"a", "other"}));

  // The area moves to the other player's chunk: the mover, now outside its
  // area, is listed alone beside him.
  mover.watch_chunk({1, 1});
  reply = move("a");
  EXPECT_EQ(names_of(reply.at("payload").at("players")), (Names{"a", "other"}));

  // A second hello: the movement goes under the new name, in an entry of its
  // own, and is that name's first, so it is written through. The old name's
  // entry stays while the connection is open.
  mover.hello("b");
  reply = move("b");
  EXPECT_EQ(names_of(reply.at("payload").at("players")), (Names{"b", "other"}));
  EXPECT_EQ(reply.at("payload").at("player_ids"), json(Names{"a", "b", "other"}));
  const json* own = own_record(reply, "b");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->at("position").at("y").get<float>(), surface);

  // Once it has ended, nobody sees either name. The write-through time of
  // the name it ended with is the last thing its clean-up drops.
  ASSERT_TRUE(mover.close());
  Registries& registries = server.state().registries();
  const auto clocked = [&](const std::string& name) {
    return registries.last_persisted.with([&](const auto& map) { return map.contains(name); });
  };
  ASSERT_TRUE(testing::eventually([&] { return !clocked("b"); }));
  for (const std::string name : {"a", "b"}) {
    EXPECT_FALSE(registries.player_list.contains(name)) << name;
    EXPECT_FALSE(clocked(name)) << name;
  }
  other.send("movement_snapshot", movement(10.0f, 1.0f, 10.0f, std::pair{1, 1}), "m");
  const auto replies = other.drain();
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(names_of(replies[0].at("payload").at("players")), Names{"other"});
  EXPECT_EQ(replies[0].at("payload").at("player_ids"), json(Names{"other"}));
}

// A name a connection gave up by a later hello stays listed while another
// open connection has played it (said hello as it, even without moving, or
// moved under it), and goes with the last one that did, whether that one
// ends under the name or under a later one.
TEST(MovementChat, AGivenUpNameGoesWithTheLastConnectionThatPlayedIt) {
  TestServer server(caves_world());
  TestClient keeps(server.port());
  TestClient renames(server.port());
  const auto move = [](TestClient& client) {
    client.send("movement_snapshot", movement(0.0f, 1.0f, 0.0f, std::pair{0, 0}), "m");
    client.drain();
  };
  Registries& registries = server.state().registries();
  PlayerList& players = registries.player_list;
  // The write-through time of the name a connection ends with is the last
  // thing its clean-up drops.
  const auto cleaned_up = [&](const std::string& last_name) {
    return testing::eventually(
        [&] { return !registries.last_persisted.with([&](const auto& map) { return map.contains(last_name); }); });
  };
  keeps.hello("twin");
  renames.hello("twin");
  move(renames);
  // Both give the name up; neither has ended.
  keeps.hello("later");
  move(keeps);
  renames.hello("solo");
  move(renames);
  EXPECT_TRUE(players.contains("twin"));

  ASSERT_TRUE(renames.close());
  ASSERT_TRUE(cleaned_up("solo"));
  EXPECT_FALSE(players.contains("solo"));
  EXPECT_TRUE(players.contains("twin"));

  ASSERT_TRUE(keeps.close());
  ASSERT_TRUE(cleaned_up("later"));
  EXPECT_TRUE(players.ids().empty()) << ::testing::PrintToString(players.ids());
  EXPECT_TRUE(registries.last_persisted.with([](const auto& map) { return map.empty(); }));
  EXPECT_TRUE(registries.played_names.with([](const auto& map) { return map.empty(); }));
}

// However many names a connection played, each one goes with it: the first,
// the last and those in between.
TEST(MovementChat, EveryNameAConnectionPlayedGoesWithIt) {
  const std::vector<std::vector<std::string>> cases = {
      {"first"},
      {"first", "last"},
      {"first", "middle", "last"},
      {"first", "second", "third", "last"},
  };
  for (const auto& names : cases) {
    SCOPED_TRACE(::testing::PrintToString(names));
    TestServer server(caves_world());
    TestClient plays(server.port());
    for (const std::string& name : names) {
      plays.hello(name);
      plays.send("movement_snapshot", movement(0.0f, 1.0f, 0.0f, std::pair{0, 0}), "m");
      plays.drain();
    }
    Registries& registries = server.state().registries();
    EXPECT_EQ(registries.player_list.ids().size(), names.size());
    ASSERT_TRUE(plays.close());
    // The write-through time of the name it ended with is the last thing its
    // clean-up drops.
    ASSERT_TRUE(testing::eventually([&] {
      return !registries.last_persisted.with([&](const auto& map) { return map.contains(names.back()); });
    }));
    EXPECT_TRUE(registries.player_list.ids().empty()) << ::testing::PrintToString(registries.player_list.ids());
    EXPECT_TRUE(registries.last_persisted.with([](const auto& map) { return map.empty(); }));
    EXPECT_TRUE(registries.played_names.with([](const auto& map) { return map.empty(); }));
  }
}

TEST(MovementChat, EntityStatesAreRelayedThroughTheInterestFilter) {
  TestServer server(caves_world());
  TestClient near(server.port());  // watches chunk (0, 0) only
  TestClient all(server.port());  // has no area: receives everything
  LogCapture log;
  near.send("load_chunks", json::object({{"world_id", "local"}, {"chunks", json::array({chunk_json(0, 0)})}}), "c");
  near.drain();

  const auto update = [](std::string id) {
    return json::object(
        {{"world_id", "local"}, {"entity_id", std::move(id)}, {"state", json::object({{"open", true}})}});
  };
  struct Case {
    const char* entity_id;
    bool near_receives;
  };
  const Case cases[] = {
      {" door-1 ", true},             // no place: reaches everyone, blanks kept
      {"wall_scaffold:3:4", true},    // tile (3, 4) in chunk (0, 0)
      {"wall_scaffold:40:4", false},  // tile (40, 4) in chunk (1, 0)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity_id);
    near.send("entity_state_update", update(c.entity_id), "e");
    const auto own = near.drain();
    ASSERT_EQ(own.size(), c.near_receives ? 2U : 1U);
    // The requester's copy comes before its response.
    if (c.near_receives) {
      EXPECT_EQ(own[0].at("type"), "world_delta");
      EXPECT_TRUE(own[0].at("request_id").is_null());
    }
    EXPECT_EQ(own.back().at("request_id"), "e");
    EXPECT_EQ(own.back().at("payload"), ok_payload());

    const auto other = all.drain();
    ASSERT_EQ(other.size(), 1U);
    const json& delta = other[0].at("payload").at("deltas").at(0);
    EXPECT_EQ(delta, json::object({{"kind", "entity_state_changed"},
                                   {"world_id", "local"},
                                   {"entity_id", c.entity_id},
                                   {"state", json::object({{"open", true}})}}));
  }
  EXPECT_EQ(log.matching("entity state update received request_id=\"e\" character_id=\"player-1\" "
                         "world_id=\"local\" entity_id=\" door-1 \"")
                .size(),
            1U);

  for (const char* blank : {"", "   ", "\t\xE3\x80\x80"}) {
    near.send("entity_state_update", update(blank), "e");
    const auto own = near.drain();
    ASSERT_EQ(own.size(), 1U);
    EXPECT_EQ(own[0].at("payload"), failure("invalid_entity", "Entity id is required"));
  }
  EXPECT_TRUE(all.drain().empty());
}

TEST(MovementChat, ChatLinesAreCleanedAndBroadcast) {
  TestServer server(caves_world());
  TestClient sender(server.port());
  TestClient listener(server.port());
  LogCapture log;
  const std::string a300(300, 'a');
  std::string e_acute300;
  for (int i = 0; i < 300; ++i) e_acute300 += "\xC3\xA9";
  struct Case {
    std::string text;
    std::optional<std::string> channel;  // none: left out
    std::string sent;                    // empty: refused as empty
    std::string sent_channel;
  };
  const Case cases[] = {
      {"  hello\n world  ", std::nullopt, "hello world", "local"},
      {a300, std::nullopt, std::string(240, 'a'), "local"},
      {e_acute300, std::nullopt, e_acute300.substr(0, 480), "local"},  // 240 characters, not bytes
      {"\x01 x", std::nullopt, " x", "local"},                         // the blank after a dropped control stays
      {"a\tb\rc", std::nullopt, "a\tbc", "local"},
      {"a\x7F"
       "b\xC2\x85"
       "c\xC2\x9F"
       "d\xC2\xA0"
       "e",
       std::nullopt,
       "abcd\xC2\xA0"
       "e",
       "local"},
      {"\xC2\xA0h\xC3\xA9llo\xE2\x80\x83", std::nullopt, "h\xC3\xA9llo", "local"},
      {"x /time", std::nullopt, "x /time", "local"},
      {"hi", " global ", "hi", "global"},
      {"hi", "Global", "hi", "local"},
      {"hi", "team", "hi", "local"},
      {"hi", "", "hi", "local"},
      {"\x01\x02\x1F\x7F", std::nullopt, "", ""},
      {"   ", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json payload = json::object({{"text", c.text}});
    if (c.channel) payload["channel"] = *c.channel;
    sender.send("chat", payload, "t");
    const auto own = sender.drain();
    if (c.sent.empty()) {
      ASSERT_EQ(own.size(), 1U);
      EXPECT_EQ(own[0].at("payload"), failure("empty_chat_message", "Chat message is empty"));
      EXPECT_TRUE(listener.drain().empty());
      continue;
    }
    const json line = json::object({{"character_id", "player-1"}, {"text", c.sent}, {"channel", c.sent_channel}});
    // The sender's own line comes before its response.
    ASSERT_EQ(own.size(), 2U);
    EXPECT_EQ(own[0].at("type"), "chat_message");
    EXPECT_TRUE(own[0].at("request_id").is_null());
    EXPECT_EQ(own[0].at("payload"), line);
    EXPECT_EQ(own[1].at("request_id"), "t");
    EXPECT_EQ(own[1].at("payload"), ok_payload());
    const auto heard = listener.drain();
    ASSERT_EQ(heard.size(), 1U);
    EXPECT_EQ(heard[0].at("payload"), line);
  }
  EXPECT_EQ(log.matching("chat message received request_id=\"t\" character_id=\"player-1\" channel=\"global\"").size(),
            1U);

  // A line starting with '/' after trimming is a command: answered to the
  // sender alone by "Server" (here: not an admin), never broadcast or
  // logged as chat.
  const std::size_t logged = log.matching("chat message received").size();
  sender.send("chat", json::object({{"text", " /time 12"}, {"channel", "global"}}), "cmd");
  const auto own = sender.drain();
  ASSERT_EQ(own.size(), 1U);
  EXPECT_EQ(own[0].at("type"), "chat_message");
  EXPECT_EQ(own[0].at("request_id"), "cmd");
  EXPECT_EQ(own[0].at("payload"), json::object({{"character_id", "Server"},
                                             {"text", "You are not allowed to use admin commands."},
                                             {"channel", "local"}}));
  EXPECT_TRUE(listener.drain().empty());
  EXPECT_EQ(log.matching("chat message received").size(), logged);
}

}  // namespace
}  // namespace orvel::net
