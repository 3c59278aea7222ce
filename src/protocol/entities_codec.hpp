// Field tables of the stored entity records. Their stored rows and the
// messages that embed them share these keys; defaults fill what older rows
// leave out.
#pragma once

#include <type_traits>

#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"
#include "protocol/entities.hpp"

namespace orvel::protocol {

constexpr auto describe(std::type_identity<TreeInstance>) {
  using T = TreeInstance;
  // Only state and fall_yaw are marked defaulted. The struct's initializers give those two
  // "standing" and 0.0f.
  return record<T>("TreeInstance", field("tree_id", &T::tree_id), field("species", &T::species),
                   field("tile", &T::tile), field("jitter", &T::jitter), field("yaw", &T::yaw),
                   field("scale", &T::scale), field("tilt_angle", &T::tilt_angle),
                   field("tilt_direction", &T::tilt_direction), field("state", &T::state, defaulted),
                   field("fall_yaw", &T::fall_yaw, defaulted));
}

constexpr auto describe(std::type_identity<ItemStack>) {
  // Neither field is marked defaulted, and quantity is an unsigned 32-bit count.
  return record<ItemStack>("ItemStack", field("item_id", &ItemStack::item_id),
                           field("quantity", &ItemStack::quantity));
}

constexpr auto describe(std::type_identity<ItemPile>) {
  using T = ItemPile;
  // None of these fields is marked defaulted. position is a fixed array of three floats.
  return record<T>("ItemPile", field("item_pile_id", &T::item_pile_id), field("items", &T::items),
                   field("position", &T::position), field("rotation_y", &T::rotation_y));
}

constexpr auto describe(std::type_identity<CharacterStatValue>) {
  using T = CharacterStatValue;
  // Both fields are needed here. It is CharacterStats that lets a whole stat be left off.
  return record<T>("CharacterStatValue", field("current", &T::current), field("maximum", &T::maximum));
}

constexpr auto describe(std::type_identity<CharacterStats>) {
  using T = CharacterStats;
  // A default stat value is 100.0f for both current and maximum.
  return record<T>("CharacterStats", field("hp", &T::hp, defaulted), field("stamina", &T::stamina, defaulted));
}

constexpr auto describe(std::type_identity<CharacterSkill>) {
  // A default skill has an xp of 0.0f.
  return record<CharacterSkill>("CharacterSkill", field("xp", &CharacterSkill::xp, defaulted));
}

constexpr auto describe(std::type_identity<CharacterState>) {
  using T = CharacterState;
  // Only character_id lacks defaulted. Every other field falls back to the struct's initial value,
  // or to an empty map or vector.
  return record<T>("CharacterState", field("character_id", &T::character_id),
                   field("position", &T::position, defaulted), field("stats", &T::stats, defaulted),
                   field("skills", &T::skills, defaulted), field("inventory", &T::inventory, defaulted));
}

}  // namespace orvel::protocol
