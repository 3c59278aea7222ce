// Opening a session and loading the world, over a real server and shard:
// the greeting and hello, the version check and the player-name rule, the
// world snapshot, chunk loading and interest areas with their caves, the
// bounded squares, and the arms' answers when the shard is gone.
#include "net/session/handlers/session_world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_messages_support.hpp"
#include "server_test_support.hpp"
#include "support/version.hpp"
#include "test_client_support.hpp"
#include "world/caves.hpp"

namespace orvel::net {
namespace {

using nlohmann::json;
using testing::chunk_json;
using testing::chunk_set;
using testing::LogCapture;
using testing::terrain_coords;
using testing::TestClient;
using testing::TestServer;
using testing::TestServerOptions;

constexpr std::uint32_t largest_radius = std::numeric_limits<std::int32_t>::max();  // 2^31 - 1
constexpr std::uint32_t negative_radius = std::uint32_t{1} << 31;                   // 2^31

// The server of these tests: the caves world, its movement write-through
// clock stopped.
TestServerOptions caves_world(bool shard = true) {
  return {.world = testing::TestWorld::caves, .shard = shard, .monotonic_now = testing::ManualClock().now_function()};
}

json hello_payload(std::string_view version, std::optional<std::string_view> name) {
  json payload = json::object();
  payload["client_version"] = std::string(version);
  if (name) payload["player_name"] = std::string(*name);
  return payload;
}

json square_payload(std::string_view key, std::string_view id, std::int32_t x, std::int32_t z, std::uint32_t radius) {
  json payload = json::object();
  payload[std::string(key)] = std::string(id);
  payload["center_chunk"] = chunk_json(x, z);
  payload["radius"] = radius;
  return payload;
}
json load_world_payload(std::string_view character, std::int32_t x, std::int32_t z, std::uint32_t radius) {
  return square_payload("character_id", character, x, z, radius);
}
json interest_payload(std::int32_t x, std::int32_t z, std::uint32_t radius) {
  return square_payload("world_id", "local", x, z, radius);
}
json chunks_payload(const std::vector<std::pair<int, int>>& chunks) {
  json list = json::array();
  for (const auto& [x, z] : chunks) list.push_back(chunk_json(x, z));
  json payload = json::object();
  payload["world_id"] = "local";
  payload["chunks"] = std::move(list);
  return payload;
}

// The tiles of the cave cells a caves document holds, sorted.
std::vector<std::pair<int, int>> cave_cell_tiles(const json& caves) {
  std::vector<std::pair<int, int>> tiles;
  for (const auto& cell : world::CaveSystem::from_json(caves, 2.0f).cells) tiles.emplace_back(cell.tile.x, cell.tile.z);
  std::sort(tiles.begin(), tiles.end());
  return tiles;
}

json failure(std::string_view code, std::string_view message) {
  json error = json::object();
  error["code"] = std::string(code);
  error["message"] = std::string(message);
  json payload = json::object();
  payload["ok"] = false;
  payload["error"] = std::move(error);
  return payload;
}

// "p3", "u3": built by appending, which the optimised build's string checks
// accept.
std::string numbered(std::string_view prefix, int number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

InterestSet square_set(int low, int high) {
  InterestSet set;
  for (int z = low; z <= high; ++z) {
    for (int x = low; x <= high; ++x) set.insert(protocol::ChunkCoord{x, z});
  }
  return set;
}

TEST(SessionWorld, GreetingThenHelloRepliesWithResponseAndInventory) {
  TestServer server(caves_world());
  TestClient client(server.port());  // connection 1; its greeting is read and checked here

  client.send("hello", hello_payload(server_version, "Alice"), "h-1");
  const json response = client.next();
  EXPECT_EQ(response.at("type"), "response");
  EXPECT_EQ(response.at("request_id"), "h-1");
  EXPECT_EQ(response.at("payload"), json::object({{"ok", true}, {"error", nullptr}}));
  const json inventory = client.next();
  EXPECT_EQ(inventory.at("type"), "world_delta");
  EXPECT_TRUE(inventory.at("request_id").is_null());
  EXPECT_GT(inventory.at("sequence").get<std::uint64_t>(), response.at("sequence").get<std::uint64_t>());
  ASSERT_EQ(inventory.at("payload").at("deltas").size(), 1U);
  const json& delta = inventory.at("payload").at("deltas").at(0);
  EXPECT_EQ(delta.at("kind"), "inventory_updated");
  EXPECT_EQ(delta.at("character_id"), "alice");
  EXPECT_FALSE(delta.at("items").empty());  // the starter kit
  EXPECT_EQ(server.character_of(1), "alice");

  // The development tag is the one other version accepted; a second hello
  // renames the connection and logs the new character in.
  const auto replies = client.hello("Bob", development_version);
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0].at("payload").at("ok"), true);
  EXPECT_EQ(replies[1].at("payload").at("deltas").at(0).at("character_id"), "bob");
  EXPECT_EQ(server.character_of(1), "bob");
}

TEST(SessionWorld, HelloRefusesEveryOtherVersionAndChangesNothing) {
  TestServer server(caves_world());
  TestClient client(server.port());  // connection 1
  LogCapture log;
  // The server's version with a space either side, in capitals, with its last
  // character changed, and near misses of the development tag.
  const std::string ours(server_version);
  std::string capitals = ours;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string changed = ours;
  changed.back() = changed.back() == '0' ? '1' : '0';
  for (const std::string& version : {ours + " ", " " + ours, capitals, changed, std::string("Devel"),
                                     std::string("devel "), std::string(), std::string("dev")}) {
    SCOPED_TRACE(version);
    client.send("hello", hello_payload(version, "mallory"), "v-1");
    const auto replies = client.drain();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].at("request_id"), "v-1");
    EXPECT_EQ(replies[0].at("payload"), failure("client_version_mismatch",
                                             "Client version " + version + " does not match server version " + ours));
  }
  EXPECT_EQ(server.character_of(1), std::nullopt);
  client.send("hello", hello_payload("x", "mallory"), std::nullopt);
  client.drain();
  EXPECT_EQ(log.matching("hello rejected: client version mismatch request_id=\"v-1\" client_version=\"" + capitals +
                         "\" server_version=\"" + ours + "\"")
                .size(),
            1U);
  EXPECT_EQ(log.matching("hello rejected: client version mismatch request_id=null client_version=\"x\"").size(), 1U);
  EXPECT_TRUE(log.matching("hello received").empty());

  // The name is still the default one: a hello without a name keeps it.
  client.send("hello", hello_payload(ours, std::nullopt), "h");
  const auto replies = client.drain();
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[1].at("payload").at("deltas").at(0).at("character_id"), "player-1");
  EXPECT_EQ(log.matching("hello received request_id=\"h\" character_id=\"player-1\" client_version=\"" + ours +
                         "\" server_version=\"" + ours + "\"")
                .size(),
            1U);
}

TEST(SessionWorld, PlayerNamesAreNormalised) {
  TestServer server(caves_world());
  TestClient client(server.port());  // connection 1
  struct Case {
    const char* requested;
    const char* kept;  // the connection's name afterwards
  };
  const char* const spaced_carl =
      "\xC2\xA0"
      "Ca rl\xE3\x80\x80";
  const Case cases[] = {
      {"!!!", "player-1"},  // nothing left: the default name stays
      {"  Bob_The-1st!!  ", "bob_the-1st"},
      {"\xC3\x85\xC3\x86r\xC3\xB8!", "r"},  // capital A with ring, AE, r, o with stroke
      {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
      // The cut counts kept characters, not the bytes sent: dropped ones
      // before the 24th kept one do not shorten the name.
      {"a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z", "abcdefghijklmnopqrstuvwx"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9 ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwx"},
      {"", "abcdefghijklmnopqrstuvwx"},  // empty: the earlier name stays
      {spaced_carl, "carl"},             // no-break and ideographic spaces
      {"A\tB\nC", "abc"},
      {"ZZ-top_", "zz-top_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    const auto replies = client.hello(c.requested);
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[1].at("payload").at("deltas").at(0).at("character_id"), c.kept);
    EXPECT_EQ(server.character_of(1), c.kept);
  }
}

TEST(SessionWorld, LoadWorldCentresTheInterestSquare) {
  TestServer server(caves_world());
  TestClient client(server.port());  // connection 1
  // A character on the map's far x edge and near z edge: its cell is the
  // border chunk (2, 0) whatever centre the request names.
  client.hello("edge");
  client.send("movement_snapshot", testing::movement(95.0f, 0.15f, -95.0f), "m");
  client.drain();

  struct Case {
    const char* character;
    std::int32_t x, z;
    std::uint32_t radius;
    InterestSet expected;
  };
  const Case cases[] = {
      {"nobody", 1, 1, 0, chunk_set({{1, 1}})},
      {"nobody", 1, 1, 1, square_set(0, 2)},
      {"nobody", 0, 0, largest_radius, square_set(-1, 3)},  // the grid and its margin
      {"nobody", 0, 0, negative_radius, {}},
      {"nobody", 0, 0, std::numeric_limits<std::uint32_t>::max(), {}},
      {"nobody", 100, -100, 1, chunk_set({{100, -100}})},  // wholly outside: the centre alone
      {"edge", 1, 2, 0, chunk_set({{2, 0}})},
      {"edge", 1, 2, 1, chunk_set({{1, -1}, {2, -1}, {3, -1}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.character) + " radius " + std::to_string(c.radius));
    client.send("load_world", load_world_payload(c.character, c.x, c.z, c.radius), "w");
    const auto replies = client.drain();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].at("type"), "world_snapshot");
    EXPECT_EQ(replies[0].at("request_id"), "w");
    EXPECT_EQ(replies[0].at("payload").at("world_id"), "local");
    EXPECT_EQ(server.interest(1), c.expected);
  }
}

TEST(SessionWorld, LoadChunksAnswersEachExistingChunkAndSetsTheArea) {
  TestServer server(caves_world());
  TestClient client(server.port());  // connection 1
  LogCapture log;

  // A chunk asked for twice is answered once.
  client.send("load_chunks", chunks_payload({{1, 0}, {0, 0}, {9, 9}, {0, 0}}), "c");
  auto replies = client.drain();
  EXPECT_EQ(terrain_coords(replies), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
  ASSERT_EQ(replies.size(), 2U);
  for (const json& reply : replies) {
    EXPECT_EQ(reply.at("request_id"), "c");
    EXPECT_EQ(reply.at("payload").at("world_id"), "local");
    EXPECT_EQ(reply.at("payload").at("chunks").size(), 1U);
  }
  EXPECT_EQ(server.interest(1), chunk_set({{1, 0}, {0, 0}, {9, 9}}));
  EXPECT_EQ(log.matching("load_chunks completed request_id=\"c\" chunks=2").size(), 1U);

  // An empty list: an empty area and no reply at all.
  client.send("load_chunks", chunks_payload({}), "c");
  EXPECT_TRUE(client.drain().empty());
  EXPECT_EQ(server.interest(1), InterestSet{});

  // More than 4096 coordinates, repeats counted: refused before the area
  // changes. 4096 are served.
  std::vector<std::pair<int, int>> many(max_load_chunks + 1, {0, 0});
  client.send("load_chunks", chunks_payload(many), "big");
  replies = client.drain();
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].at("payload"), failure("load_chunks_failed", "too many chunks requested: at most 4096"));
  EXPECT_EQ(server.interest(1), InterestSet{});

  // The cap counts coordinates as sent; what is answered is each chunk once.
  many.pop_back();
  client.send("load_chunks", chunks_payload(many), "same");
  replies = client.drain();
  EXPECT_EQ(terrain_coords(replies), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(server.interest(1), chunk_set({{0, 0}}));

  many.clear();
  for (int i = 0; i < static_cast<int>(max_load_chunks); ++i) many.emplace_back(100 + i, 100);
  client.send("load_chunks", chunks_payload(many), "most");
  EXPECT_TRUE(client.drain().empty());
  EXPECT_EQ(server.interest(1)->size(), max_load_chunks);
}

TEST(SessionWorld, UpdateInterestSendsFreshChunksThenTheCaves) {
  TestServer server(caves_world());
  TestClient client(server.port());  // connection 1
  LogCapture log;
  using Coords = std::vector<std::pair<int, int>>;
  struct Step {
    const char* what;
    std::int32_t x, z;
    std::uint32_t radius;
    Coords fresh;       // terrain answered, in order
    Coords cave_cells;  // tiles of the cells in the caves change
    std::size_t interest_size;
  };
  const Coords both_mines{{5, 5}, {80, 80}};
  const Coords all_but_the_corner{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}};
  const Step steps[] = {
      {"first area", 0, 0, 1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{5, 5}}, 9},
      {"same again", 0, 0, 1, {}, {{5, 5}}, 9},
      {"moved away", 2, 2, 0, {{2, 2}}, {{80, 80}}, 1},
      {"largest radius", 0, 0, largest_radius, all_but_the_corner, both_mines, 25},
      {"negative radius", 0, 0, negative_radius, {}, both_mines, 0},
      {"outside the grid", 50, 50, 3, {}, {}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    client.send("update_interest", interest_payload(step.x, step.z, step.radius), "u");
    const auto replies = client.drain();
    ASSERT_EQ(replies.size(), step.fresh.size() + 1);
    EXPECT_EQ(terrain_coords(replies), step.fresh);
    const json& caves = replies.back();
    EXPECT_EQ(caves.at("type"), "world_delta");
    EXPECT_EQ(caves.at("request_id"), "u");
    ASSERT_EQ(caves.at("payload").at("deltas").size(), 1U);
    EXPECT_EQ(caves.at("payload").at("deltas").at(0).at("kind"), "caves_snapshot_changed");
    EXPECT_EQ(cave_cell_tiles(caves.at("payload").at("deltas").at(0).at("caves")), step.cave_cells);
    ASSERT_TRUE(server.interest(1).has_value());
    EXPECT_EQ(server.interest(1)->size(), step.interest_size);
  }
  EXPECT_EQ(log.matching("interest updated request_id=\"u\" chunks=0 center_x=0 center_z=0 radius=1").size(), 1U);
  EXPECT_EQ(log.matching("interest updated request_id=\"u\" chunks=0 center_x=0 center_z=0 radius=2147483648").size(),
            1U);

  // After chunks outside the new square were loaded, all of it is fresh.
  client.send("load_chunks", chunks_payload({{2, 2}}), "c");
  client.drain();
  client.send("update_interest", interest_payload(0, 0, 0), "u");
  EXPECT_EQ(terrain_coords(client.drain()), (Coords{{0, 0}}));
}

TEST(SessionWorld, ChunkSquaresAreKeptToTheGrid) {
  const simulation::ChunkBounds grid = simulation::chunk_grid_with_margin(3, 3);
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  using Coords = std::vector<protocol::ChunkCoord>;
  const auto square = [](int low, int high) {
    Coords all;
    for (int z = low; z <= high; ++z) {
      for (int x = low; x <= high; ++x) all.push_back({x, z});
    }
    return all;
  };
  struct Case {
    std::int32_t x, z;
    std::uint32_t radius;
    Coords expected;
  };
  const Case cases[] = {
      {1, 1, 0, {{1, 1}}},
      {0, 0, 1, {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}},
      {3, 3, 1, {{2, 2}, {3, 2}, {2, 3}, {3, 3}}},
      {-2, 1, 1, {{-1, 0}, {-1, 1}, {-1, 2}}},
      {0, 0, largest_radius, square(-1, 3)},
      {highest, highest, largest_radius, square(0, 3)},  // exact ends: from 0 up, no wrap
      {lowest, 0, 1, {{lowest, 0}}},                     // outside: the centre alone, no wrap
      {0, 0, negative_radius, {}},
      {0, 0, std::numeric_limits<std::uint32_t>::max(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.z) + " r " + std::to_string(c.radius));
    EXPECT_EQ(chunks_in_square(c.x, c.z, c.radius, grid), c.expected);
  }
}

TEST(SessionWorld, ArmsAnswerWithTheirCodeWhenTheShardIsGone) {
  TestServer server(caves_world(/*shard=*/false));
  TestClient client(server.port());  // connection 1
  const std::string gone = "simulation shard is unavailable";

  // The name changes and is registered although the login failed.
  auto replies = client.hello("Zed");
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].at("payload"), failure("login_failed", gone));
  EXPECT_EQ(server.character_of(1), "zed");

  client.send("load_world", load_world_payload("zed", 0, 0, 1), "w");
  replies = client.drain();
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].at("payload"), failure("load_world_failed", gone));
  EXPECT_EQ(server.interest(1), std::nullopt);

  // The area of load_chunks and update_interest is set before the shard is
  // asked, and stays.
  client.send("load_chunks", chunks_payload({{0, 0}}), "c");
  replies = client.drain();
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].at("payload"), failure("load_chunks_failed", gone));
  EXPECT_EQ(server.interest(1), chunk_set({{0, 0}}));

  client.send("update_interest", interest_payload(1, 1, 0), "u");
  replies = client.drain();
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0].at("payload"), failure("update_interest_failed", gone));
  EXPECT_EQ(server.interest(1), chunk_set({{1, 1}}));
}

TEST(SessionWorld, ManyClientsAtOnceEachGetTheirOwnReplies) {
  TestServer server(caves_world());
  constexpr int clients = 8;
  std::vector<std::unique_ptr<TestClient>> connections;  // connections 1 to 8
  for (int i = 0; i < clients; ++i) connections.push_back(std::make_unique<TestClient>(server.port()));
  std::vector<std::thread> threads;
  std::vector<std::string> faults(clients);
  // What went wrong for one client; empty when nothing did.
  const auto play = [&](int i) -> std::string {
    TestClient& client = *connections[static_cast<std::size_t>(i)];
    const std::string name = numbered("p", i);
    const auto replies = client.hello(name);
    // Only its own inventory reaches a client: the hello's is a reply.
    if (replies.size() != 2 || replies[1].at("payload").at("deltas").at(0).at("character_id") != name) {
      return "hello of " + name;
    }
    client.send("update_interest", interest_payload(i % 3, 0, 1), numbered("u", i));
    const auto loaded = client.drain();
    std::string fault;
    for (const json& reply : loaded) {
      if (reply.at("request_id") != numbered("u", i)) fault = "foreign reply";
    }
    if (loaded.empty() || loaded.back().at("payload").at("deltas").at(0).at("kind") != "caves_snapshot_changed") {
      fault = "no caves";
    }
    return fault;
  };
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      // A deadline that passes on this thread is its fault.
      try {
        faults[static_cast<std::size_t>(i)] = play(i);
      } catch (const std::exception& e) {
        faults[static_cast<std::size_t>(i)] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < clients; ++i) {
    EXPECT_EQ(faults[static_cast<std::size_t>(i)], "") << "client " << i;
    EXPECT_EQ(server.character_of(static_cast<ConnectionId>(i + 1)), numbered("p", i));
  }
}

}  // namespace
}  // namespace orvel::net
