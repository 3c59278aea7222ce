// Field tables of everything the server writes: the payload records, the
// records they embed, the world changes and the message tags.
#pragma once

#include <type_traits>

#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"
#include "protocol/entities_codec.hpp"
#include "protocol/server_messages.hpp"

namespace orvel::protocol {

// ---- records embedded in messages

constexpr auto describe(std::type_identity<TerrainInfo>) {
  using T = TerrainInfo;
  // Each record table pairs a key with a member pointer. Every type a listed table holds must
  // itself be on the protocol's list (registered_records.hpp), or that header's static_assert
  // fails to compile. TerrainInfo is in the embedded family.
  return record<T>("TerrainInfo", field("version", &T::version), field("seed", &T::seed),
                   field("tiles_x", &T::tiles_x), field("tiles_y", &T::tiles_y),
                   field("chunk_tiles_per_side", &T::chunk_tiles_per_side), field("chunks_x", &T::chunks_x),
                   field("chunks_y", &T::chunks_y), field("tile_size", &T::tile_size),
                   field("height_step", &T::height_step), field("water_level", &T::water_level));
}

constexpr auto describe(std::type_identity<ItemDefinitionDto>) {
  using T = ItemDefinitionDto;
  return record<T>("ItemDefinitionDto", field("item_id", &T::item_id), field("display_name", &T::display_name),
                   field("description", &T::description), field("max_stack", &T::max_stack),
                   field("weight_kg", &T::weight_kg), field("equippable", &T::equippable),
                   field("equip_scene_path", &T::equip_scene_path));
}

constexpr auto describe(std::type_identity<RecipeDefinitionDto>) {
  using T = RecipeDefinitionDto;
  // inputs and outputs are vectors of ItemStack, whose table belongs to the entity family. Giving
  // a field a new record type means listing that type in one of the families too.
  return record<T>("RecipeDefinitionDto", field("recipe_id", &T::recipe_id), field("display_name", &T::display_name),
                   field("description", &T::description), field("required_tool", &T::required_tool),
                   field("inputs", &T::inputs), field("outputs", &T::outputs),
                   field("duration_seconds", &T::duration_seconds));
}

constexpr auto describe(std::type_identity<WorldSnapshot>) {
  using T = WorldSnapshot;
  // Most entity lists here, and structures, are nlohmann::json values, and caves is JsonText. So
  // this table passes documents the simulation already built, not records with tables of their
  // own.
  return record<T>("WorldSnapshot", field("world_id", &T::world_id), field("terrain", &T::terrain),
                   field("item_definitions", &T::item_definitions),
                   field("recipe_definitions", &T::recipe_definitions), field("chunks", &T::chunks),
                   field("structures", &T::structures), field("caves", &T::caves), field("trees", &T::trees),
                   field("item_piles", &T::item_piles), field("players", &T::players));
}

constexpr auto describe(std::type_identity<TerrainChunkDto>) {
  using T = TerrainChunkDto;
  // coord is a coordinate record, and structures reuses whatever table its own type has. A change
  // to either one changes every chunk written here and in TerrainChunksSnapshot.
  return record<T>("TerrainChunkDto", field("coord", &T::coord), field("size", &T::size),
                   field("corner_heights", &T::corner_heights), field("tile_materials", &T::tile_materials),
                   field("structures", &T::structures));
}

constexpr auto describe(std::type_identity<TerrainChunksSnapshot>) {
  using T = TerrainChunksSnapshot;
  // TerrainChunksSnapshot is listed among the server's replies, so its table sits beside the
  // message tags as well as with the embedded records.
  return record<T>("TerrainChunksSnapshot", field("world_id", &T::world_id), field("chunks", &T::chunks));
}

constexpr auto describe(std::type_identity<AvailableActionDto>) {
  using T = AvailableActionDto;
  // AvailableActionDto keeps required_tool optional, like RecipeDefinitionDto's, while
  // unavailable_reason stays a plain string.
  return record<T>("AvailableActionDto", field("id", &T::id), field("display_name", &T::display_name),
                   field("toolbar_label", &T::toolbar_label), field("duration_seconds", &T::duration_seconds),
                   field("stamina_cost", &T::stamina_cost),
                   field("minimum_stamina_to_start", &T::minimum_stamina_to_start),
                   field("required_tool", &T::required_tool), field("inputs", &T::inputs),
                   field("outputs", &T::outputs), field("enabled", &T::enabled),
                   field("unavailable_reason", &T::unavailable_reason));
}

constexpr auto describe(std::type_identity<SkillSummary>) {
  using T = SkillSummary;
  return record<T>("SkillSummary", field("skill_id", &T::skill_id), field("display_name", &T::display_name),
                   field("xp", &T::xp), field("level", &T::level));
}

constexpr auto describe(std::type_identity<PlayerSnapshot>) {
  using T = PlayerSnapshot;
  // position and velocity both use Vec3Dto's table from the coordinate family. active_item_id is
  // optional.
  return record<T>("PlayerSnapshot", field("character_id", &T::character_id), field("position", &T::position),
                   field("rotation_y", &T::rotation_y), field("velocity", &T::velocity),
                   field("animation", &T::animation), field("active_item_id", &T::active_item_id));
}

// ---- world changes

// Beside the kinds themselves, where a lookup of their tables finds them.
namespace world_delta {

constexpr auto describe(std::type_identity<WorldDelta::TerrainCornerHeightChanged>) {
  using T = WorldDelta::TerrainCornerHeightChanged;
  // The record names of the world changes keep the "WorldDelta::" prefix, matching how the
  // families in registered_records.hpp name these types.
  return record<T>("WorldDelta::TerrainCornerHeightChanged", field("chunk", &T::chunk), field("corner", &T::corner),
                   field("height", &T::height));
}

constexpr auto describe(std::type_identity<WorldDelta::TileMaterialChanged>) {
  using T = WorldDelta::TileMaterialChanged;
  return record<T>("WorldDelta::TileMaterialChanged", field("chunk", &T::chunk), field("tile", &T::tile),
                   field("material", &T::material));
}

constexpr auto describe(std::type_identity<WorldDelta::StructurePlaced>) {
  using T = WorldDelta::StructurePlaced;
  // StructurePlaced holds one nested structure value, where StructureRemoved below carries only
  // its id.
  return record<T>("WorldDelta::StructurePlaced", field("structure", &T::structure));
}

constexpr auto describe(std::type_identity<WorldDelta::StructurePartUpdated>) {
  using T = WorldDelta::StructurePartUpdated;
  return record<T>("WorldDelta::StructurePartUpdated", field("structure_id", &T::structure_id),
                   field("part_id", &T::part_id), field("design_id", &T::design_id),
                   field("build_progress", &T::build_progress), field("build_required", &T::build_required));
}

constexpr auto describe(std::type_identity<WorldDelta::StructureRemoved>) {
  using T = WorldDelta::StructureRemoved;
  return record<T>("WorldDelta::StructureRemoved", field("structure_id", &T::structure_id));
}

constexpr auto describe(std::type_identity<WorldDelta::StructuresSnapshotChanged>) {
  using T = WorldDelta::StructuresSnapshotChanged;
  // StructuresSnapshotChanged and CavesSnapshotChanged each hold a whole replacement value, not
  // the change to one part.
  return record<T>("WorldDelta::StructuresSnapshotChanged", field("structures", &T::structures));
}

constexpr auto describe(std::type_identity<WorldDelta::CavesSnapshotChanged>) {
  using T = WorldDelta::CavesSnapshotChanged;
  return record<T>("WorldDelta::CavesSnapshotChanged", field("caves", &T::caves));
}

constexpr auto describe(std::type_identity<WorldDelta::InventoryUpdated>) {
  using T = WorldDelta::InventoryUpdated;
  // InventoryUpdated and SkillsUpdated name the character the new list belongs to.
  return record<T>("WorldDelta::InventoryUpdated", field("character_id", &T::character_id),
                   field("items", &T::items));
}

constexpr auto describe(std::type_identity<WorldDelta::SkillsUpdated>) {
  using T = WorldDelta::SkillsUpdated;
  return record<T>("WorldDelta::SkillsUpdated", field("character_id", &T::character_id), field("skills", &T::skills));
}

constexpr auto describe(std::type_identity<WorldDelta::ItemPileSpawned>) {
  using T = WorldDelta::ItemPileSpawned;
  return record<T>("WorldDelta::ItemPileSpawned", field("item_pile", &T::item_pile));
}

constexpr auto describe(std::type_identity<WorldDelta::ItemPileRemoved>) {
  using T = WorldDelta::ItemPileRemoved;
  return record<T>("WorldDelta::ItemPileRemoved", field("item_pile_id", &T::item_pile_id));
}

constexpr auto describe(std::type_identity<WorldDelta::TreeUpdated>) {
  using T = WorldDelta::TreeUpdated;
  return record<T>("WorldDelta::TreeUpdated", field("tree", &T::tree));
}

constexpr auto describe(std::type_identity<WorldDelta::TreeRemoved>) {
  using T = WorldDelta::TreeRemoved;
  return record<T>("WorldDelta::TreeRemoved", field("tree_id", &T::tree_id));
}

constexpr auto describe(std::type_identity<WorldDelta::EntityStateChanged>) {
  using T = WorldDelta::EntityStateChanged;
  // EntityStateChanged carries its own world_id, unlike the other kinds here.
  return record<T>("WorldDelta::EntityStateChanged", field("world_id", &T::world_id),
                   field("entity_id", &T::entity_id), field("state", &T::state));
}

}  // namespace world_delta

constexpr auto describe(std::type_identity<WorldDelta>) {
  using D = WorldDelta;
  // WorldDelta is written under the key "kind", with one hand-written tag per alternative of
  // value. A new kind needs a describe above, a tag here and a place in the terrain or entity
  // change family. Renaming a tag string changes what clients read.
  return tagged<D>("WorldDelta", "kind", &D::value,
                   tag<D::TerrainCornerHeightChanged>("terrain_corner_height_changed"),
                   tag<D::TileMaterialChanged>("tile_material_changed"), tag<D::StructurePlaced>("structure_placed"),
                   tag<D::StructurePartUpdated>("structure_part_updated"),
                   tag<D::StructureRemoved>("structure_removed"),
                   tag<D::StructuresSnapshotChanged>("structures_snapshot_changed"),
                   tag<D::CavesSnapshotChanged>("caves_snapshot_changed"),
                   tag<D::InventoryUpdated>("inventory_updated"), tag<D::SkillsUpdated>("skills_updated"),
                   tag<D::ItemPileSpawned>("item_pile_spawned"), tag<D::ItemPileRemoved>("item_pile_removed"),
                   tag<D::TreeUpdated>("tree_updated"), tag<D::TreeRemoved>("tree_removed"),
                   tag<D::EntityStateChanged>("entity_state_changed"));
}

// ---- payloads

constexpr auto describe(std::type_identity<ServerStatusPayload>) {
  using T = ServerStatusPayload;
  return record<T>("ServerStatusPayload", field("online", &T::online), field("version", &T::version));
}

constexpr auto describe(std::type_identity<ErrorDto>) {
  // This table names ErrorDto directly instead of through an alias, with the same effect. Both
  // fields are plain strings.
  return record<ErrorDto>("ErrorDto", field("code", &ErrorDto::code), field("message", &ErrorDto::message));
}

constexpr auto describe(std::type_identity<ResponsePayload>) {
  using T = ResponsePayload;
  // error is optional here. Success is ok true with no error, and ResponsePayload::failure sets ok
  // false and fills error.
  return record<T>("ResponsePayload", field("ok", &T::ok), field("error", &T::error));
}

constexpr auto describe(std::type_identity<AvailableActionsPayload>) {
  using T = AvailableActionsPayload;
  // target uses TargetRef's table, whose kinds make up the target family.
  return record<T>("AvailableActionsPayload", field("target", &T::target), field("actions", &T::actions));
}

constexpr auto describe(std::type_identity<ActionStartedPayload>) {
  using T = ActionStartedPayload;
  // ActionStartedPayload opens a timed action. The progress, completed, cancelled and failed
  // payloads that follow refer to it by the same action_instance_id.
  return record<T>("ActionStartedPayload", field("action_instance_id", &T::action_instance_id),
                   field("character_id", &T::character_id), field("action_id", &T::action_id),
                   field("target", &T::target), field("duration_seconds", &T::duration_seconds));
}

constexpr auto describe(std::type_identity<ActionProgressPayload>) {
  using T = ActionProgressPayload;
  return record<T>("ActionProgressPayload", field("action_instance_id", &T::action_instance_id),
                   field("progress", &T::progress));
}

constexpr auto describe(std::type_identity<ActionResultDto>) {
  // Each WorldDelta in world_deltas is written through the tagged table above, so it carries its
  // own "kind".
  return record<ActionResultDto>("ActionResultDto", field("world_deltas", &ActionResultDto::world_deltas));
}

constexpr auto describe(std::type_identity<ActionCompletedPayload>) {
  using T = ActionCompletedPayload;
  // result nests ActionResultDto's table inside this payload, not its list of deltas alone.
  return record<T>("ActionCompletedPayload", field("action_instance_id", &T::action_instance_id),
                   field("result", &T::result));
}

constexpr auto describe(std::type_identity<ActionCancelledPayload>) {
  using T = ActionCancelledPayload;
  return record<T>("ActionCancelledPayload", field("action_instance_id", &T::action_instance_id));
}

constexpr auto describe(std::type_identity<ActionFailedPayload>) {
  using T = ActionFailedPayload;
  // In ActionFailedPayload, error is a plain ErrorDto, not optional as in ResponsePayload, so a
  // failed action always writes both code and message.
  return record<T>("ActionFailedPayload", field("action_instance_id", &T::action_instance_id),
                   field("error", &T::error));
}

constexpr auto describe(std::type_identity<WorldDeltaPayload>) {
  // WorldDeltaPayload broadcasts the same tagged WorldDelta values that ActionResultDto carries.
  return record<WorldDeltaPayload>("WorldDeltaPayload", field("deltas", &WorldDeltaPayload::deltas));
}

constexpr auto describe(std::type_identity<PlayerSnapshotsPayload>) {
  using T = PlayerSnapshotsPayload;
  // players and player_ids are independent vectors. Nothing in this table ties their lengths or
  // their order together.
  return record<T>("PlayerSnapshotsPayload", field("self_character_id", &T::self_character_id),
                   field("players", &T::players), field("player_ids", &T::player_ids));
}

constexpr auto describe(std::type_identity<ChatMessagePayload>) {
  using T = ChatMessagePayload;
  return record<T>("ChatMessagePayload", field("character_id", &T::character_id), field("text", &T::text),
                   field("channel", &T::channel));
}

constexpr auto describe(std::type_identity<PlayerSpeedPayload>) {
  using T = PlayerSpeedPayload;
  return record<T>("PlayerSpeedPayload", field("character_id", &T::character_id),
                   field("multiplier", &T::multiplier));
}

constexpr auto describe(std::type_identity<WorldTimePayload>) {
  using T = WorldTimePayload;
  // day is a 64-bit unsigned count, while time_of_day and day_length_seconds are floats.
  return record<T>("WorldTimePayload", field("day", &T::day), field("time_of_day", &T::time_of_day),
                   field("day_length_seconds", &T::day_length_seconds));
}

constexpr auto describe(std::type_identity<WorldWeatherPayload>) {
  using T = WorldWeatherPayload;
  // wind_direction is a std::array of two floats, so it needs a table for fixed-size arrays, not a
  // record.
  return record<T>("WorldWeatherPayload", field("cloudiness", &T::cloudiness),
                   field("wind_direction", &T::wind_direction), field("wind_speed", &T::wind_speed),
                   field("rain_intensity", &T::rain_intensity));
}

// The tags come from the list of messages (server_messages.hpp).
constexpr auto describe(std::type_identity<ServerMessage>) {
  // The tag macro is placed right after &ServerMessage::value with no comma, so each entry it
  // expands to must bring its own leading comma. An X(ActionCancelledPayload, "action_cancelled")
  // entry makes a message holding that payload write "type":"action_cancelled" and then its fields
  // under "payload".
  return message<ServerMessage>("ServerMessage", "type", "payload",
                                &ServerMessage::value ORVEL_PROTOCOL_TAGS(ORVEL_PROTOCOL_SERVER_MESSAGES));
}

}  // namespace orvel::protocol
