// The entity records kept by the world and stored one per row: trees, item
// piles, characters, and the stacks, stats and skills they carry.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "protocol/coords.hpp"
#include "protocol/json_error.hpp"

namespace orvel::protocol {

struct TreeInstance {
  std::string tree_id;
  std::string species;
  GridCoord tile;
  std::array<float, 2> jitter{0.0f, 0.0f};
  float yaw = 0.0f;
  float scale = 0.0f;
  float tilt_angle = 0.0f;
  float tilt_direction = 0.0f;
  std::string state = "standing";
  float fall_yaw = 0.0f;
  friend bool operator==(const TreeInstance&, const TreeInstance&) = default;
};

struct ItemStack {
  std::string item_id;
  std::uint32_t quantity = 0;
  friend bool operator==(const ItemStack&, const ItemStack&) = default;
};

struct ItemPile {
  std::string item_pile_id;
  std::vector<ItemStack> items;
  std::array<float, 3> position{0.0f, 0.0f, 0.0f};
  float rotation_y = 0.0f;
  friend bool operator==(const ItemPile&, const ItemPile&) = default;
};

struct CharacterStatValue {
  float current = 100.0f;
  float maximum = 100.0f;
  friend bool operator==(const CharacterStatValue&, const CharacterStatValue&) = default;
};

struct CharacterStats {
  CharacterStatValue hp;
  CharacterStatValue stamina;
  friend bool operator==(const CharacterStats&, const CharacterStats&) = default;
};

struct CharacterSkill {
  float xp = 0.0f;
  friend bool operator==(const CharacterSkill&, const CharacterSkill&) = default;
};

struct CharacterState {
  std::string character_id;
  std::array<float, 3> position{0.0f, 0.0f, 0.0f};
  CharacterStats stats;
  std::map<std::string, CharacterSkill> skills;
  std::vector<ItemStack> inventory;
  friend bool operator==(const CharacterState&, const CharacterState&) = default;
};

// The chunk list columns.
std::string encode_corner_heights(std::span<const std::int32_t> heights);
std::expected<std::vector<std::int32_t>, JsonError> decode_corner_heights(std::string_view text);
std::string encode_tile_materials(std::span<const std::string> materials);
std::expected<std::vector<std::string>, JsonError> decode_tile_materials(std::string_view text);

// The first float field that is not finite ("position[1]", "stats.hp.current",
// "skills.mining.xp"), or none. Such a record is written with null and can't be
// read back, so the store refuses to write it.
std::optional<std::string> non_finite_field(const TreeInstance& record);
std::optional<std::string> non_finite_field(const ItemPile& record);
std::optional<std::string> non_finite_field(const CharacterState& record);

}  // namespace orvel::protocol
