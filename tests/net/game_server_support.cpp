// The game server of the handler tests and its clients.
#include "game_server_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "../world/test_worlds.hpp"
#include "persistence/world_store.hpp"
#include "protocol/json_writer.hpp"
#include "simulation/shard_task.hpp"
#include "world/caves.hpp"

namespace orvel::net::testing {

namespace {

using nlohmann::json;

std::string make_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-handlers-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer with a unique suffix and creates the directory;
  // pattern.data() can be written to because the string is not const.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

world::World game_world() {
  // A flat 3 × 3 grid of chunks, each 32 tiles, all grass.
  world::World world = world::testing::uniform_world(32, game_chunks, game_chunks, "grass");
  // The caves are rebuilt from the world's own document, so the two mines are added to whatever it
  // already holds, and the result replaces world.caves.
  world::CaveSystem caves = world::CaveSystem::from_json(world.caves.document(), world.tile_size);
  caves.open_mine({5, 5}, protocol::CardinalSide::north, "test", -2.15f);
  caves.open_mine({80, 80}, protocol::CardinalSide::north, "test", -2.15f);
  world.caves = world::WorldCaves(caves);
  return world;
}

simulation::SimulationHandle start_game_shard(const std::string& directory) {
  // The database sits inside the temporary directory, so the destructor's remove_all deletes it
  // too.
  auto store = persistence::WorldStore::open(directory + "/world.sqlite3");
  if (!store) throw std::runtime_error("store did not open");
  world::World world = game_world();
  // The whole world is saved before the shard starts, so the store already holds it when the shard
  // takes over; each failure throws and stops the test.
  if (!(*store)->save_all(world)) throw std::runtime_error("world not saved");
  return simulation::start_shard(std::move(world), std::shared_ptr<persistence::WorldStore>(std::move(*store)));
}

}  // namespace

MonotonicNow ManualClock::now_function() const {
  const auto start = std::chrono::steady_clock::now();
  // The start is taken when this is called, and the lambda copies the shared counter, so it still
  // works if the ManualClock is destroyed; its time moves only through advance().
  return [start, offset = offset_] { return start + std::chrono::milliseconds(offset->load()); };
}

GameServer::GameServer(bool with_shard) : directory_(make_directory()) {
  // A default handle reaches no shard.
  simulation::SimulationHandle handle = with_shard ? start_game_shard(directory_) : simulation::SimulationHandle{};
  // The game world's grid is the default one: 32 tiles of 2.0 units.
  ServerSettings settings;
  settings.chunks_x = game_chunks;
  settings.chunks_y = game_chunks;
  // Read after clock_ is built, since clock_ is declared before server_.
  settings.monotonic_now = clock_.now_function();
  server_ = std::make_unique<TestServer>(ServerState::create(std::move(handle), std::move(settings)));
}

GameServer::~GameServer() {
  // The server is ended first, before the directory that holds its database is removed; the
  // error_code form of remove_all reports failure instead of throwing from the destructor.
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::optional<InterestSet> GameServer::interest(ConnectionId connection) const {
  // The lookup runs inside `with`, and the set is returned by value, so the result does not point
  // into the registry's map.
  return server_->state().registries().interests.with([&](const auto& map) -> std::optional<InterestSet> {
    const auto it = map.find(connection);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<std::string> GameServer::character_of(ConnectionId connection) const {
  return server_->state().registries().connection_characters.with([&](const auto& map) -> std::optional<std::string> {
    const auto it = map.find(connection);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
}

GameClient::GameClient(const GameServer& server, ConnectionId id) : ws_(server.port()), id_(id) {
  // The greeting: the session is registered once it has been read.
  for (const char* type : {"world_time", "world_weather"}) {
    const auto text = ws_.read();
    if (!text) throw std::runtime_error("no greeting");
    const json message = parse_json(*text);
    EXPECT_EQ(message["type"], type);
    EXPECT_TRUE(message["request_id"].is_null());
  }
}

void GameClient::send(std::string_view type, const json& payload, std::optional<std::string> request_id) {
  json envelope = json::object();
  // A null request_id leaves the key out entirely rather than writing null.
  if (request_id) envelope["request_id"] = *request_id;
  envelope["type"] = std::string(type);
  envelope["payload"] = payload;
  ASSERT_TRUE(ws_.send_text(protocol::to_text(envelope)));
}

json GameClient::next() {
  const auto text = ws_.read_reply();
  // An empty read gives a null json, which drain() takes as the end of the connection.
  return text ? parse_json(*text) : json();
}

std::vector<json> GameClient::drain() {
  // The status request with id "drain" marks the end; everything read before its reply is
  // returned, and the reply itself is not.
  send("server_status", json::object(), "drain");
  std::vector<json> before;
  for (;;) {
    json message = next();
    if (message.is_null()) break;
    if (message["type"] == "server_status" && message["request_id"] == "drain") break;
    before.push_back(std::move(message));
  }
  return before;
}

std::vector<json> GameClient::hello(std::string_view name, std::string_view version) {
  json payload = json::object();
  payload["client_version"] = std::string(version);
  payload["player_name"] = std::string(name);
  send("hello", payload, "hello");
  // What comes back includes the hello's own response, followed by whatever came before the drain
  // marker.
  return drain();
}

bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + wait_limit;
  // The condition is checked first, so one that already holds returns true without sleeping;
  // otherwise it is polled every 2 ms.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

json movement(float x, float y, float z, std::optional<std::pair<int, int>> chunk) {
  json position = json::object();
  position["x"] = x;
  position["y"] = y;
  position["z"] = z;
  json payload = json::object();
  // Sequence is always 1, velocity zero, rotation 0.5 and animation "walk"; only the position and
  // the optional chunk vary.
  payload["sequence"] = 1;
  payload["position"] = position;
  payload["velocity"] = json::object({{"x", 0.0}, {"y", 0.0}, {"z", 0.0}});
  payload["rotation_y"] = 0.5;
  payload["animation"] = "walk";
  if (chunk) payload["chunk"] = chunk_json(chunk->first, chunk->second);
  return payload;
}

json chunk_json(std::int32_t x, std::int32_t z) {
  json chunk = json::object();
  chunk["x"] = x;
  chunk["z"] = z;
  return chunk;
}

InterestSet chunk_set(std::initializer_list<std::pair<int, int>> chunks) {
  InterestSet set;
  for (const auto& [x, z] : chunks) set.insert(protocol::ChunkCoord{x, z});
  return set;
}

std::vector<std::pair<int, int>> terrain_coords(const std::vector<json>& messages) {
  std::vector<std::pair<int, int>> coords;
  for (const json& message : messages) {
    // Other message types are skipped; coordinates follow the order of the messages, then the
    // order of chunks within each.
    if (message["type"] != "terrain_chunks_snapshot") continue;
    for (const json& chunk : message["payload"]["chunks"]) {
      coords.emplace_back(chunk["coord"]["x"].get<int>(), chunk["coord"]["z"].get<int>());
    }
  }
  return coords;
}

}  // namespace orvel::net::testing
