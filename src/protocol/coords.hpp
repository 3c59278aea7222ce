// Coordinates and action targets shared by the protocol, the world model and
// the store: ChunkCoord, GridCoord, Vec3Dto, BorderAxis, CardinalSide, TargetRef.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace orvel::protocol {

struct ChunkCoord {
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend constexpr bool operator==(const ChunkCoord&, const ChunkCoord&) = default;
  friend constexpr auto operator<=>(const ChunkCoord&, const ChunkCoord&) = default;
};

struct GridCoord {
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend constexpr bool operator==(const GridCoord&, const GridCoord&) = default;
  friend constexpr auto operator<=>(const GridCoord&, const GridCoord&) = default;
};

struct Vec3Dto {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const Vec3Dto&, const Vec3Dto&) = default;
};

enum class BorderAxis : std::uint8_t { x = 0, z = 1 };

// The position of a side (0..3) is its number wherever a side is shown as one.
enum class CardinalSide : std::uint8_t { north = 0, east = 1, south = 2, west = 3 };

// What an action, a query or a chat line aims at.
struct TargetRef {
  struct Tile {
    std::string world_id;
    ChunkCoord chunk;
    GridCoord local;
    friend bool operator==(const Tile&, const Tile&) = default;
  };
  struct Corner {
    std::string world_id;
    ChunkCoord chunk;
    GridCoord local;
    friend bool operator==(const Corner&, const Corner&) = default;
  };
  struct Border {
    std::string world_id;
    ChunkCoord chunk;
    GridCoord local;
    BorderAxis axis = BorderAxis::x;
    friend bool operator==(const Border&, const Border&) = default;
  };
  struct CaveWall {
    std::string world_id;
    ChunkCoord chunk;
    GridCoord local;
    CardinalSide side = CardinalSide::north;
    std::optional<std::string> wall_id;
    friend bool operator==(const CaveWall&, const CaveWall&) = default;
  };
  struct StructurePart {
    std::string world_id;
    std::string structure_id;
    std::string part_id;
    friend bool operator==(const StructurePart&, const StructurePart&) = default;
  };
  struct ItemPile {
    std::string world_id;
    std::string item_pile_id;
    friend bool operator==(const ItemPile&, const ItemPile&) = default;
  };
  struct Entity {
    std::string world_id;
    std::string entity_id;
    friend bool operator==(const Entity&, const Entity&) = default;
  };

  // Alternatives in declared order: the index is the variant's position.
  std::variant<Tile, Corner, Border, CaveWall, StructurePart, ItemPile, Entity> value;
  friend bool operator==(const TargetRef&, const TargetRef&) = default;
};

struct ChunkCoordHash {
  std::size_t operator()(const ChunkCoord& c) const noexcept {
    return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32) |
                                      static_cast<std::uint32_t>(c.z));
  }
};

}  // namespace orvel::protocol
