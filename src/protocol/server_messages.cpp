// Refusal constructors and the writer of server frames.
#include "protocol/server_messages.hpp"

#include <array>
#include <utility>

namespace orvel::protocol {

ResponsePayload ResponsePayload::failure(std::string_view code, std::string_view message) {
  return ResponsePayload{false, ErrorDto{std::string(code), std::string(message)}};
}

ResponsePayload ResponsePayload::failure_with_message(std::string_view code, std::string message) {
  return ResponsePayload{false, ErrorDto{std::string(code), std::move(message)}};
}

namespace {
constexpr std::array<std::string_view, 16> server_message_tags = {
    "server_status",    "response",         "world_snapshot", "terrain_chunks_snapshot",
    "available_actions", "action_started",  "action_progress", "action_completed",
    "action_cancelled", "action_failed",    "world_delta",    "player_snapshots",
    "chat_message",     "player_speed",     "world_time",     "world_weather",
};
static_assert(server_message_tags.size() == std::variant_size_v<decltype(ServerMessage::value)>);
}  // namespace

std::string_view ServerMessage::type_name() const noexcept { return server_message_tags[value.index()]; }

}  // namespace orvel::protocol
