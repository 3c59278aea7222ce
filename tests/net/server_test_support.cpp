// The test server: its worlds, the shard link that passes timed actions'
// durations through the test's rule, run_server on its own thread, the
// capture of its log lines, and the helpers on the messages it sends.
#include "server_test_support.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

#include <stdlib.h>

#include "../simulation/character_test_support.hpp"
#include "../world/test_worlds.hpp"
#include "persistence/default_world.hpp"
#include "persistence/world_store.hpp"
#include "protocol/json_reader.hpp"
#include "simulation/shard_link.hpp"
#include "support/log.hpp"
#include "world/caves.hpp"

namespace orvel::net::testing {

namespace sim = simulation;

// ---------------------------------------------------------------- logs

struct LogCapture::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  log::set_sink([shared = shared_, echo = std::getenv("ORVEL_TEST_LOG_ECHO") != nullptr](std::string_view line) {
    if (echo) std::fwrite(line.data(), 1, line.size(), stderr);
    {
      const std::lock_guard lock(shared->mutex);
      shared->lines.emplace_back(line);
    }
    shared->changed.notify_all();
  });
}

LogCapture::~LogCapture() { log::set_sink({}); }

std::vector<std::string> LogCapture::lines() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->lines;
}

std::vector<std::string> LogCapture::matching(std::string_view part) const {
  std::vector<std::string> found;
  for (const std::string& line : lines()) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

bool LogCapture::wait_for(std::string_view part, std::size_t count) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, wait_limit, [&] {
    std::size_t seen = 0;
    for (const std::string& line : shared_->lines) {
      if (line.find(part) != std::string::npos) ++seen;
    }
    return seen >= count;
  });
}

// ---------------------------------------------------------------- clocks

MonotonicNow ManualClock::now_function() const {
  const auto start = std::chrono::steady_clock::now();
  return [start, offset = offset_] { return start + std::chrono::milliseconds(offset->load()); };
}

float eighth_of_shard(const protocol::ActionRequest&, float shard_seconds) { return shard_seconds * 0.125f; }

// ---------------------------------------------------------------- worlds

namespace {

std::string make_temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-net-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  return pattern;
}

std::string database_in(const std::string& directory) { return directory + "/world.sqlite3"; }

world::World caves_world() {
  world::World world = world::testing::uniform_world(32, 3, 3, "grass");
  world::CaveSystem caves = world::CaveSystem::from_json(world.caves.document(), world.tile_size);
  caves.open_mine({5, 5}, protocol::CardinalSide::north, "test", -2.15f);
  caves.open_mine({80, 80}, protocol::CardinalSide::north, "test", -2.15f);
  world.caves = world::WorldCaves(caves);
  return world;
}

world::World world_of(TestWorld kind) {
  switch (kind) {
    case TestWorld::caves:
      return caves_world();
    case TestWorld::small:
      return simulation::testing::flat_world(0);
    case TestWorld::standard:
      break;
  }
  return persistence::default_world("local");
}

// The reply to a request's first trip, on its way back from the shard: a
// timed action's wait passes through the test's rule. A reply that never
// comes reaches the caller as Cancelled when its sender goes with this slot.
class TimedWaitSlot final : public sim::ReplySlot<sim::ActionStart> {
 public:
  TimedWaitSlot(sim::ReplySender<sim::ActionStart> caller, DurationRule durations, protocol::ActionRequest request)
      : caller_(std::move(caller)), durations_(std::move(durations)), request_(std::move(request)) {}

  void deliver(sim::ShardResult<sim::ActionStart> reply) noexcept override {
    if (!reply) return;
    if (auto* wait = std::get_if<sim::ActionWait>(&*reply)) {
      wait->duration_seconds = durations_(request_, wait->duration_seconds);
    }
    caller_.send(std::move(*reply));
  }

 private:
  sim::ReplySender<sim::ActionStart> caller_;
  DurationRule durations_;
  protocol::ActionRequest request_;
};

// Every command goes straight on to the real shard, in the order it was
// sent; a request's first trip goes with a reply that passes through
// TimedWaitSlot.
class TimingLink final : public sim::detail::ShardLink {
 public:
  TimingLink(std::shared_ptr<sim::detail::ShardLink> shard, DurationRule durations)
      : shard_(std::move(shard)), durations_(std::move(durations)) {}

  sim::detail::SendOutcome send(sim::ShardCommand& command,
                                const std::shared_ptr<sim::detail::WaitingSender>& sender) override {
    if (auto* begin = std::get_if<sim::ActionDuration>(&command)) {
      begin->reply = sim::ReplySender<sim::ActionStart>(
          std::make_shared<TimedWaitSlot>(std::move(begin->reply), durations_, begin->request));
    }
    return shard_->send(command, sender);
  }
  void wake() override { shard_->wake(); }

 private:
  std::shared_ptr<sim::detail::ShardLink> shard_;
  DurationRule durations_;
};

// The shard over the world, with its database in `directory`.
sim::SimulationHandle start_test_shard(world::World world, const std::string& directory, TestServerOptions& options) {
  auto opened = persistence::WorldStore::open(database_in(directory));
  if (!opened) throw std::runtime_error("test store did not open: " + opened.error().message);
  std::shared_ptr<persistence::WorldStore> store = std::move(*opened);
  if (options.world != TestWorld::standard) {
    auto saved = store->save_all(world);
    if (!saved) throw std::runtime_error("world not saved: " + saved.error().message);
  }
  auto link = sim::start_shard_link(std::move(world), std::move(store), std::move(options.probe));
  if (!options.durations) return sim::SimulationHandle(std::move(link));
  return sim::SimulationHandle(std::make_shared<TimingLink>(std::move(link), std::move(options.durations)));
}

ServerState test_state(const std::string& directory, TestServerOptions& options) {
  world::World world = world_of(options.world);
  ServerSettings settings;
  settings.chunks_x = world.chunks_x;
  settings.chunks_y = world.chunks_y;
  settings.monotonic_now = std::move(options.monotonic_now);
  settings.task_clock = std::move(options.task_clock);
  sim::SimulationHandle handle;
  if (options.shard) handle = start_test_shard(std::move(world), directory, options);
  return ServerState::create(std::move(handle), std::move(settings),
                             options.clock_anchor.value_or(std::chrono::steady_clock::now()));
}

}  // namespace

// ---------------------------------------------------------------- server

TestServer::TestServer(TestServerOptions options)
    : runtime_(std::make_unique<Runtime>(options.workers)),
      directory_(make_temp_directory()),
      state_(test_state(directory_, options)),
      incoming_(std::make_shared<IncomingBudget>(options.server_limits.incoming_budget_bytes,
                                                 options.limits.share_patience)) {
  std::promise<std::uint16_t> ready;
  auto bound = ready.get_future();
  thread_ = std::thread([this,
                         server_options = ServerOptions{.limits = options.limits,
                                                        .address_limits = options.address_limits,
                                                        .server_limits = options.server_limits,
                                                        .handler = std::move(options.handler),
                                                        .outgoing = nullptr,
                                                        .incoming = incoming_,
                                                        .addresses = nullptr,
                                                        .broadcasts = nullptr},
                         ready = std::move(ready)]() mutable {
    bool told = false;
    auto result = run_server(
        *runtime_, state_, *parse_socket_address("127.0.0.1:0"),
        [&](const SocketAddress& address) {
          told = true;
          ready.set_value(address.port);
        },
        shutdown_, std::move(server_options));
    if (!told) ready.set_value(0);
    result_ = result;
  });
  port_ = bound.get();
  if (port_ == 0) {
    thread_.join();
    throw std::runtime_error("test server did not listen");
  }
}

TestServer::~TestServer() {
  shutdown_.fire();
  if (thread_.joinable()) thread_.join();
  runtime_->stop();
  // A test may keep a copy of the state beyond the server: the queues and
  // cancel channels still registered belong to the runtime's contexts, so
  // they go now, before the runtime does.
  state_.registries().connections.with([](auto& connections) { connections.clear(); });
  state_.registries().action_cancels.with([](auto& cancels) { cancels.clear(); });
  // The tasks that held copies of the state are gone; the last handle to
  // the shard ends it, and the database can go.
  state_ = ServerState::create(simulation::SimulationHandle{});
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string TestServer::database_path() const { return database_in(directory_); }

std::optional<InterestSet> TestServer::interest(ConnectionId connection) const {
  return state_.registries().interests.with([&](const auto& map) -> std::optional<InterestSet> {
    const auto it = map.find(connection);
    if (it == map.end() || !it->second) return std::nullopt;
    return *it->second;
  });
}

std::optional<std::string> TestServer::character_of(ConnectionId connection) const {
  return state_.registries().connection_characters.with([&](const auto& map) -> std::optional<std::string> {
    const auto it = map.find(connection);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
}

std::expected<void, std::error_code> TestServer::wait_stopped() {
  if (thread_.joinable()) thread_.join();
  return result_.value_or(std::unexpected(std::make_error_code(std::errc::operation_canceled)));
}

bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + wait_limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---------------------------------------------------------------- messages

nlohmann::json parse_json(std::string_view text) {
  auto value = protocol::parse_value(text);
  if (!value) throw std::runtime_error("server sent unreadable JSON: " + value.error().to_string());
  return std::move(*value);
}

bool is_periodic_broadcast(const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("type") || !message.contains("request_id")) return false;
  const auto& type = message.at("type");
  return message.at("request_id").is_null() && type.is_string() &&
         (type.get<std::string>() == "world_time" || type.get<std::string>() == "world_weather");
}

std::string server_status_request(std::optional<std::string> request_id) {
  std::string text = R"({"type":"server_status","payload":{})";
  if (request_id) text += R"(,"request_id":")" + *request_id + '"';
  return text + "}";
}

}  // namespace orvel::net::testing
