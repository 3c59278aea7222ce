// The action arms. An action whose duration is not positive is performed at
// once and answered with its outcome; any other becomes a timed action,
// registered here and run by its own task on the requesting connection's
// executor (see timed_action.hpp).
#include "net/session/handlers/actions.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "net/session/admin_operations.hpp"
#include "net/state/broadcast.hpp"
#include "net/session/replies.hpp"
#include "net/session/timed_action.hpp"
#include "simulation/action_outcome.hpp"
#include "simulation/actions/table.hpp"
#include "support/log.hpp"

namespace orvel::net {

namespace asio = boost::asio;
namespace pr = protocol;

namespace {

constexpr std::string_view log_target = "orvel_net";

// The answer to an action the shard performed at once. The world changes go
// to every connection through the filter before the handler returns, so the
// requester receives them ahead of its `response`.
Replies answer_performed(const ServerState& state, const std::optional<std::string>& request_id,
                         simulation::ActionOutcome outcome) {
  Replies replies;
  const std::optional<world::CavesSnapshot> cave_records = std::move(outcome.cave_records);
  for (pr::ServerMessage& message : simulation::action_outcome_messages(std::move(outcome))) {
    if (auto* changes = std::get_if<pr::WorldDeltaPayload>(&message.value)) {
      broadcast_world_deltas(state, std::move(changes->deltas), cave_records);
    } else {
      replies.push_back(state.stamp_server_message(request_id, std::move(message)));
    }
  }
  return replies;
}

// Registers the timed action, announces it and starts its task.
asio::awaitable<Replies> start_timed(MessageContext& context, const std::optional<std::string>& request_id,
                                     pr::ActionRequest request, float duration_seconds) {
  const ServerState& state = context.state;
  const std::string& player_name = context.player_name;
  const auto executor = co_await asio::this_coro::executor;
  CancelChannel cancel = make_cancel_channel(executor);

  // The check and the registration are one hold of the lock, so that two
  // connections playing one name cannot both start an action.
  std::optional<std::string> action_instance_id =
      state.registries().running_actions.with([&](auto& running) -> std::optional<std::string> {
        if (running.contains(player_name)) return std::nullopt;
        std::string id = state.next_action_id();
        running.emplace(player_name, id);
        return id;
      });
  if (!action_instance_id) {
    co_return failure_response(state, request_id, "action_already_running", "Character already has a running action");
  }
  state.registries().action_cancels.with(
      [&](auto& cancels) { cancels.insert_or_assign(*action_instance_id, std::move(cancel.sender)); });

  broadcast_message(state, pr::ServerMessage{pr::ActionStartedPayload{*action_instance_id, player_name,
                                                                      request.action_id, request.target,
                                                                      duration_seconds}});
  // The task runs on this connection's executor but holds nothing of the
  // connection: it goes on after the connection has ended.
  asio::co_spawn(executor,
                 run_timed_action(state, *action_instance_id, player_name, std::move(request), duration_seconds,
                                  std::move(cancel.receiver)),
                 asio::detached);
  co_return ok_response(state, request_id);
}

}  // namespace

void strip_private_param_keys(pr::JsonText& params) {
  params = params.without_members(
      [](std::string_view key) { return !key.empty() && key.front() == '_' && key != client_completed_key; });
}

void add_fast_mining_flag(const ServerState& state, std::string_view player_name,
                          const simulation::actions::ActionRow* row, pr::ActionRequest& request) {
  if (row == nullptr || !row->fast_mining) return;
  if (!is_admin(state, player_name)) return;
  if (!is_fast_mining(state, player_name)) return;
  request.params = request.params.with_member(admin_fast_mine_key, "true");
}

asio::awaitable<Replies> handle_available_actions(MessageContext& context,
                                                  const std::optional<std::string>& request_id,
                                                  pr::AvailableActionsRequest request) {
  const ServerState& state = context.state;
  auto actions = co_await state.simulation.available_actions(context.player_name, request.target);
  if (!actions) {
    co_return failure_response(state, request_id, "available_actions_failed",
                                     std::string(simulation::display_text(actions.error())));
  }
  co_return single_reply(state, request_id,
                      pr::ServerMessage{pr::AvailableActionsPayload{request.target, std::move(*actions)}});
}

asio::awaitable<Replies> handle_request_action(MessageContext& context, const std::optional<std::string>& request_id,
                                               pr::ActionRequest request) {
  const ServerState& state = context.state;
  const simulation::actions::ActionRow* row = simulation::actions::find_action(request.action_id);
  strip_private_param_keys(request.params);
  add_fast_mining_flag(state, context.player_name, row, request);
  log::info(log_target, "request_action received",
            {log::optional_text("request_id", request_id), log::text("action_id", request.action_id)});

  // A structures document goes out whole to every connection once it is
  // taken: one that could never be sent is refused before the shard sees it.
  if (row != nullptr && row->params_sent_whole && request.params.is_object()) {
    const std::uint64_t echo = echo_bytes(
        state, pr::WorldDelta{pr::WorldDelta::StructuresSnapshotChanged{nlohmann::json::object()}},
        nlohmann::json::object(), request.params);
    if (echo > context.max_unsent_bytes) {
      co_return failure_response(state, request_id, "message_too_large",
                                 echo_over_limit_text(echo, context.max_unsent_bytes));
    }
  }
  // One trip: the shard answers with the wait of a timed action, or performs
  // at once an action whose duration is not positive. A trip lost before
  // the duration was known failed the timing; one lost once the perform
  // had begun failed the perform.
  auto start = co_await state.simulation.begin_action(context.player_name, request);
  if (!start) {
    co_return failure_response(state, request_id, "action_timing_failed",
                               std::string(simulation::display_text(start.error())));
  }
  if (auto* lost = std::get_if<simulation::ActionNotPerformed>(&*start)) {
    co_return failure_response(state, request_id, "action_failed", std::string(simulation::display_text(lost->error)));
  }
  if (auto* outcome = std::get_if<simulation::ActionOutcome>(&*start)) {
    co_return answer_performed(state, request_id, std::move(*outcome));
  }
  co_return co_await start_timed(context, request_id, std::move(request),
                                 std::get<simulation::ActionWait>(*start).duration_seconds);
}

asio::awaitable<Replies> handle_cancel_action(MessageContext& context, const std::optional<std::string>& request_id,
                                              pr::CancelActionRequest request) {
  const ServerState& state = context.state;
  // The signal is fired under the lock the runner takes when its time is up:
  // an entry found here belongs to a runner that still listens.
  const bool cancelled = state.registries().action_cancels.with([&](auto& cancels) {
    const auto it = cancels.find(request.action_instance_id);
    if (it == cancels.end()) return false;
    ActionCancel fire = std::move(it->second);
    cancels.erase(it);
    fire();
    return true;
  });
  if (!cancelled) co_return failure_response(state, request_id, "missing_action", "Action is not running");
  co_return ok_response(state, request_id);
}

}  // namespace orvel::net
