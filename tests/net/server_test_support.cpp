// The test server: a real server on an ephemeral loopback port over a shard
// in a temporary database, the capture of its log lines, and the helpers on
// the messages it sends. The clients are in raw_connection_support.cpp and
// ws_client_support.cpp.
#include "server_test_support.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>

#include <stdlib.h>

#include "persistence/default_world.hpp"
#include "persistence/world_store.hpp"
#include "protocol/json_reader.hpp"
#include "simulation/shard_task.hpp"
#include "support/log.hpp"

namespace orvel::net::testing {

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

// ---------------------------------------------------------------- server

namespace {

std::string make_temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-net-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  return pattern;
}

// The shard over the default world, in a new database in `directory`.
simulation::SimulationHandle start_test_shard(const std::string& directory) {
  auto store = persistence::WorldStore::open(directory + "/world.sqlite3");
  if (!store) throw std::runtime_error("test store did not open");
  return simulation::start_shard(persistence::default_world("local"),
                                 std::shared_ptr<persistence::WorldStore>(std::move(*store)));
}

}  // namespace

TestServer::TestServer(ServerOptions options, std::size_t workers)
    : runtime_(std::make_unique<Runtime>(workers)),
      directory_(make_temp_directory()),
      state_(ServerState::create(start_test_shard(directory_))) {
  start(std::move(options));
}

TestServer::TestServer(ServerState state, ServerOptions options, std::size_t workers)
    : runtime_(std::make_unique<Runtime>(workers)), state_(std::move(state)) {
  start(std::move(options));
}

void TestServer::start(ServerOptions options) {
  std::promise<std::uint16_t> ready;
  auto bound = ready.get_future();
  thread_ = std::thread([this, options = std::move(options), ready = std::move(ready)]() mutable {
    bool told = false;
    auto result = run_server(
        *runtime_, state_, *parse_socket_address("127.0.0.1:0"),
        [&](const SocketAddress& address) {
          told = true;
          ready.set_value(address.port);
        },
        shutdown_, std::move(options));
    if (!told) ready.set_value(0);
    result_ = result;
  });
  port_ = bound.get();
  if (port_ == 0) throw std::runtime_error("test server did not listen");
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
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

std::expected<void, std::error_code> TestServer::wait_stopped() {
  if (thread_.joinable()) thread_.join();
  return result_.value_or(std::unexpected(std::make_error_code(std::errc::operation_canceled)));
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
