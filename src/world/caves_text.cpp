// The cave document's text from the records. Keys are written in byte order
// and floats as the shortest text of their widened double, which is what
// the writer makes of the records' free value; the golden tests hold the two
// together.
#include "world/caves_text.hpp"

#include <string_view>
#include <unordered_set>

#include "protocol/coords_codec.hpp"
#include "protocol/json_writer.hpp"
#include "support/numeric.hpp"
#include "world/caves_codec.hpp"

namespace orvel::world {
namespace {

using protocol::write_f64;
using protocol::write_i64;
using protocol::write_string;
using protocol::write_u64;

// `"name":`, the name being plain ASCII; the first key of an object goes
// without the comma.
void key(std::string& out, std::string_view name) {
  out.push_back(',');
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

void first_key(std::string& out, std::string_view name) {
  out.push_back('{');
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

// A float held in a free value is its double; a non-finite one is null.
void f32(std::string& out, float value) { write_f64(out, static_cast<double>(value)); }

void optional_text(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    write_string(out, *value);
  } else {
    out.append("null");
  }
}

template <class Enum>
void name_of(std::string& out, Enum value) {
  protocol::encode_text(out, value);
}

void tile(std::string& out, GridCoord coord) {
  first_key(out, "x");
  write_i64(out, coord.x);
  key(out, "z");
  write_i64(out, coord.z);
  out.push_back('}');
}

void write_record(std::string& out, const CaveCell& cell) {
  first_key(out, "ceiling_height");
  f32(out, cell.ceiling_height);
  key(out, "cell_id");
  write_string(out, cell.cell_id);
  key(out, "created_at_tick");
  write_u64(out, cell.created_at_tick);
  key(out, "created_by");
  optional_text(out, cell.created_by);
  key(out, "floor_height");
  f32(out, cell.floor_height);
  key(out, "front_side");
  name_of(out, cell.front_side);
  key(out, "kind");
  name_of(out, cell.kind);
  key(out, "mine_id");
  write_string(out, cell.mine_id);
  key(out, "tile");
  tile(out, cell.tile);
  out.push_back('}');
}

void write_record(std::string& out, const CaveConnection& connection) {
  first_key(out, "a_cell_id");
  write_string(out, connection.a_cell_id);
  key(out, "b_cell_id");
  write_string(out, connection.b_cell_id);
  key(out, "connection_id");
  write_string(out, connection.connection_id);
  key(out, "side_from_a");
  name_of(out, connection.side_from_a);
  key(out, "slope_degrees");
  f32(out, connection.slope_degrees);
  out.push_back('}');
}

void write_record(std::string& out, const Mine& mine) {
  first_key(out, "created_at_tick");
  write_u64(out, mine.created_at_tick);
  key(out, "created_by");
  optional_text(out, mine.created_by);
  key(out, "entrance_cell_id");
  write_string(out, mine.entrance_cell_id);
  key(out, "entrance_tile");
  tile(out, mine.entrance_tile);
  key(out, "mine_id");
  write_string(out, mine.mine_id);
  out.push_back('}');
}

void write_record(std::string& out, const CaveWall& wall) {
  first_key(out, "from_cell_id");
  write_string(out, wall.from_cell_id);
  key(out, "planned_slope_degrees");
  f32(out, wall.planned_slope_degrees);
  key(out, "progress");
  write_u64(out, wall.progress);
  key(out, "reason_blocked");
  optional_text(out, wall.reason_blocked);
  key(out, "required_progress");
  write_u64(out, wall.required_progress);
  key(out, "side");
  name_of(out, wall.side);
  key(out, "state");
  name_of(out, wall.state);
  key(out, "target_floor_height");
  f32(out, wall.target_floor_height);
  key(out, "target_tile");
  tile(out, wall.target_tile);
  key(out, "wall_id");
  write_string(out, wall.wall_id);
  out.push_back('}');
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

// The document around its four lists, keys in byte order; `lists(out, i)`
// writes list i: cells, connections, mines, walls.
template <class Lists>
void document(std::string& out, std::uint32_t version, Lists lists) {
  first_key(out, "cells");
  lists(out, 0);
  key(out, "connections");
  lists(out, 1);
  key(out, "mines");
  lists(out, 2);
  key(out, "version");
  write_u64(out, version);
  key(out, "walls");
  lists(out, 3);
  out.push_back('}');
}

// The records of a system's lists, all of them or the selected ones.
void document(std::string& out, const CaveSystem& system, const CaveSelection* selection) {
  const auto records = [&](std::string& into, const auto& items, const std::vector<std::size_t>* selected) {
    if (selected != nullptr) {
      list(into, *selected, [&items](std::string& to, std::size_t position) { write_record(to, items[position]); });
    } else {
      list(into, items, [](std::string& to, const auto& item) { write_record(to, item); });
    }
  };
  document(out, system.version, [&](std::string& into, int which) {
    switch (which) {
      case 0: return records(into, system.cells, selection ? &selection->cells : nullptr);
      case 1: return records(into, system.connections, selection ? &selection->connections : nullptr);
      case 2: return records(into, system.mines, selection ? &selection->mines : nullptr);
      default: return records(into, system.walls, selection ? &selection->walls : nullptr);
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

void write_cave_record(std::string& out, const Mine& mine) { write_record(out, mine); }
void write_cave_record(std::string& out, const CaveCell& cell) { write_record(out, cell); }
void write_cave_record(std::string& out, const CaveWall& wall) { write_record(out, wall); }
void write_cave_record(std::string& out, const CaveConnection& connection) { write_record(out, connection); }

void write_caves_document(std::string& out, const CaveSystem& system) { document(out, system, nullptr); }

void write_caves_document(std::string& out, std::uint32_t version, const CaveRecordTexts& texts) {
  const auto as_is = [](std::string& to, const std::string& text) { to.append(text); };
  document(out, version, [&](std::string& into, int which) {
    switch (which) {
      case 0: return list(into, texts.cells, as_is);
      case 1: return list(into, texts.connections, as_is);
      case 2: return list(into, texts.mines, as_is);
      default: return list(into, texts.walls, as_is);
    }
  });
}

void write_caves_document(std::string& out, const CaveSystem& system, const CaveSelection& selection) {
  document(out, system, &selection);
}

protocol::JsonText caves_document_text(const CaveSystem& system, std::size_t size_hint) {
  std::string text;
  text.reserve(size_hint);
  document(text, system, nullptr);
  return protocol::JsonText::written(std::move(text));
}

}  // namespace orvel::world
