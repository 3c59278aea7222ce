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

// Room for a quarter more of each list, so that the appends of the strokes
// to come don't move a whole list each (at 10,000 cells a full list of walls
// takes milliseconds to move); a list that fills up grows as vectors do.
std::size_t room_for(std::size_t records) { return records + records / 4 + 16; }

template <class Record>
std::vector<Record> with_room(std::vector<Record> records) {
  records.reserve(room_for(records.size()));
  return records;
}

// The same for a copy, made straight into the room.
template <class Record>
std::vector<Record> copy_with_room(const std::vector<Record>& records) {
  std::vector<Record> copy;
  copy.reserve(room_for(records.size()));
  copy.insert(copy.end(), records.begin(), records.end());
  return copy;
}

std::shared_ptr<CaveSystem> with_room(CaveSystem system) {
  return std::make_shared<CaveSystem>(CaveSystem{system.version, with_room(std::move(system.mines)),
                                                 with_room(std::move(system.cells)), with_room(std::move(system.walls)),
                                                 with_room(std::move(system.connections))});
}

std::shared_ptr<CaveSystem> copy_with_room(const CaveSystem& system) {
  return std::make_shared<CaveSystem>(CaveSystem{system.version, copy_with_room(system.mines),
                                                 copy_with_room(system.cells), copy_with_room(system.walls),
                                                 copy_with_room(system.connections)});
}

}  // namespace

// Indexed records ----------------------------------------------------------------

IndexedCaves::IndexedCaves(CaveSystem system) : system_(with_room(std::move(system))), index_(*system_) {}

CaveSystem& IndexedCaves::own() {
  if (system_.use_count() > 1) {
    system_ = copy_with_room(*system_);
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
                             float floor, std::vector<std::size_t>* changed_walls) {
  if (!can_open_mine_at(tile, floor)) return;
  CaveEditor(own(), &index_, changed_walls).open_mine(tile, front_side, std::move(created_by), floor);
}

MineWallResult IndexedCaves::mine_wall(std::size_t position, float slope_degrees, std::uint64_t amount,
                                       float tile_size, std::vector<std::size_t>* changed_walls) {
  if (position >= system_->walls.size()) return MineWallResult::no_minable_wall;
  const bool opened = CaveEditor(own(), &index_, changed_walls).mine_wall(position, slope_degrees, amount, tile_size);
  return opened ? MineWallResult::opened : MineWallResult::progressed;
}

// The world's records -------------------------------------------------------------

CaveRecords::CaveRecords(CaveSystem system) : caves_(std::move(system)) { rewrite({}); }

void CaveRecords::open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by,
                            float floor) {
  if (!caves_.can_open_mine_at(tile, floor)) return;
  std::vector<std::size_t> changed_walls;
  caves_.open_mine(tile, front_side, std::move(created_by), floor, &changed_walls);
  rewrite(changed_walls);
}

MineWallResult CaveRecords::mine_wall(std::size_t position, float slope_degrees, std::uint64_t amount,
                                      float tile_size) {
  std::vector<std::size_t> changed_walls;
  const MineWallResult result = caves_.mine_wall(position, slope_degrees, amount, tile_size, &changed_walls);
  rewrite(changed_walls);
  return result;
}

namespace {

// Writes the texts of the records appended to the list since its texts were
// last brought up to date, and notes those holding a float that is not
// finite.
template <class Record>
void write_appended(std::vector<std::string>& texts, std::set<std::size_t>& not_finite,
                    const std::vector<Record>& records) {
  texts.reserve(records.capacity());
  for (std::size_t i = texts.size(); i < records.size(); ++i) {
    std::string text;
    write_cave_record(text, records[i]);
    texts.push_back(std::move(text));
    if (protocol::find_non_finite(records[i])) not_finite.insert(i);
  }
}

std::size_t total_size(const std::vector<std::string>& texts) {
  std::size_t size = 0;
  for (const std::string& text : texts) size += text.size() + 1;
  return size;
}

// "cells[3].floor_height": the first float of the record at that place that
// is not finite, named as the codec names it within the whole system.
template <class Record>
std::string not_finite_place(std::string_view list, std::size_t position, const Record& record) {
  std::string place(list);
  place += '[';
  place += std::to_string(position);
  place += "].";
  place += protocol::find_non_finite(record).value_or("");
  return place;
}

}  // namespace

void CaveRecords::rewrite(const std::vector<std::size_t>& changed_walls) {
  const CaveSystem& system = caves_.system();
  for (std::size_t position : changed_walls) {
    if (position >= texts_.walls.size()) continue;  // appended, written below
    texts_.walls[position].clear();
    write_cave_record(texts_.walls[position], system.walls[position]);
    if (protocol::find_non_finite(system.walls[position])) {
      not_finite_[2].insert(position);
    } else {
      not_finite_[2].erase(position);
    }
  }
  write_appended(texts_.mines, not_finite_[0], system.mines);
  write_appended(texts_.cells, not_finite_[1], system.cells);
  write_appended(texts_.walls, not_finite_[2], system.walls);
  write_appended(texts_.connections, not_finite_[3], system.connections);

  // The joined texts, the commas and the document's own few keys.
  const std::size_t size = total_size(texts_.mines) + total_size(texts_.cells) + total_size(texts_.walls) +
                           total_size(texts_.connections) + 128;
  // The last text's string, when this alone holds it (buffer_ and text_) and
  // it has room; otherwise a new one, with room for the next strokes too.
  std::shared_ptr<std::string> buffer = buffer_;
  if (buffer != nullptr && buffer.use_count() == 3 && text_.shared().get() == buffer.get() &&
      buffer->capacity() >= size) {
    // Whoever let the text go last may have read it on another thread.
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    buffer = std::make_shared<std::string>();
    buffer->reserve(size + size / 16);
  }
  // The room was made first: a failure leaves the text as it was, and the
  // joining takes no more.
  buffer->clear();
  write_caves_document(*buffer, system.version, texts_);
  buffer_ = buffer;
  text_ = protocol::JsonText::written(std::move(buffer));

  unwritable_.reset();
  if (!not_finite_[0].empty()) {
    unwritable_ = not_finite_place("mines", *not_finite_[0].begin(), system.mines[*not_finite_[0].begin()]);
  } else if (!not_finite_[1].empty()) {
    unwritable_ = not_finite_place("cells", *not_finite_[1].begin(), system.cells[*not_finite_[1].begin()]);
  } else if (!not_finite_[2].empty()) {
    unwritable_ = not_finite_place("walls", *not_finite_[2].begin(), system.walls[*not_finite_[2].begin()]);
  } else if (!not_finite_[3].empty()) {
    unwritable_ = not_finite_place("connections", *not_finite_[3].begin(),
                                   system.connections[*not_finite_[3].begin()]);
  }
  if (unwritable_) *unwritable_ += " is not a finite number";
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
