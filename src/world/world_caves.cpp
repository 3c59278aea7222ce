// The world's caves: indexed records, their text, and the document a world
// holds until start-up reads it.
#include "world/world_caves.hpp"

#include <atomic>
#include <utility>

#include "protocol/json_writer.hpp"
#include "world/caves_codec.hpp"
#include "world/caves_editor.hpp"
#include "world/caves_text.hpp"
#include "world/world.hpp"

namespace orvel::world {

using detail::CaveEditor;
using detail::CaveFinder;
using detail::no_index;

namespace {

std::optional<std::size_t> found(std::size_t position) {
  return position == no_index ? std::nullopt : std::optional<std::size_t>(position);
}

}  // namespace

// Indexed records ----------------------------------------------------------------

IndexedCaves::IndexedCaves(CaveSystem system)
    : system_(std::make_shared<CaveSystem>(std::move(system))), index_(*system_) {}

CaveSystem& IndexedCaves::own() {
  if (system_.use_count() > 1) {
    system_ = std::make_shared<CaveSystem>(*system_);
  } else {
    // The last snapshot may have been let go on another thread: what it read
    // is done before these records change.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *system_;
}

bool IndexedCaves::cell_exists_at(GridCoord tile) const { return CaveFinder(*system_, &index_).cell_exists_at(tile); }

bool IndexedCaves::can_open_mine_at(GridCoord tile, float floor) const {
  return CaveFinder(*system_, &index_).can_open_mine_at(tile, floor);
}

bool IndexedCaves::wall_is_minable(std::string_view wall_id) const { return minable_wall(wall_id).has_value(); }

bool IndexedCaves::wall_minable_at(GridCoord tile, CardinalSide side) const {
  return minable_wall_at(tile, side).has_value();
}

std::optional<GridCoord> IndexedCaves::wall_target_tile(std::string_view wall_id) const {
  const std::size_t wall = CaveFinder(*system_, &index_).wall_by_id(wall_id, false);
  if (wall == no_index) return std::nullopt;
  return system_->walls[wall].target_tile;
}

const CaveCell* IndexedCaves::cell_by_id(std::string_view cell_id) const {
  const std::size_t cell = CaveFinder(*system_, &index_).cell_index(cell_id);
  return cell == no_index ? nullptr : &system_->cells[cell];
}

std::optional<std::size_t> IndexedCaves::minable_wall(std::string_view wall_id) const {
  return found(CaveFinder(*system_, &index_).wall_by_id(wall_id, true));
}

std::optional<std::size_t> IndexedCaves::minable_wall_at(GridCoord tile, CardinalSide side) const {
  return found(CaveFinder(*system_, &index_).minable_wall_at(tile, side));
}

MineWallResult IndexedCaves::strike_result(std::size_t position, std::uint64_t amount) const {
  if (position >= system_->walls.size()) return MineWallResult::no_minable_wall;
  return detail::strike_result(system_->walls[position], amount);
}

void IndexedCaves::open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by,
                             float floor) {
  if (!can_open_mine_at(tile, floor)) return;
  CaveEditor(own(), &index_).open_mine(tile, front_side, std::move(created_by), floor);
}

MineWallResult IndexedCaves::mine_wall(std::size_t position, float slope_degrees, std::uint64_t amount,
                                       float tile_size) {
  if (position >= system_->walls.size()) return MineWallResult::no_minable_wall;
  return CaveEditor(own(), &index_).mine_wall(position, slope_degrees, amount, tile_size) ? MineWallResult::opened
                                                                                          : MineWallResult::progressed;
}

// The world's records -------------------------------------------------------------

CaveRecords::CaveRecords(CaveSystem system) : caves_(std::move(system)) { rewrite(); }

void CaveRecords::open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by,
                            float floor) {
  if (!caves_.can_open_mine_at(tile, floor)) return;
  caves_.open_mine(tile, front_side, std::move(created_by), floor);
  rewrite();
}

MineWallResult CaveRecords::mine_wall(std::size_t position, float slope_degrees, std::uint64_t amount,
                                      float tile_size) {
  const MineWallResult result = caves_.mine_wall(position, slope_degrees, amount, tile_size);
  rewrite();
  return result;
}

void CaveRecords::rewrite() {
  // A change grows the text by a few records: room for them up front saves
  // copying the whole text while it grows.
  text_ = caves_document_text(caves_.system(), text_.text().size() + 4096);
  unwritable_.reset();
  if (auto place = protocol::find_non_finite(caves_.system())) unwritable_ = *place + " is not a finite number";
}

// The world's caves ------------------------------------------------------------------

protocol::JsonText WorldCaves::text() const {
  if (const CaveRecords* held = records()) return held->text();
  return protocol::JsonText::of_value(*held_document());
}

nlohmann::json WorldCaves::document() const {
  if (const CaveRecords* held = records()) return protocol::encode_value(held->system());
  return *held_document();
}

std::optional<std::string> WorldCaves::unwritable() const {
  if (const CaveRecords* held = records()) return held->unwritable();
  if (auto valid = validate_caves_document(*held_document()); !valid) return std::move(valid.error());
  return std::nullopt;
}

bool operator==(const WorldCaves& a, const WorldCaves& b) {
  if (a.records() != nullptr && b.records() != nullptr && a.records()->system() == b.records()->system()) return true;
  if (a.held_document() != nullptr && b.held_document() != nullptr) return *a.held_document() == *b.held_document();
  return a.document() == b.document();
}

CavesView::CavesView(const World& world) : caves_(nullptr) {
  if (const CaveRecords* records = world.caves.records()) {
    caves_ = &records->caves();
  } else {
    read_.emplace(CaveSystem::from_json(*world.caves.held_document(), world.tile_size));
    caves_ = &*read_;
  }
}

CaveRecords& caves_for_change(World& world) {
  if (CaveRecords* records = world.caves.records()) return *records;
  world.caves = WorldCaves(CaveSystem::from_json(*world.caves.held_document(), world.tile_size));
  return *world.caves.records();
}

}  // namespace orvel::world
