// The dispatch table: one row per client message type, in the protocol's
// order (the list of requests, client_messages.hpp). A row is typed by its
// request, so a handler can only be put on the row of the payload it reads;
// a request without its row does not compile.
#include "net/session/dispatch.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "net/session/handlers/actions.hpp"
#include "net/session/handlers/movement_chat.hpp"
#include "net/session/handlers/session_world.hpp"
#include "protocol/record_lists.hpp"

namespace orvel::net {

namespace asio = boost::asio;
namespace pr = protocol;

namespace {

// One row: the arm that awaits, or the one that answers at once. A row has
// no empty state: the table can't leave a request without its arm.
template <class Request>
struct Row {
  Row(MessageArm<Request> awaited) noexcept : arm(awaited) {}  // NOLINT(google-explicit-constructor)
  Row(ReadyArm<Request> ready) noexcept : arm(ready) {}        // NOLINT(google-explicit-constructor)
  std::variant<MessageArm<Request>, ReadyArm<Request>> arm;
};

// A row for each request of the protocol's list, in its order.
template <class Requests>
struct RowsOver;
template <class... Request>
struct RowsOver<pr::RecordList<Request...>> {
  using type = std::tuple<Row<Request>...>;
};

const RowsOver<pr::ClientRequests>::type arms{
    handle_server_status,        // server_status
    handle_hello,                // hello
    handle_load_world,           // load_world
    handle_load_chunks,          // load_chunks
    handle_update_interest,      // update_interest
    handle_entity_state_update,  // entity_state_update
    handle_available_actions,    // available_actions
    handle_request_action,       // request_action
    handle_cancel_action,        // cancel_action
    handle_move_intent,          // move_intent
    handle_movement_snapshot,    // movement_snapshot
    handle_chat,                 // chat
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
        if (const auto* ready = std::get_if<ReadyArm<Request>>(&row.arm)) {
          return (*ready)(context, envelope.request_id, std::move(request));
        }
        return std::get<MessageArm<Request>>(row.arm)(context, envelope.request_id, std::move(request));
      },
      envelope.message.value);
}

Replies handle_server_status(MessageContext& context, const std::optional<std::string>& request_id,
                             pr::ServerStatusRequest) {
  return single_reply(context.state, request_id,
                      pr::ServerMessage{pr::ServerStatusPayload{true, std::string(server_version)}});
}

}  // namespace orvel::net
