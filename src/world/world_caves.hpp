// The caves as the world keeps them. A world loaded from the store, or made
// by hand, holds its cave document as it was given, of any version; from
// start-up on (load_world_caves) it holds the records of the current version
// with their lookup indexes and the document's text, kept current together,
// so that no query or stroke reads, builds or frees a document. The text is
// written once per change and shared by the store's write and every message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/json_text.hpp"
#include "world/caves.hpp"
#include "world/caves_index.hpp"
#include "world/caves_text.hpp"

namespace orvel::world {

struct World;

// A cave document's text and the records it was written from, both shared
// and never changed: what a caves change carries to whoever cuts it down to
// a player's chunks.
struct CavesSnapshot {
  protocol::JsonText text;
  std::shared_ptr<const CaveSystem> records;
};

// Cave records with their lookup indexes: the answers of CaveSystem's
// queries without scanning, and its changes made in place with the indexes
// kept current. The records are shared with the snapshots taken of them and
// copied only when one of those is still held at the next change.
class IndexedCaves {
 public:
  explicit IndexedCaves(CaveSystem system);

  const CaveSystem& system() const noexcept { return *system_; }
  // The records as they are now; later changes leave the snapshot as it is.
  std::shared_ptr<const CaveSystem> share() const noexcept { return system_; }

  bool cell_exists_at(GridCoord tile) const;
  bool can_open_mine_at(GridCoord tile, float floor) const;
  bool wall_is_minable(std::string_view wall_id) const;
  bool wall_minable_at(GridCoord tile, CardinalSide side) const;
  std::optional<GridCoord> wall_target_tile(std::string_view wall_id) const;
  // The first cell of that id; the pointer lasts until the records change.
  const CaveCell* cell_by_id(std::string_view cell_id) const;
  // The position of the wall a stroke by id, or by tile and side, strikes:
  // the first one of them that can still be mined; none when there is none.
  std::optional<std::size_t> minable_wall(std::string_view wall_id) const;
  std::optional<std::size_t> minable_wall_at(GridCoord tile, CardinalSide side) const;
  // What a strike of `amount` on the wall at `position` would do, without
  // striking it.
  MineWallResult strike_result(std::size_t position, std::uint64_t amount) const;

  // The changes; `changed_walls`, when given, receives the position of every
  // wall changed in place (records appended are not listed).
  void open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by, float floor,
                 std::vector<std::size_t>* changed_walls = nullptr);
  // One strike on the wall at `position`; a position past the end changes
  // nothing and reports no_minable_wall.
  MineWallResult mine_wall(std::size_t position, float slope_degrees, std::uint64_t amount, float tile_size,
                           std::vector<std::size_t>* changed_walls = nullptr);

 private:
  // The records to change, copied first when a snapshot still holds them.
  CaveSystem& own();

  std::shared_ptr<CaveSystem> system_;
  detail::CaveIndex index_;
};

// The world's records: indexed, with the document's text written from them
// after every change. Each record's text is kept, so that a change writes
// only the records it appended or changed and joins the rest.
class CaveRecords {
 public:
  explicit CaveRecords(CaveSystem system);

  const IndexedCaves& caves() const noexcept { return caves_; }
  const CaveSystem& system() const noexcept { return caves_.system(); }
  const protocol::JsonText& text() const noexcept { return text_; }
  // Where the store would refuse the records ("cells[3].floor_height is not
  // a finite number"), or none.
  const std::optional<std::string>& unwritable() const noexcept { return unwritable_; }
  CavesSnapshot snapshot() const { return CavesSnapshot{text_, caves_.share()}; }

  // IndexedCaves' changes, each followed by a new text.
  void open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by, float floor);
  MineWallResult mine_wall(std::size_t position, float slope_degrees, std::uint64_t amount, float tile_size);

 private:
  // Writes the texts of the records appended since and of the walls
  // changed, then the document.
  void rewrite(const std::vector<std::size_t>& changed_walls);

  IndexedCaves caves_;
  CaveRecordTexts texts_;
  // Positions of the records holding a float that is not finite, per list
  // in declared order (mines, cells, walls, connections).
  std::array<std::set<std::size_t>, 4> not_finite_;
  // The text's string. Once nobody but this holds it (the messages and the
  // store's write that carried it are done), the next text is written into
  // it, which saves taking and touching 15 MB afresh at every stroke of a
  // 10,000-cell cave.
  std::shared_ptr<std::string> buffer_;
  protocol::JsonText text_;
  std::optional<std::string> unwritable_;
};

class WorldCaves {
 public:
  // The document null, as a world made by hand starts.
  WorldCaves() = default;
  // The document as it is given, any version.
  explicit WorldCaves(nlohmann::json document) : state_(std::move(document)) {}
  // Records of the current version.
  explicit WorldCaves(CaveSystem records) : state_(std::in_place_type<CaveRecords>, std::move(records)) {}

  // The document as held, or null once the world holds records.
  const nlohmann::json* held_document() const noexcept { return std::get_if<nlohmann::json>(&state_); }
  const CaveRecords* records() const noexcept { return std::get_if<CaveRecords>(&state_); }
  CaveRecords* records() noexcept { return std::get_if<CaveRecords>(&state_); }

  // The document exactly as it is held, as text: the held document's or the
  // records'.
  protocol::JsonText text() const;
  // The same as a free value.
  nlohmann::json document() const;
  // Why the store would refuse to write it (validate_caves_document's reason
  // for a held document, a float that is not finite for records), or none.
  std::optional<std::string> unwritable() const;

  // Equal when their documents are: records against a held document compare
  // as the document they write.
  friend bool operator==(const WorldCaves& a, const WorldCaves& b);

 private:
  std::variant<nlohmann::json, CaveRecords> state_;
};

// The world's caves for its queries: its own indexed records, or for a world
// that still holds a document, records read from it (CaveSystem::from_json
// with the world's tile size) for this view alone.
class CavesView {
 public:
  explicit CavesView(const World& world);
  CavesView(const CavesView&) = delete;
  CavesView& operator=(const CavesView&) = delete;
  const IndexedCaves& operator*() const noexcept { return *caves_; }
  const IndexedCaves* operator->() const noexcept { return caves_; }

 private:
  std::optional<IndexedCaves> read_;
  const IndexedCaves* caves_;
};

// The world's records for a change; a world that still holds a document has
// it read into records first, as a view of it would.
CaveRecords& caves_for_change(World& world);

}  // namespace orvel::world
