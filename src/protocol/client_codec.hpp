// Field tables of the client requests, the records they embed and the
// client message.
#pragma once

#include <type_traits>

#include "protocol/client_messages.hpp"
#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"

namespace orvel::protocol {

// A request with no fields: the table holds only its name.
constexpr auto describe(std::type_identity<ServerStatusRequest>) {
  return record<ServerStatusRequest>("ServerStatusRequest");
}

constexpr auto describe(std::type_identity<HelloRequest>) {
  using T = HelloRequest;
  // Only player_name may be missing. A HelloRequest without client_version is refused.
  return record<T>("HelloRequest", field("client_version", &T::client_version),
                   field("player_name", &T::player_name, defaulted));
}

constexpr auto describe(std::type_identity<LoadWorldRequest>) {
  using T = LoadWorldRequest;
  // All three fields are required.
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
  // A null state is accepted as a value. Only a missing "state" key fails.
  return record<T>("EntityStateUpdateRequest", field("world_id", &T::world_id), field("entity_id", &T::entity_id),
                   field("state", &T::state));
}

constexpr auto describe(std::type_identity<AvailableActionsRequest>) {
  using T = AvailableActionsRequest;
  return record<T>("AvailableActionsRequest", field("target", &T::target));
}

constexpr auto describe(std::type_identity<ActionRequest>) {
  using T = ActionRequest;
  // params may be missing. action_id and target may not.
  return record<T>("ActionRequest", field("action_id", &T::action_id), field("target", &T::target),
                   field("params", &T::params, defaulted));
}

constexpr auto describe(std::type_identity<CancelActionRequest>) {
  using T = CancelActionRequest;
  return record<T>("CancelActionRequest", field("action_instance_id", &T::action_instance_id));
}

constexpr auto describe(std::type_identity<MoveInput>) {
  using T = MoveInput;
  // All four inputs are required.
  return record<T>("MoveInput", field("forward", &T::forward), field("strafe", &T::strafe), field("jump", &T::jump),
                   field("climbing", &T::climbing));
}

constexpr auto describe(std::type_identity<MoveIntent>) {
  using T = MoveIntent;
  // input is read through the MoveInput table above.
  return record<T>("MoveIntent", field("sequence", &T::sequence), field("input", &T::input),
                   field("view_yaw", &T::view_yaw));
}

constexpr auto describe(std::type_identity<CharacterStatValueDto>) {
  using T = CharacterStatValueDto;
  // Both values are required.
  return record<T>("CharacterStatValueDto", field("current", &T::current), field("maximum", &T::maximum));
}

constexpr auto describe(std::type_identity<CharacterStatsDto>) {
  using T = CharacterStatsDto;
  // Both stats are defaulted, so an empty object gives the default stats.
  return record<T>("CharacterStatsDto", field("hp", &T::hp, defaulted), field("stamina", &T::stamina, defaulted));
}

// The chunk may be left off an array that goes on to the required fields
// after it, so no array shorter than six elements is read.
constexpr auto describe(std::type_identity<MovementSnapshot>) {
  using T = MovementSnapshot;
  // Counting positions, the required animation is the sixth element: sequence, position, chunk,
  // rotation_y, velocity, animation. A five-element array therefore can't be read.
  return record<T>("MovementSnapshot", field("sequence", &T::sequence), field("position", &T::position),
                   field("chunk", &T::chunk, defaulted), field("rotation_y", &T::rotation_y),
                   field("velocity", &T::velocity), field("animation", &T::animation),
                   field("active_item_id", &T::active_item_id, defaulted), field("stats", &T::stats, defaulted));
}

constexpr auto describe(std::type_identity<ChatRequest>) {
  using T = ChatRequest;
  // Only text is required. target and channel may be missing.
  return record<T>("ChatRequest", field("text", &T::text), field("target", &T::target, defaulted),
                   field("channel", &T::channel, defaulted));
}

// The tags come from the list of requests (client_messages.hpp).
constexpr auto describe(std::type_identity<ClientMessage>) {
  // The tag is read from the "type" key and the request from "payload".
  return message<ClientMessage>("ClientMessage", "type", "payload",
                                &ClientMessage::value ORVEL_PROTOCOL_TAGS(ORVEL_PROTOCOL_CLIENT_REQUESTS));
}

}  // namespace orvel::protocol
