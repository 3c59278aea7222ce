// Field tables of the client requests and the frame reader built on them.
#include "protocol/client_messages.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"

namespace orvel::protocol {

constexpr auto describe(std::type_identity<ServerStatusRequest>) {
  return record<ServerStatusRequest>("ServerStatusRequest");
}

constexpr auto describe(std::type_identity<HelloRequest>) {
  using T = HelloRequest;
  return record<T>("HelloRequest", field("client_version", &T::client_version),
                   field("player_name", &T::player_name, defaulted));
}

constexpr auto describe(std::type_identity<LoadWorldRequest>) {
  using T = LoadWorldRequest;
  return record<T>("LoadWorldRequest", field("character_id", &T::character_id),
                   field("center_chunk", &T::center_chunk), field("radius", &T::radius));
}

constexpr auto describe(std::type_identity<LoadChunksRequest>) {
  using T = LoadChunksRequest;
  return record<T>("LoadChunksRequest", field("world_id", &T::world_id), field("chunks", &T::chunks));
}

constexpr auto describe(std::type_identity<UpdateInterestRequest>) {
  using T = UpdateInterestRequest;
  return record<T>("UpdateInterestRequest", field("world_id", &T::world_id), field("center_chunk", &T::center_chunk),
                   field("radius", &T::radius));
}

// The state is required even though null is a state: only a missing key is refused.
constexpr auto describe(std::type_identity<EntityStateUpdateRequest>) {
  using T = EntityStateUpdateRequest;
  return record<T>("EntityStateUpdateRequest", field("world_id", &T::world_id), field("entity_id", &T::entity_id),
                   field("state", &T::state));
}

constexpr auto describe(std::type_identity<AvailableActionsRequest>) {
  using T = AvailableActionsRequest;
  return record<T>("AvailableActionsRequest", field("target", &T::target));
}

constexpr auto describe(std::type_identity<ActionRequest>) {
  using T = ActionRequest;
  return record<T>("ActionRequest", field("action_id", &T::action_id), field("target", &T::target),
                   field("params", &T::params, defaulted));
}

constexpr auto describe(std::type_identity<CancelActionRequest>) {
  using T = CancelActionRequest;
  return record<T>("CancelActionRequest", field("action_instance_id", &T::action_instance_id));
}

constexpr auto describe(std::type_identity<MoveInput>) {
  using T = MoveInput;
  return record<T>("MoveInput", field("forward", &T::forward), field("strafe", &T::strafe), field("jump", &T::jump),
                   field("climbing", &T::climbing));
}

constexpr auto describe(std::type_identity<MoveIntent>) {
  using T = MoveIntent;
  return record<T>("MoveIntent", field("sequence", &T::sequence), field("input", &T::input),
                   field("view_yaw", &T::view_yaw));
}

constexpr auto describe(std::type_identity<CharacterStatValueDto>) {
  using T = CharacterStatValueDto;
  return record<T>("CharacterStatValueDto", field("current", &T::current), field("maximum", &T::maximum));
}

constexpr auto describe(std::type_identity<CharacterStatsDto>) {
  using T = CharacterStatsDto;
  return record<T>("CharacterStatsDto", field("hp", &T::hp, defaulted), field("stamina", &T::stamina, defaulted));
}

// The chunk may be left off an array that goes on to the required fields
// after it, so no array shorter than six elements is read.
constexpr auto describe(std::type_identity<MovementSnapshot>) {
  using T = MovementSnapshot;
  return record<T>("MovementSnapshot", field("sequence", &T::sequence), field("position", &T::position),
                   field("chunk", &T::chunk, defaulted), field("rotation_y", &T::rotation_y),
                   field("velocity", &T::velocity), field("animation", &T::animation),
                   field("active_item_id", &T::active_item_id, defaulted), field("stats", &T::stats, defaulted));
}

constexpr auto describe(std::type_identity<ChatRequest>) {
  using T = ChatRequest;
  return record<T>("ChatRequest", field("text", &T::text), field("target", &T::target, defaulted),
                   field("channel", &T::channel, defaulted));
}

constexpr auto describe(std::type_identity<ClientMessage>) {
  return message<ClientMessage>("ClientMessage", "type", "payload", &ClientMessage::value, "server_status", "hello",
                                "load_world", "load_chunks", "update_interest", "entity_state_update",
                                "available_actions", "request_action", "cancel_action", "move_intent",
                                "movement_snapshot", "chat");
}

std::string_view ClientMessage::type_name() const noexcept {
  return codec_detail::decl_of<ClientMessage>.tags[value.index()];
}

std::expected<ClientEnvelope, JsonError> parse_client_envelope(std::string_view text) {
  // Only the first three "type" or "payload" members can matter: a third one
  // is refused as repeated, so no frame makes the reader keep more.
  static constexpr std::array<std::string_view, 2> message_keys{"type", "payload"};
  ClientEnvelope envelope;
  auto scan = scan_object(text, "struct ClientEnvelope", KeepRule{message_keys, 3},
                          in_place("request_id", envelope.request_id));
  if (!scan) return std::unexpected(std::move(scan.error()));
  auto message = decode_message<ClientMessage>(*scan);
  if (!message) return std::unexpected(std::move(message.error()));
  if (auto end = scan->finish(); !end) return std::unexpected(std::move(end.error()));
  envelope.message = std::move(*message);
  return envelope;
}

std::string client_envelope_text(const ClientEnvelope& envelope) {
  std::string out = "{";
  if (envelope.request_id) {
    out.append(R"("request_id":)");
    write_string(out, *envelope.request_id);
    out.push_back(',');
  }
  encode_message_members(out, envelope.message);
  out.push_back('}');
  return out;
}

std::optional<std::string> non_finite_field(const ClientMessage& message) {
  return std::visit([](const auto& request) { return find_non_finite(request); }, message.value);
}

}  // namespace orvel::protocol
