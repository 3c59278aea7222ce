// The message handler: one decoded client frame in, the replies for that
// connection out, in the order they are to be sent. The session awaits it
// before reading the next frame, so one connection's messages are handled
// one at a time, in arrival order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/replies.hpp"
#include "net/server_state.hpp"
#include "protocol/client_messages.hpp"
#include "protocol/server_messages.hpp"
#include "support/version.hpp"

namespace orvel::net {

// The one other client version `hello` accepts: clients built from a
// development tree.
inline constexpr std::string_view development_version = "devel";

// The handler of one message type: the request's id (to stamp the replies
// with) and its typed payload, moved in: a free value in it is handed on,
// never copied. dispatch.cpp holds the table of them.
template <class Request>
using MessageArm = boost::asio::awaitable<Replies> (*)(MessageContext& context,
                                                       const std::optional<std::string>& request_id,
                                                       Request request);

// Dispatches on the message's type through the table. Never fails: every
// failure becomes a reply or a log line.
boost::asio::awaitable<Replies> handle_client_message(MessageContext& context, protocol::ClientEnvelope envelope);

// `server_status`: {online: true, version: server_version}.
boost::asio::awaitable<Replies> handle_server_status(MessageContext& context,
                                                     const std::optional<std::string>& request_id,
                                                     protocol::ServerStatusRequest request);

// The shape of the session's message handler (tests put their own in).
using MessageHandler = std::function<boost::asio::awaitable<Replies>(MessageContext&, protocol::ClientEnvelope)>;

}  // namespace orvel::net
