// What every message handler works with: the connection it serves and the
// replies it returns, with the replies they all make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/limits/broadcast_gate.hpp"
#include "net/limits/limits.hpp"
#include "net/limits/line_limits.hpp"
#include "net/outgoing/out_text.hpp"
#include "net/state/server_state.hpp"
#include "net/session/session_holds.hpp"
#include "protocol/server_messages.hpp"

namespace orvel::net {

// What a handler knows of the connection it serves.
struct MessageContext {
  ServerState& state;
  std::uint64_t connection_id;
  // The connection's player name, "player-<id>" until a hello replaces it;
  // every message acts as this character.
  std::string& player_name;
  // What the connection keeps between its messages (its area, its player's
  // entries).
  SessionHolds& holds;
  // Output a connection may have queued and unsent; a message whose echo
  // would be larger could never reach anyone whole and is refused.
  std::uint64_t max_unsent_bytes = ConnectionLimits{}.max_unsent_bytes;
  // Where a chat line or an entity-state echo waits for its turn (the
  // paces of the connection and its address, the server's total) before it
  // is sent to every player; none outside a connection.
  BroadcastGate* gate = nullptr;
  // The log lines its address may have written past the server's limits;
  // none outside a connection.
  LineAllowance* lines = nullptr;
};

// One reply, stamped with the request's id or null. Most replies are their
// envelope alone, written into text when the connection queues them. A
// handler that writes a reply itself from texts it keeps (the movement
// reply) hands that text over too: the envelope then holds the stamp and
// the message's type, and the text is what is sent.
struct Reply : protocol::ServerEnvelope {
  // The envelope is taken by reference to be moved once, not twice: a
  // reply is made for every message.
  Reply(protocol::ServerEnvelope&& envelope) noexcept  // NOLINT(google-explicit-constructor)
      : protocol::ServerEnvelope(std::move(envelope)) {}
  Reply(protocol::ServerEnvelope&& envelope, OutText text) noexcept
      : protocol::ServerEnvelope(std::move(envelope)), written(std::move(text)) {}

  // The text the handler wrote; empty for an envelope to be written.
  OutText written;

  // What the connection queues: the written text (moved out of the reply),
  // or the envelope's.
  OutText take_text();
};

// Replies already stamped, in the order they are to be sent.
using Replies = std::vector<Reply>;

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
