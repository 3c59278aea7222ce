// What every message handler shares: the server's version, what a handler
// knows of the connection it serves, the replies it returns, and the shapes
// of one message type's arm and of the whole handler. The dispatch table
// (net/dispatch.hpp) and the handlers under handlers/ both build on these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/connection_limits.hpp"
#include "net/server_state.hpp"
#include "protocol/client_messages.hpp"
#include "protocol/server_messages.hpp"

namespace orvel::net {

// The version `server_status` reports and `hello` requires.
inline constexpr std::string_view server_version = "bcbbe02";
// The one other client version `hello` accepts: clients built from a
// development tree.
inline constexpr std::string_view development_version = "devel";

// What a handler knows of the connection it serves.
struct MessageContext {
  ServerState& state;
  std::uint64_t connection_id;
  // The connection's player name, "player-<id>" until a hello replaces it;
  // every message acts as this character.
  std::string& player_name;
  // Output a connection may have queued and unsent; a message whose echo
  // would be larger could never reach anyone whole and is refused.
  std::uint64_t max_unsent_bytes = ConnectionLimits{}.max_unsent_bytes;
};

// Replies already stamped, with the request's id or null.
using Replies = std::vector<protocol::ServerEnvelope>;

// The handler of one message type: the request's id (to stamp the replies
// with) and its typed payload, moved in: a free value in it is handed on,
// never copied. dispatch.cpp holds the table of them.
template <class Request>
using MessageArm = boost::asio::awaitable<Replies> (*)(MessageContext& context,
                                                       const std::optional<std::string>& request_id,
                                                       Request request);

// The shape of the session's message handler (tests put their own in).
using MessageHandler = std::function<boost::asio::awaitable<Replies>(MessageContext&, protocol::ClientEnvelope)>;

}  // namespace orvel::net
