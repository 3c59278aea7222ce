// The dispatch table: one row per client message type, in the protocol's
// order. A row is typed by its request, so a handler can only be put on the
// row of the payload it reads. An empty row answers nothing.
#include "net/dispatch.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "net/handlers/actions.hpp"
#include "net/handlers/movement_chat.hpp"
#include "net/handlers/session_world.hpp"

namespace orvel::net {

namespace asio = boost::asio;
namespace pr = protocol;

namespace {

// One row: the arm that awaits, or the one that answers at once, or none.
template <class Request>
struct Row {
  Row() noexcept = default;
  Row(MessageArm<Request> arm) noexcept : later(arm) {}  // NOLINT(google-explicit-constructor)
  Row(ReadyArm<Request> arm) noexcept : now(arm) {}      // NOLINT(google-explicit-constructor)
  MessageArm<Request> later = nullptr;
  ReadyArm<Request> now = nullptr;
};

const std::tuple<Row<pr::ServerStatusRequest>, Row<pr::HelloRequest>, Row<pr::LoadWorldRequest>,
                 Row<pr::LoadChunksRequest>, Row<pr::UpdateInterestRequest>, Row<pr::EntityStateUpdateRequest>,
                 Row<pr::AvailableActionsRequest>, Row<pr::ActionRequest>, Row<pr::CancelActionRequest>,
                 Row<pr::MoveIntent>, Row<pr::MovementSnapshot>, Row<pr::ChatRequest>>
    arms{
        handle_server_status,  // server_status
        handle_hello,          // hello
        handle_load_world,     // load_world
        handle_load_chunks,    // load_chunks
        handle_update_interest, // update_interest
        handle_entity_state_update, // entity_state_update
        handle_available_actions,  // available_actions
        handle_request_action,     // request_action
        handle_cancel_action,      // cancel_action
        handle_move_intent,    // move_intent
        handle_movement_snapshot, // movement_snapshot
        handle_chat,           // chat
    };

}  // namespace

// Not a coroutine itself: an arm's task is handed back as it is, one
// coroutine frame per message at most. The arm reads the request's id from
// the envelope, which the caller keeps until the task has ended.
HandlerResult handle_client_message(MessageContext& context, pr::ClientEnvelope&& envelope) {
  return std::visit(
      [&](auto& request) -> HandlerResult {
        using Request = std::decay_t<decltype(request)>;
        const Row<Request>& row = std::get<Row<Request>>(arms);
        if (row.now != nullptr) return row.now(context, envelope.request_id, std::move(request));
        if (row.later != nullptr) return row.later(context, envelope.request_id, std::move(request));
        return Replies{};
      },
      envelope.message.value);
}

Replies handle_server_status(MessageContext& context, const std::optional<std::string>& request_id,
                             pr::ServerStatusRequest) {
  return single_reply(context.state, request_id,
                      pr::ServerMessage{pr::ServerStatusPayload{true, std::string(server_version)}});
}

}  // namespace orvel::net
