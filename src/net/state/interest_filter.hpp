// The interest filter: which world changes a connection receives, given the
// chunks it watches and the character it plays, and the structures and caves
// documents cut to its area. `filter_world_delta_for_player` is the rule one
// change at a time; the fan-out applies the same rule once per group of
// connections and is tested against it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/state/registries.hpp"
#include "protocol/coords.hpp"
#include "protocol/world_delta.hpp"
#include "simulation/change_places.hpp"
#include "world/caves.hpp"

namespace orvel::net {

// The chunk of every entry of a structures document's two scaffold arrays,
// read once, so that the document is cut for many areas with a lookup per
// entry.
class ScaffoldChunks {
 public:
  ScaffoldChunks(const nlohmann::json& structures, std::uint32_t chunk_tiles_per_side);

  // A new document holding exactly the two arrays, each with the entries
  // of `structures` (the document read here) whose tile lies in the
  // (non-empty) area.
  nlohmann::json trim(const nlohmann::json& structures, const InterestSet& interest) const;

 private:
  std::array<std::vector<std::optional<protocol::ChunkCoord>>, 2> chunks_;
};

// The caves document holding what lies in the (non-empty) area.
protocol::JsonText trimmed_caves(const world::CaveSystem& caves, const InterestSet& interest,
                                 const simulation::TileGrid& grid);

// The records of a caves change read back from its text, for a change that
// came without them.
world::CaveSystem read_caves(const protocol::WorldDelta::CavesSnapshotChanged& change,
                             const simulation::TileGrid& grid);

// The change as one connection receives it: unchanged, trimmed to its
// interest area, or nothing. `interest` and `character_id` may be null (no
// interest entry, no hello yet). Places are read on `grid`, the default
// world's unless given.
std::optional<protocol::WorldDelta> filter_world_delta_for_player(const protocol::WorldDelta& delta,
                                                                   const InterestSet* interest,
                                                                   const std::string* character_id,
                                                                   const simulation::TileGrid& grid = {});

// True when the scaffold entry's "tile" lies in a chunk of the set; false for
// an unreadable tile and for an empty set.
bool scaffold_in_interest(const InterestSet& interest, const nlohmann::json& scaffold,
                          const simulation::TileGrid& grid = {});

}  // namespace orvel::net
