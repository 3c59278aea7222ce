// Records that server messages embed: the world snapshot and its terrain
// facts, terrain chunk lists, the client's views of item and recipe
// definitions, offered actions and player movement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "protocol/entities.hpp"
#include "protocol/json_text.hpp"
#include "protocol/terrain_chunk_dto.hpp"

namespace orvel::protocol {

// The world's dimensions. Names ending in "_y" count along the z axis.
struct TerrainInfo {
  std::uint32_t version = 1;  // the only terrain layout clients know
  std::int32_t seed = 0;
  std::uint32_t tiles_x = 0;
  std::uint32_t tiles_y = 0;
  std::uint32_t chunk_tiles_per_side = 0;
  std::uint32_t chunks_x = 0;
  std::uint32_t chunks_y = 0;
  float tile_size = 0.0f;
  float height_step = 0.0f;
  float water_level = 0.0f;
  friend bool operator==(const TerrainInfo&, const TerrainInfo&) = default;
};

struct ItemDefinitionDto {
  std::string item_id;
  std::string display_name;
  std::string description;
  std::uint32_t max_stack = 0;
  float weight_kg = 0.0f;
  bool equippable = false;
  std::optional<std::string> equip_scene_path;
  friend bool operator==(const ItemDefinitionDto&, const ItemDefinitionDto&) = default;
};

struct RecipeDefinitionDto {
  std::string recipe_id;
  std::string display_name;
  std::string description;
  std::optional<std::string> required_tool;
  std::vector<ItemStack> inputs;
  std::vector<ItemStack> outputs;
  float duration_seconds = 0.0f;
  friend bool operator==(const RecipeDefinitionDto&, const RecipeDefinitionDto&) = default;
};

// The world as loaded for one player. The entity lists hold the records
// already turned into free values by the simulation. The caves document is
// null until the builder cuts it down to the player's chunks, and travels as
// the text the simulation wrote.
struct WorldSnapshot {
  std::string world_id;
  TerrainInfo terrain;
  std::vector<ItemDefinitionDto> item_definitions;
  std::vector<RecipeDefinitionDto> recipe_definitions;
  std::vector<nlohmann::json> chunks;  // chunks travel in their own messages, so this stays empty
  nlohmann::json structures = nlohmann::json::object();
  JsonText caves;
  std::vector<nlohmann::json> trees;
  std::vector<nlohmann::json> item_piles;
  std::vector<nlohmann::json> players;
  friend bool operator==(const WorldSnapshot&, const WorldSnapshot&) = default;
};

struct TerrainChunksSnapshot {
  std::string world_id;
  std::vector<TerrainChunkDto> chunks;
  friend bool operator==(const TerrainChunksSnapshot&, const TerrainChunksSnapshot&) = default;
};

// One action a target offers, and why it can't be requested when it can't.
struct AvailableActionDto {
  std::string id;
  std::string display_name;
  std::string toolbar_label;
  float duration_seconds = 0.0f;
  float stamina_cost = 0.0f;
  float minimum_stamina_to_start = 0.0f;
  std::optional<std::string> required_tool;
  std::vector<ItemStack> inputs;
  std::vector<ItemStack> outputs;
  bool enabled = false;
  std::string unavailable_reason;  // empty when enabled
  friend bool operator==(const AvailableActionDto&, const AvailableActionDto&) = default;
};

struct PlayerSnapshot {
  std::string character_id;
  Vec3Dto position;
  float rotation_y = 0.0f;
  Vec3Dto velocity;
  std::string animation;
  std::optional<std::string> active_item_id;
  friend bool operator==(const PlayerSnapshot&, const PlayerSnapshot&) = default;
};

}  // namespace orvel::protocol
