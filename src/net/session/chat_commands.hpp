// The admin commands a player types in chat ("/time 12", "/weather show",
// ...): checked against the admin set, run, and answered with chat lines from
// "Server" to the sender alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/session/replies.hpp"
#include "net/state/server_state.hpp"
#include "protocol/coords.hpp"
#include "protocol/server_messages.hpp"

namespace orvel::net {

// The replies to one command line, stamped with the chat request's id, in the
// order they are to be queued to the sender. `text` is the cleaned chat text,
// '/' first. Broadcasts the command causes (world time, weather, structure
// changes) are queued during the call, ahead of these replies. Never fails:
// every failure is a reply line.
boost::asio::awaitable<Replies> handle_chat_command(
    const ServerState& state, std::string sender, std::optional<std::string> request_id,
    std::optional<protocol::TargetRef> target, std::string text);

}  // namespace orvel::net
