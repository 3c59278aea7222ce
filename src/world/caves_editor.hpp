// Internal to the cave files: the editing core behind the cave operations.
// One editor works on one system for one operation and answers the
// first-match lookups either by scanning the lists (cheap for a single
// strike) or from hash indexes built on first use and kept current as the
// editor appends (for loops over every cell, which would otherwise cost the
// square of the cave's size).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "world/caves.hpp"

namespace orvel::world::detail {

enum class CaveLookup : std::uint8_t { scan, indexed };

inline constexpr std::size_t no_index = std::numeric_limits<std::size_t>::max();
inline constexpr float cave_cell_height = 2.1f;
inline constexpr std::uint64_t new_wall_required_progress = 5;

// Height range tests, strict so that a NaN height never overlaps.
bool floor_overlaps(const CaveCell& cell, float floor);
bool cells_overlap(const CaveCell& a, const CaveCell& b);

// Indexes of the cells on a tile, in list order, by scanning.
std::vector<std::size_t> scan_cells_at(const std::vector<CaveCell>& cells, GridCoord tile);

// The ids of the cells among `at_tile` (indexes in list order) that overlap
// the reference cell and are not it by id, nearest floor first.
std::vector<std::string> overlapping_ids(const std::vector<CaveCell>& cells, const std::vector<std::size_t>& at_tile,
                                         const CaveCell& reference);

class CaveEditor {
 public:
  CaveEditor(CaveSystem& system, CaveLookup lookup) : system_(system), lookup_(lookup) {}

  // First matches in list order, or no_index.
  std::size_t cell_index(std::string_view cell_id);
  std::size_t wall_index(std::string_view cell_id, CardinalSide side);
  std::vector<std::size_t> cells_at(GridCoord tile);
  bool connected(std::string_view a, std::string_view b);

  // Appends that keep the built indexes current.
  void append_mine(Mine mine);
  void append_cell(CaveCell cell);
  void append_wall(CaveWall wall);
  void append_connection(CaveConnection connection);

  void add_wall(std::string_view cell_id, CardinalSide side);
  void add_cell_walls(std::string_view cell_id);
  void link_cell(std::string_view cell_id);
  bool mine_wall(std::size_t index, float slope_degrees, std::uint64_t amount, float tile_size);

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct TileHash {
    std::size_t operator()(GridCoord t) const noexcept {
      return protocol::ChunkCoordHash{}(protocol::ChunkCoord{t.x, t.z});
    }
  };
  template <class V>
  using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
  using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

  void index_cell(std::size_t index);
  void index_wall(std::size_t index);
  void index_connection(const CaveConnection& connection);
  void open_wall(std::string_view cell_id, CardinalSide side);
  void thin_wall(std::string_view cell_id, CardinalSide side);
  std::vector<std::string> overlapping_cells_at(GridCoord tile, const CaveCell& reference);

  CaveSystem& system_;
  CaveLookup lookup_;

  bool cells_indexed_ = false;
  StringMap<std::size_t> cell_by_id_;
  std::unordered_map<GridCoord, std::vector<std::size_t>, TileHash> cells_by_tile_;

  bool walls_indexed_ = false;
  StringMap<std::array<std::size_t, 4>> wall_by_cell_side_;

  bool connections_indexed_ = false;
  StringMap<StringSet> neighbours_;
};

}  // namespace orvel::world::detail
