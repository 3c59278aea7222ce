// The arms that carry what clients report about themselves and say to each
// other: move_intent (ignored), movement_snapshot (stored, written through
// now and then, answered with the players in view), entity_state_update
// (relayed as a world change) and chat (cleaned and broadcast, or run as a
// command).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/session/message_handler.hpp"
#include "protocol/client_messages.hpp"

namespace orvel::net {

// A reported height below this is written through at once: a falling
// character is caught by the shard's fall correction without delay.
inline constexpr float immediate_persist_below = -20.0f;
// Otherwise a character's movement is written through at most this often.
inline constexpr std::chrono::seconds persist_interval{2};
// Chat lines keep at most this many characters.
inline constexpr std::size_t max_chat_characters = 240;

// Trimmed of white space, then only the tab and the characters from U+0020
// up are kept, except DEL and the C1 controls; at most 240 characters.
std::string sanitize_chat_text(std::string_view text);
// "global" for exactly that word (white space around it allowed), otherwise
// "local".
std::string_view normalize_chat_channel(std::string_view channel);

boost::asio::awaitable<Replies> handle_move_intent(MessageContext& context,
                                                   const std::optional<std::string>& request_id,
                                                   protocol::MoveIntent request);
boost::asio::awaitable<Replies> handle_movement_snapshot(MessageContext& context,
                                                         const std::optional<std::string>& request_id,
                                                         protocol::MovementSnapshot request);
boost::asio::awaitable<Replies> handle_entity_state_update(MessageContext& context,
                                                           const std::optional<std::string>& request_id,
                                                           protocol::EntityStateUpdateRequest request);
boost::asio::awaitable<Replies> handle_chat(MessageContext& context, const std::optional<std::string>& request_id,
                                            protocol::ChatRequest request);

}  // namespace orvel::net
