// The dispatch of client messages: one decoded client frame in, the replies for that
// connection out, in the order they are to be sent. The session awaits it
// before reading the next frame, so one connection's messages are handled
// one at a time, in arrival order.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/session/message_handler.hpp"
#include "protocol/client_messages.hpp"

namespace orvel::net {

// Dispatches on the message's type through the table. Never fails: every
// failure becomes a reply or a log line. The request is moved out of the
// envelope; the rest of it must stay until the returned task has ended.
HandlerResult handle_client_message(MessageContext& context, protocol::ClientEnvelope&& envelope);

// `server_status`: {online: true, version: server_version}.
Replies handle_server_status(MessageContext& context, const std::optional<std::string>& request_id,
                             protocol::ServerStatusRequest request);

}  // namespace orvel::net
