// Field tables of the coordinates, the two compass-like enumerations and the
// action target: one JSON form for the protocol, the world and the store.
#pragma once

#include <type_traits>

#include "protocol/codec.hpp"
#include "protocol/coords.hpp"

namespace orvel::protocol {

// The keys are the field names given here. None of these fields is marked defaulted.
constexpr auto describe(std::type_identity<ChunkCoord>) {
  return record<ChunkCoord>("ChunkCoord", field("x", &ChunkCoord::x), field("z", &ChunkCoord::z));
}

constexpr auto describe(std::type_identity<GridCoord>) {
  return record<GridCoord>("GridCoord", field("x", &GridCoord::x), field("z", &GridCoord::z));
}

constexpr auto describe(std::type_identity<Vec3Dto>) {
  return record<Vec3Dto>("Vec3Dto", field("x", &Vec3Dto::x), field("y", &Vec3Dto::y), field("z", &Vec3Dto::z));
}

// Each value is tied to the text that names it in JSON.
constexpr auto describe(std::type_identity<BorderAxis>) {
  return unit_enum<BorderAxis>("BorderAxis", name(BorderAxis::x, "x"), name(BorderAxis::z, "z"));
}

// The order of these names matches the numbers the enumeration gives its sides, 0 to 3.
constexpr auto describe(std::type_identity<CardinalSide>) {
  using S = CardinalSide;
  return unit_enum<S>("CardinalSide", name(S::north, "north"), name(S::east, "east"), name(S::south, "south"),
                      name(S::west, "west"));
}

constexpr auto describe(std::type_identity<TargetRef::Tile>) {
  using T = TargetRef::Tile;
  return record<T>("TargetRef::Tile", field("world_id", &T::world_id), field("chunk", &T::chunk),
                   field("local", &T::local));
}

constexpr auto describe(std::type_identity<TargetRef::Corner>) {
  using T = TargetRef::Corner;
  return record<T>("TargetRef::Corner", field("world_id", &T::world_id), field("chunk", &T::chunk),
                   field("local", &T::local));
}

constexpr auto describe(std::type_identity<TargetRef::Border>) {
  using T = TargetRef::Border;
  // axis is read through the BorderAxis table, so it takes "x" or "z".
  return record<T>("TargetRef::Border", field("world_id", &T::world_id), field("chunk", &T::chunk),
                   field("local", &T::local), field("axis", &T::axis));
}

// A client that does not know the wall's id may leave it off, also off the end of an array.
constexpr auto describe(std::type_identity<TargetRef::CaveWall>) {
  using T = TargetRef::CaveWall;
  return record<T>("TargetRef::CaveWall", field("world_id", &T::world_id), field("chunk", &T::chunk),
                   field("local", &T::local), field("side", &T::side), field("wall_id", &T::wall_id, defaulted));
}

constexpr auto describe(std::type_identity<TargetRef::StructurePart>) {
  using T = TargetRef::StructurePart;
  return record<T>("TargetRef::StructurePart", field("world_id", &T::world_id),
                   field("structure_id", &T::structure_id), field("part_id", &T::part_id));
}

constexpr auto describe(std::type_identity<TargetRef::ItemPile>) {
  using T = TargetRef::ItemPile;
  return record<T>("TargetRef::ItemPile", field("world_id", &T::world_id), field("item_pile_id", &T::item_pile_id));
}

constexpr auto describe(std::type_identity<TargetRef::Entity>) {
  using T = TargetRef::Entity;
  return record<T>("TargetRef::Entity", field("world_id", &T::world_id), field("entity_id", &T::entity_id));
}

// The "kind" key chooses the alternative of value. Each tag ties one alternative type to its text,
// so a kind of "cave_wall" selects CaveWall.
constexpr auto describe(std::type_identity<TargetRef>) {
  using T = TargetRef;
  return tagged<T>("TargetRef", "kind", &T::value, tag<T::Tile>("tile"), tag<T::Corner>("corner"),
                   tag<T::Border>("border"), tag<T::CaveWall>("cave_wall"), tag<T::StructurePart>("structure_part"),
                   tag<T::ItemPile>("item_pile"), tag<T::Entity>("entity"));
}

}  // namespace orvel::protocol
