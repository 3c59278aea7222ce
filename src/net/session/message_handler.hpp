// The shapes the handlers share: the version `hello` checks, one message
// type's arm and the whole handler. What a handler works with (its context
// and replies) is in net/session/replies.hpp. The dispatch table (net/session/dispatch.hpp)
// and the handlers under handlers/ both build on these.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "net/session/replies.hpp"
#include "protocol/client_messages.hpp"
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
// The same for a message answered without waiting for anything: its replies
// come back at once, without a coroutine.
template <class Request>
using ReadyArm = Replies (*)(MessageContext& context, const std::optional<std::string>& request_id, Request request);

// What a handler gives back: the replies, or the task that yields them.
using HandlerResult = std::variant<Replies, boost::asio::awaitable<Replies>>;

// The shape of the session's message handler (tests put their own in). The
// session keeps the envelope until the handler's task has ended, so a
// handler may hand on references into it instead of moving it into a
// coroutine frame of its own.
using MessageHandler = std::function<HandlerResult(MessageContext&, protocol::ClientEnvelope&&)>;

}  // namespace orvel::net
