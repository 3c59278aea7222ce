// The entity records kept by the world and stored one per row: trees, item
// piles, characters, and the stacks, stats and skills they carry.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/coords.hpp"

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

}  // namespace orvel::protocol
