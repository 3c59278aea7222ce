// The interest filter, one change at a time, and the cuts of the two
// documents that every area receives.
#include "net/state/interest_filter.hpp"

#include <utility>
#include <variant>

#include "world/terrain_queries.hpp"

namespace orvel::net {

namespace {

using nlohmann::json;
using protocol::WorldDelta;
using simulation::ChangePlace;

// The two scaffold array keys; index n here is also the index into chunks_, so both loops below
// pair each key with its chunk list.
constexpr std::array<const char*, 2> scaffold_lists{"scaffolds", "surface_scaffolds"};

// Returns null when the document is not an object or the key is missing or not an array, so an
// absent list simply contributes no entries.
const json* scaffold_list(const json& structures, std::size_t n) {
  if (!structures.is_object()) return nullptr;
  const auto it = structures.find(scaffold_lists[n]);
  return it == structures.end() || !it->is_array() ? nullptr : &*it;
}

}  // namespace

// Keeps one optional chunk per array element, in order, so chunks_[n][i] describes (*entries)[i]
// when trim is given the same document.
ScaffoldChunks::ScaffoldChunks(const json& structures, std::uint32_t chunk_tiles_per_side) {
  for (std::size_t n = 0; n < scaffold_lists.size(); ++n) {
    if (const json* entries = scaffold_list(structures, n)) {
      for (const json& entry : *entries) chunks_[n].push_back(world::scaffold_chunk(entry, chunk_tiles_per_side));
    }
  }
}

// The result always carries both keys, even as empty arrays; entries whose chunk could not be read
// are dropped.
json ScaffoldChunks::trim(const json& structures, const InterestSet& interest) const {
  json out = json::object();
  for (std::size_t n = 0; n < scaffold_lists.size(); ++n) {
    json kept = json::array();
    if (const json* entries = scaffold_list(structures, n)) {
      for (std::size_t i = 0; i < chunks_[n].size(); ++i) {
        if (chunks_[n][i] && interest.contains(*chunks_[n][i])) kept.push_back((*entries)[i]);
      }
    }
    out[scaffold_lists[n]] = std::move(kept);
  }
  return out;
}

protocol::JsonText trimmed_caves(const world::CaveSystem& caves, const InterestSet& interest,
                                 const simulation::TileGrid& grid) {
  return caves.to_json_for_chunks(interest, grid.chunk_tiles_per_side);
}

world::CaveSystem read_caves(const WorldDelta::CavesSnapshotChanged& change, const simulation::TileGrid& grid) {
  return world::CaveSystem::from_json(change.caves.value(), grid.tile_size);
}

std::optional<WorldDelta> filter_world_delta_for_player(const WorldDelta& delta, const InterestSet* interest,
                                                        const std::string* character_id,
                                                        const simulation::TileGrid& grid) {
  const ChangePlace place = simulation::place_of_change(delta, grid);
  const bool everywhere = sees_everywhere(interest);
  switch (place.kind) {
    case ChangePlace::Kind::everywhere:
      return delta;
    case ChangePlace::Kind::chunk:
      if (everywhere || interest->contains(place.chunk)) return delta;
      return std::nullopt;
    case ChangePlace::Kind::character:
      // Changes tied to a character reach only the connection playing it; a connection without a
      // character id gets none.
      if (character_id != nullptr && *character_id == *place.character) return delta;
      return std::nullopt;
    case ChangePlace::Kind::structures: {
      if (everywhere) return delta;
      const json& structures = std::get<WorldDelta::StructuresSnapshotChanged>(delta.value).structures;
      // A fresh ScaffoldChunks is built for this single call, so the scaffold tiles are read once
      // per filtered change.
      return WorldDelta{WorldDelta::StructuresSnapshotChanged{
          ScaffoldChunks(structures, grid.chunk_tiles_per_side).trim(structures, *interest)}};
    }
    case ChangePlace::Kind::caves: {
      if (everywhere) return delta;
      const auto& change = std::get<WorldDelta::CavesSnapshotChanged>(delta.value);
      // The caves are parsed back from the change's text, then rewritten holding only the watched
      // chunks.
      return WorldDelta{WorldDelta::CavesSnapshotChanged{trimmed_caves(read_caves(change, grid), *interest, grid)}};
    }
  }
  // Reached only for a kind outside the listed cases, which is passed on unchanged.
  return delta;
}

bool scaffold_in_interest(const InterestSet& interest, const json& scaffold, const simulation::TileGrid& grid) {
  // Only the grid's chunk size is used here.
  return world::scaffold_in_chunks(scaffold, interest, grid.chunk_tiles_per_side);
}

}  // namespace orvel::net
