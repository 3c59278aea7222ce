// The action tests' server and client helpers.
#include "action_server_support.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "../simulation/character_test_support.hpp"
#include "persistence/world_store.hpp"
#include "protocol/json_writer.hpp"
#include "simulation/shard_link.hpp"
#include "world/world.hpp"

namespace orvel::net::testing {

namespace sim = simulation;
using nlohmann::json;

namespace {

// The reply to a request's first trip, on its way back from the shard: a
// timed action's wait passes through the test's rule. A reply that never
// comes reaches the caller as Cancelled when its sender goes with this slot.
class TimedWaitSlot final : public sim::ReplySlot<sim::ActionStart> {
 public:
  // Holds the request by value, since the rule is called with it only later, when the shard's
  // reply comes back.
  TimedWaitSlot(sim::ReplySender<sim::ActionStart> caller, DurationRule durations, protocol::ActionRequest request)
      : caller_(std::move(caller)), durations_(std::move(durations)), request_(std::move(request)) {}

  // Called once the shard has answered the request's first trip; the rule is applied here, on the
  // reply's way back, not when the command is sent.
  void deliver(sim::ShardResult<sim::ActionStart> reply) noexcept override {
    // A failed result is not forwarded: caller_ is left unsent, and the caller hears of it only
    // when caller_ goes with this slot, as Cancelled.
    if (!reply) return;
    // Only an ActionWait has its duration rewritten; any other ActionStart alternative goes back
    // unchanged.
    if (auto* wait = std::get_if<sim::ActionWait>(&*reply)) {
      // With eighth_of_shard, a shard answer of 2 s is sent on as 0.25 s.
      wait->duration_seconds = durations_(request_, wait->duration_seconds);
    }
    // The reply is moved out, so this must come after the rewrite above.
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

  // The command is changed in place and then forwarded by reference, so the shard receives the
  // wrapped reply sender.
  sim::detail::SendOutcome send(sim::ShardCommand& command,
                                const std::shared_ptr<sim::detail::WaitingSender>& sender) override {
    // Only BeginAction is wrapped; every other command reaches the shard unchanged.
    if (auto* begin = std::get_if<sim::BeginAction>(&command)) {
      // The original sender moves into the slot, which becomes the only holder of the caller's
      // reply.
      begin->reply = sim::ReplySender<sim::ActionStart>(
          std::make_shared<TimedWaitSlot>(std::move(begin->reply), durations_, begin->request));
    }
    return shard_->send(command, sender);
  }
  // Passed straight through; this link adds no queue of its own to wake.
  void wake() override { shard_->wake(); }

 private:
  std::shared_ptr<sim::detail::ShardLink> shard_;
  DurationRule durations_;
};

// Appended: g++ 12's optimiser warns falsely about a literal plus a string.
std::string request_id_text(int n) {
  // Gives "h1", "h2", ... from the client's request counter.
  std::string text = "h";
  text += std::to_string(n);
  return text;
}

}  // namespace

// The request is ignored and the sign is kept: a zero or negative answer stays not positive, and
// NaN stays NaN.
float eighth_of_shard(const protocol::ActionRequest&, float shard_seconds) { return shard_seconds * 0.125f; }

// Members are destroyed in reverse order, so the server goes before the temporary directory that
// holds its database.
struct ActionServer::Impl {
  simulation::testing::TempDir dir;
  std::unique_ptr<TestServer> server;
};

ActionServer::ActionServer(ActionServerOptions options) : impl_(std::make_unique<Impl>()) {
  // An open failure throws runtime_error with the store's message, so no server is built over a
  // missing database.
  auto opened = persistence::WorldStore::open(impl_->dir.file("world.db"));
  if (!opened) throw std::runtime_error(opened.error().message);
  std::shared_ptr<persistence::WorldStore> store = std::move(*opened);
  world::World world = simulation::testing::flat_world(0);
  // The world is saved before it is moved into the shard, so the database file already holds it
  // when the shard starts.
  if (auto saved = store->save_all(world); !saved) throw std::runtime_error(saved.error().message);
  // The shard link is wrapped in TimingLink, so every command the server sends passes through it
  // on the way to the shard.
  sim::SimulationHandle timed(std::make_shared<TimingLink>(
      sim::start_shard_link(std::move(world), std::move(store), std::move(options.probe)),
      std::move(options.durations)));
  ServerSettings settings;
  // Two by two chunks, matching the world built by flat_world above.
  settings.chunks_x = 2;
  settings.chunks_y = 2;
  settings.task_clock = std::move(options.task_clock);
  // The server is built last, once the shard handle and settings are ready; it takes ownership of
  // both.
  impl_->server = std::make_unique<TestServer>(ServerState::create(std::move(timed), std::move(settings)),
                                               ServerOptions{options.limits}, options.workers);
}

ActionServer::~ActionServer() {
  // Sessions and timed actions die with the server's tasks, then the shard
  // with its last handle.
  impl_->server.reset();
}

std::uint16_t ActionServer::port() const noexcept { return impl_->server->port(); }
ServerState& ActionServer::state() noexcept { return impl_->server->state(); }
// The same file the constructor opened, rebuilt from the temporary directory on each call.
std::string ActionServer::database_path() const { return impl_->dir.file("world.db"); }

// Every client message has these three keys; payload is copied as given, null included.
std::string client_frame(std::string_view type, std::string_view request_id, const json& payload) {
  json frame = json::object();
  frame["request_id"] = std::string(request_id);
  frame["type"] = std::string(type);
  frame["payload"] = payload;
  return protocol::to_text(frame);
}

json corner_target(std::int32_t chunk_x, std::int32_t chunk_z, std::int32_t local_x, std::int32_t local_z) {
  return json{{"kind", "corner"},
              {"world_id", "local"},
              {"chunk", {{"x", chunk_x}, {"z", chunk_z}}},
              {"local", {{"x", local_x}, {"z", local_z}}}};
}

json centre_corner() { return corner_target(1, 1, 0, 0); }

// Always greets with development_version as the client version.
std::string hello_frame(std::string_view request_id, std::string_view player_name) {
  return client_frame("hello", request_id,
                      json{{"client_version", std::string(development_version)},
                           {"player_name", std::string(player_name)}});
}

std::string request_action_frame(std::string_view request_id, std::string_view action_id, const json& target,
                                 const json& params) {
  return client_frame("request_action", request_id,
                      json{{"action_id", std::string(action_id)}, {"target", target}, {"params", params}});
}

std::string cancel_action_frame(std::string_view request_id, std::string_view action_instance_id) {
  return client_frame("cancel_action", request_id, json{{"action_instance_id", std::string(action_instance_id)}});
}

std::string available_actions_frame(std::string_view request_id, const json& target) {
  return client_frame("available_actions", request_id, json{{"target", target}});
}

std::string update_interest_frame(std::string_view request_id, protocol::ChunkCoord chunk) {
  // The square of radius 0 around a chunk is the chunk itself.
  return client_frame("update_interest", request_id,
                      json{{"world_id", "local"}, {"center_chunk", {{"x", chunk.x}, {"z", chunk.z}}}, {"radius", 0}});
}

ActionClient::ActionClient(std::uint16_t port) : client_(port) {
  // The greeting is queued once the connection is registered: read, it
  // shows that every broadcast from now on reaches this client.
  if (!client_.read()) throw std::runtime_error("no greeting");
}

// Periodic broadcasts are skipped in a loop, so a caller never sees them; a failed read gives a
// JSON null.
json ActionClient::next() {
  for (;;) {
    std::optional<std::string> text = client_.read();
    if (!text) return nullptr;
    json message = parse_json(*text);
    if (!is_periodic_broadcast(message)) return message;
  }
}

// The null of a closed connection ends the list before done is asked, so done is never called with
// null.
std::vector<json> ActionClient::read_until(const std::function<bool(const json&)>& done) {
  std::vector<json> messages;
  for (;;) {
    messages.push_back(next());
    if (messages.back().is_null() || done(messages.back())) return messages;
  }
}

std::vector<json> ActionClient::read_until_reply(std::string_view request_id) {
  return read_until([&](const json& message) { return is_reply_to(message, request_id); });
}

std::vector<json> ActionClient::read_until_action(std::string_view type, std::string_view action_instance_id) {
  return read_until(
      [&](const json& message) { return type_of(message) == type && action_of(message) == action_instance_id; });
}

// Each call takes a fresh number, so a reply to an earlier request cannot end this wait.
void ActionClient::hello(std::string_view name) {
  const std::string id = request_id_text(++requests_);
  send(hello_frame(id, name));
  read_until_reply(id);
  // The inventory follows the response, without a request id.
  read_until([](const json& message) { return type_of(message) == "world_delta"; });
}

// The interest reply is not awaited by its id; drain reads past it up to the later status reply.
void ActionClient::watch_chunk(protocol::ChunkCoord chunk) {
  const std::string id = request_id_text(++requests_);
  send(update_interest_frame(id, chunk));
  drain();
}

// Matching both the fresh id and the type keeps an older status reply, or another reply of this
// id, from ending the read early.
std::vector<json> ActionClient::drain() {
  const std::string id = request_id_text(++requests_);
  send(client_frame("server_status", id, json::object()));
  return read_until(
      [&](const json& message) { return is_reply_to(message, id) && type_of(message) == "server_status"; });
}

// Gives "" for a non-object or a message without a type; a type that is not a string makes get
// throw.
std::string type_of(const json& message) {
  return message.is_object() && message.contains("type") ? message["type"].get<std::string>() : "";
}

// Unlike type_of, a missing or non-string action_instance_id gives "" rather than throwing.
std::string action_of(const json& message) {
  if (!message.is_object() || !message.contains("payload")) return "";
  const json& payload = message["payload"];
  const auto it = payload.find("action_instance_id");
  return it != payload.end() && it->is_string() ? it->get<std::string>() : "";
}

// A server-initiated message, whose request_id is null, never matches any id.
bool is_reply_to(const json& message, std::string_view request_id) {
  if (!message.is_object()) return false;
  const auto it = message.find("request_id");
  return it != message.end() && it->is_string() && it->get<std::string>() == request_id;
}

// One entry per delta, in the deltas' order, so tests can compare whole sequences.
std::vector<std::string> kinds_of(const json& deltas) {
  std::vector<std::string> kinds;
  for (const json& delta : deltas) kinds.push_back(delta["kind"].get<std::string>());
  return kinds;
}

std::vector<std::string> delta_kinds(const json& world_delta) { return kinds_of(world_delta["payload"]["deltas"]); }

// Matches one exact type and keeps the messages' order.
std::vector<json> of_type(const std::vector<json>& messages, std::string_view type) {
  std::vector<json> found;
  for (const json& message : messages) {
    if (type_of(message) == type) found.push_back(message);
  }
  return found;
}

}  // namespace orvel::net::testing
