// The hash chains of the cave indexes and their verified lookups.
#include "world/caves_index.hpp"

#include <algorithm>
#include <functional>

namespace orvel::world::detail {
namespace {

// The standard hash of the id's characters, so two different ids can share a key; every lookup
// below compares the stored id again for that reason.
std::uint64_t id_key(std::string_view id) noexcept { return std::hash<std::string_view>{}(id); }

// The same key for a pair of ids in either order.
std::uint64_t pair_key(std::string_view a, std::string_view b) noexcept {
  const std::uint64_t x = id_key(a);
  const std::uint64_t y = id_key(b);
  // Ordering the two hashes first makes the key symmetric, so pair_key(a, b) equals pair_key(b,
  // a), and a connection stored as (a, b) is found by a query for (b, a).
  const std::uint64_t low = std::min(x, y);
  const std::uint64_t high = std::max(x, y);
  return (low * 0x9E3779B97F4A7C15ULL) ^ (high + 0x632BE59BD9B4E019ULL + (low << 6) + (low >> 2));
}

}  // namespace

void IndexChain::reserve(std::size_t records) {
  links_.reserve(records);
  next_.reserve(records);
}

void IndexChain::append(std::uint64_t key, std::size_t position) {
  // New slots are filled with no_index, which marks a chain's end. Chains stay in list order only
  // if positions arrive in increasing order, as the callers below supply them.
  if (next_.size() <= position) next_.resize(position + 1, no_index);
  // The first record of a key starts its chain with first == last == position; a later record is
  // linked after the current last and becomes the new last.
  auto [it, added] = links_.try_emplace(key, Links{position, position});
  if (!added) {
    next_[it->second.last] = position;
    it->second.last = position;
  }
}

std::size_t IndexChain::first(std::uint64_t key) const noexcept {
  const auto it = links_.find(key);
  // An unknown key yields no_index, which makes the Range's begin equal its end, so the loop over
  // it runs zero times.
  return it == links_.end() ? no_index : it->second.first;
}

CaveIndex::CaveIndex(const CaveSystem& system) {
  // Room for the records the lists have room for, so that appending to
  // them does not rehash a whole index.
  cells_by_id_.reserve(system.cells.capacity());
  cells_by_tile_.reserve(system.cells.capacity());
  walls_by_id_.reserve(system.walls.capacity());
  walls_by_cell_.reserve(system.walls.capacity());
  connections_by_pair_.reserve(system.connections.capacity());
  // Indexing runs in list order, so each chain holds ascending positions and the first verified
  // match in a chain is the first match a list scan would find.
  for (std::size_t i = 0; i < system.cells.size(); ++i) {
    cells_by_id_.append(id_key(system.cells[i].cell_id), i);
    cells_by_tile_.append(tile_key(system.cells[i].tile), i);
  }
  for (std::size_t i = 0; i < system.walls.size(); ++i) {
    walls_by_id_.append(id_key(system.walls[i].wall_id), i);
    walls_by_cell_.append(id_key(system.walls[i].from_cell_id), i);
  }
  for (std::size_t i = 0; i < system.connections.size(); ++i) {
    const CaveConnection& connection = system.connections[i];
    connections_by_pair_.append(pair_key(connection.a_cell_id, connection.b_cell_id), i);
  }
}

void CaveIndex::cell_appended(const CaveSystem& system) {
  // Must be called right after a record is pushed onto system.cells. The new record is the last
  // one, so it keeps every chain ascending.
  const std::size_t i = system.cells.size() - 1;
  cells_by_id_.append(id_key(system.cells[i].cell_id), i);
  cells_by_tile_.append(tile_key(system.cells[i].tile), i);
}

void CaveIndex::wall_appended(const CaveSystem& system) {
  const std::size_t i = system.walls.size() - 1;
  walls_by_id_.append(id_key(system.walls[i].wall_id), i);
  walls_by_cell_.append(id_key(system.walls[i].from_cell_id), i);
}

void CaveIndex::connection_appended(const CaveSystem& system) {
  const std::size_t i = system.connections.size() - 1;
  connections_by_pair_.append(pair_key(system.connections[i].a_cell_id, system.connections[i].b_cell_id), i);
}

std::size_t CaveIndex::first_cell(const CaveSystem& system, std::string_view cell_id) const {
  for (std::size_t i : cells_by_id_.of(id_key(cell_id))) {
    // A record whose hash matches but whose id differs is skipped here, so a hash collision never
    // changes the answer.
    if (system.cells[i].cell_id == cell_id) return i;
  }
  return no_index;
}

std::size_t CaveIndex::first_wall_of_cell(const CaveSystem& system, std::string_view cell_id, CardinalSide side,
                                          bool minable) const {
  for (std::size_t i : walls_by_cell_.of(id_key(cell_id))) {
    const CaveWall& wall = system.walls[i];
    if (wall.side == side && wall.from_cell_id == cell_id && (!minable || is_minable(wall.state))) return i;
  }
  return no_index;
}

std::size_t CaveIndex::first_wall(const CaveSystem& system, std::string_view wall_id, bool minable) const {
  for (std::size_t i : walls_by_id_.of(id_key(wall_id))) {
    const CaveWall& wall = system.walls[i];
    if (wall.wall_id == wall_id && (!minable || is_minable(wall.state))) return i;
  }
  return no_index;
}

bool CaveIndex::connected(const CaveSystem& system, std::string_view a, std::string_view b) const {
  for (std::size_t i : connections_by_pair_.of(pair_key(a, b))) {
    const CaveConnection& c = system.connections[i];
    // Either stored order matches, because the pair key does not record which id came first.
    if ((c.a_cell_id == a && c.b_cell_id == b) || (c.a_cell_id == b && c.b_cell_id == a)) return true;
  }
  return false;
}

}  // namespace orvel::world::detail
