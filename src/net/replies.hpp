// What every message handler works with: the connection it serves and the
// replies it returns, with the replies they all make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/connection_limits.hpp"
#include "net/server_state.hpp"
#include "protocol/server_messages.hpp"

namespace orvel::net {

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

// The replies shared by every arm: one message stamped with the request's id;
// {ok: true}; a refusal with its code and message.
Replies single_reply(const ServerState& state, const std::optional<std::string>& request_id,
                     protocol::ServerMessage message);
Replies ok_response(const ServerState& state, const std::optional<std::string>& request_id);
// One chat line from "Server" on "local": how the chat's commands answer.
Replies server_chat_reply(const ServerState& state, const std::optional<std::string>& request_id, std::string text);
Replies failure_response(const ServerState& state, const std::optional<std::string>& request_id, std::string_view code,
                         std::string message);

}  // namespace orvel::net
