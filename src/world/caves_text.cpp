// The cave document's text from the records, through their field tables in
// the codec's free-value form: keys in byte order and floats as the shortest
// text of their widened double, which is what the writer makes of the
// records' free value; the golden tests hold the two together.
#include "world/caves_text.hpp"

#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "protocol/codec.hpp"
#include "support/numeric.hpp"
#include "world/caves_codec.hpp"

namespace orvel::world {
namespace {

// The list of `Record`s among a system's, a selection's or the texts' lists,
// which are named alike.
template <class Record, class Lists>
const auto& list_of(const Lists& lists) {
  if constexpr (std::is_same_v<Record, Mine>) {
    return lists.mines;
  } else if constexpr (std::is_same_v<Record, CaveCell>) {
    return lists.cells;
  } else if constexpr (std::is_same_v<Record, CaveWall>) {
    return lists.walls;
  } else {
    static_assert(std::is_same_v<Record, CaveConnection>);
    return lists.connections;
  }
}

// A list's elements, each written by `one`, comma-separated in brackets.
template <class Elements, class One>
void list(std::string& out, const Elements& elements, One one) {
  out.push_back('[');
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out.push_back(',');
    first = false;
    one(out, element);
  }
  out.push_back(']');
}

// The document's object as the system's table lays it out: the version, and
// each list of `Record`s written by `records(out, std::type_identity<Record>{})`.
template <class Records>
void document(std::string& out, std::uint32_t version, Records records) {
  protocol::encode_value_text_by_member<CaveSystem>(out, [&](std::string& into, const auto& field) {
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    if constexpr (std::is_same_v<Member, decltype(CaveSystem::version)>) {
      protocol::encode_value_text(into, version);
    } else {
      records(into, std::type_identity<typename Member::value_type>{});
    }
  });
}

}  // namespace

CaveSelection select_for_chunks(const CaveSystem& system, const ChunkCoordSet& chunks, std::uint32_t chunk_size) {
  const std::int64_t side = chunk_size == 0 ? 1 : chunk_size;
  const auto seen = [&](GridCoord tile) {
    return chunks.contains(ChunkCoord{static_cast<std::int32_t>(floor_div(std::int64_t{tile.x}, side)),
                                      static_cast<std::int32_t>(floor_div(std::int64_t{tile.z}, side))});
  };
  CaveSelection selection;
  std::unordered_set<std::string_view> cell_ids;
  std::unordered_set<std::string_view> mine_ids;
  for (std::size_t i = 0; i < system.cells.size(); ++i) {
    const CaveCell& cell = system.cells[i];
    // A cell one tile beyond the chunks is seen through its wall.
    const bool selected = seen(cell.tile) || seen(step_tile(cell.tile, CardinalSide::north)) ||
                          seen(step_tile(cell.tile, CardinalSide::east)) ||
                          seen(step_tile(cell.tile, CardinalSide::south)) ||
                          seen(step_tile(cell.tile, CardinalSide::west));
    if (!selected) continue;
    selection.cells.push_back(i);
    cell_ids.insert(cell.cell_id);
    mine_ids.insert(cell.mine_id);
  }
  for (std::size_t i = 0; i < system.mines.size(); ++i) {
    const Mine& mine = system.mines[i];
    if (cell_ids.contains(mine.entrance_cell_id) || mine_ids.contains(mine.mine_id)) selection.mines.push_back(i);
  }
  for (std::size_t i = 0; i < system.walls.size(); ++i) {
    if (cell_ids.contains(system.walls[i].from_cell_id)) selection.walls.push_back(i);
  }
  for (std::size_t i = 0; i < system.connections.size(); ++i) {
    const CaveConnection& connection = system.connections[i];
    if (cell_ids.contains(connection.a_cell_id) && cell_ids.contains(connection.b_cell_id)) {
      selection.connections.push_back(i);
    }
  }
  return selection;
}

void write_cave_record(std::string& out, const Mine& mine) { protocol::encode_value_text(out, mine); }
void write_cave_record(std::string& out, const CaveCell& cell) { protocol::encode_value_text(out, cell); }
void write_cave_record(std::string& out, const CaveWall& wall) { protocol::encode_value_text(out, wall); }
void write_cave_record(std::string& out, const CaveConnection& connection) {
  protocol::encode_value_text(out, connection);
}

void write_caves_document(std::string& out, const CaveSystem& system) { protocol::encode_value_text(out, system); }

void write_caves_document(std::string& out, std::uint32_t version, const CaveRecordTexts& texts) {
  document(out, version, [&]<class Record>(std::string& into, std::type_identity<Record>) {
    list(into, list_of<Record>(texts), [](std::string& to, const std::string& text) { to.append(text); });
  });
}

void write_caves_document(std::string& out, const CaveSystem& system, const CaveSelection& selection) {
  document(out, system.version, [&]<class Record>(std::string& into, std::type_identity<Record>) {
    const auto& records = list_of<Record>(system);
    list(into, list_of<Record>(selection),
         [&records](std::string& to, std::size_t position) { protocol::encode_value_text(to, records[position]); });
  });
}

protocol::JsonText caves_document_text(const CaveSystem& system, std::size_t size_hint) {
  std::string text;
  text.reserve(size_hint);
  protocol::encode_value_text(text, system);
  return protocol::JsonText::written(std::move(text));
}

}  // namespace orvel::world
