// The dispatch table: one row per client message type, in the protocol's
// order. A row is typed by its request, so a handler can only be put on the
// row of the payload it reads. An empty row answers nothing.
#include "net/dispatch.hpp"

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

const std::tuple<MessageArm<pr::ServerStatusRequest>, MessageArm<pr::HelloRequest>, MessageArm<pr::LoadWorldRequest>,
                 MessageArm<pr::LoadChunksRequest>, MessageArm<pr::UpdateInterestRequest>,
                 MessageArm<pr::EntityStateUpdateRequest>, MessageArm<pr::AvailableActionsRequest>,
                 MessageArm<pr::ActionRequest>, MessageArm<pr::CancelActionRequest>, MessageArm<pr::MoveIntent>,
                 MessageArm<pr::MovementSnapshot>, MessageArm<pr::ChatRequest>>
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

asio::awaitable<Replies> no_replies() { co_return Replies{}; }

}  // namespace

// Not a coroutine itself: the arm's task is handed back as it is, one
// coroutine frame per message rather than two. The arm reads the request's
// id from the envelope, which the caller keeps until the task has ended.
asio::awaitable<Replies> handle_client_message(MessageContext& context, pr::ClientEnvelope&& envelope) {
  return std::visit(
      [&](auto& request) -> asio::awaitable<Replies> {
        using Request = std::decay_t<decltype(request)>;
        const MessageArm<Request> arm = std::get<MessageArm<Request>>(arms);
        if (arm == nullptr) return no_replies();
        return arm(context, envelope.request_id, std::move(request));
      },
      envelope.message.value);
}

asio::awaitable<Replies> handle_server_status(MessageContext& context, const std::optional<std::string>& request_id,
                                              pr::ServerStatusRequest) {
  Replies replies;
  replies.push_back(context.state.stamp_server_message(
      request_id, pr::ServerMessage{pr::ServerStatusPayload{true, std::string(server_version)}}));
  co_return replies;
}

}  // namespace orvel::net
