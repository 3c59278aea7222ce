// Cave records to and from free JSON values, written out by hand until the
// declarative record codec takes them over (this file is then replaced by the
// field tables of the cave records). Reading follows the record rules of the
// cave document: object or array form, unknown keys skipped, null only for
// optional strings, unit enumerations as a name or a single-key object whose
// value is null. Failure texts are never shown: a cave read either yields the
// whole record or fails.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "protocol/json_writer.hpp"
#include "support/numeric.hpp"
#include "world/caves.hpp"
#include "world/caves_codec.hpp"

namespace orvel::world {
namespace {

using nlohmann::json;
using protocol::JsonError;

// Thrown inside this file only; every entry point turns it into a value.
struct DecodeFault {
  // The message and position carried back to the caller as the unexpected value.
  JsonError error;
};

// Throwing unwinds out of every nested reader at once, so decode returns either a whole record or
// this error and never a partly filled one.
[[noreturn]] void fail(std::string message) { throw DecodeFault{JsonError{std::move(message), 0, 0}}; }

// Describes a value for error messages, for example -5 as "integer `-5`". Unsigned is tested
// before signed because the JSON library's integer test is also true for unsigned values; this way
// a value above the signed 64-bit range prints in full.
std::string found(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  if (value.is_number_unsigned()) return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  if (value.is_number_integer()) return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
  if (value.is_number_float()) {
    std::string text = "floating point `";
    protocol::write_f64(text, value.get<double>());
    return text + "`";
  }
  // The string is quoted as it stands, without escaping.
  if (value.is_string()) return "string \"" + value.get<std::string>() + "\"";
  if (value.is_array()) return "sequence";
  // Objects, and anything not matched above, are described as a map.
  return "map";
}

// Builds messages such as "invalid type: null, expected a string".
[[noreturn]] void wrong_type(const json& value, std::string_view wanted) {
  fail("invalid type: " + found(value) + ", expected " + std::string(wanted));
}

// The values of a record's fields: by name from an object (other keys
// skipped), or in declared order from an array; nullptr where absent.
class Fields {
 public:
  // Ten covers the largest records, CaveWall and V2Wall, which each have ten fields; the
  // static_assert rejects any longer names array at compile time.
  static constexpr std::size_t max_fields = 10;

  // names_ keeps a view of the caller's names array rather than a copy, so that array must outlive
  // this object; every caller passes a static constexpr array.
  template <std::size_t N>
  Fields(const json& value, const std::array<std::string_view, N>& names, std::string_view record) : names_(names) {
    static_assert(N <= max_fields);
    // A null slot is how required and defaulted tell that a field is absent.
    values_.fill(nullptr);
    // Only declared names are looked up, so extra keys are never visited and are skipped.
    if (value.is_object()) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto it = value.find(names[i]);
        if (it != value.end()) values_[i] = &*it;
      }
    } else if (value.is_array()) {
      // A shorter array is accepted: its trailing fields stay null and are then missing or
      // defaulted. A longer one fails; three elements for GridCoord give "invalid length 3,
      // expected 2 elements in sequence".
      if (value.size() > names.size()) {
        fail("invalid length " + std::to_string(value.size()) + ", expected " + std::to_string(names.size()) +
             " elements in sequence");
      }
      for (std::size_t i = 0; i < value.size(); ++i) values_[i] = &value[i];
    } else {
      // A string or number where a record belongs fails, for example "expected struct Mine".
      wrong_type(value, "struct " + std::string(record));
    }
  }

  // Absent fails with the field's name; a present value is passed to read, which throws on a wrong
  // type.
  template <class Read>
  auto required(std::size_t i, Read read) const {
    if (values_[i] == nullptr) fail("missing field `" + std::string(names_[i]) + "`");
    return read(*values_[i]);
  }

  // A default applies only when the key is absent; null still fails.
  template <class T, class Read>
  T defaulted(std::size_t i, T fallback, Read read) const {
    // Only absence falls back. An explicit null is passed to read, which accepts it only for
    // optional strings. T(...) wraps what read returns in the field type, such as a string in
    // std::optional.
    return values_[i] == nullptr ? std::move(fallback) : T(read(*values_[i]));
  }

 private:
  std::span<const std::string_view> names_;
  std::array<const json*, max_fields> values_{};
};

// Numbers and other kinds are not converted to text; they fail.
std::string read_string(const json& value) {
  if (!value.is_string()) wrong_type(value, "a string");
  return value.get<std::string>();
}

// Reached only when the key is present, so this is where an explicit null becomes nullopt.
std::optional<std::string> read_optional_string(const json& value) {
  if (value.is_null()) return std::nullopt;
  return read_string(value);
}

// Floats fail even when integral, so 1.0 is rejected where 1 reads. A value out of range fails
// with its own text; for example 4294967296 as u32 gives "invalid value: integer `4294967296`,
// expected u32", and -1 as u64 fails the same way.
template <class Int>
Int read_integer(const json& value, std::string_view wanted) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (!std::in_range<Int>(number)) fail("invalid value: " + found(value) + ", expected " + std::string(wanted));
    return static_cast<Int>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (!std::in_range<Int>(number)) fail("invalid value: " + found(value) + ", expected " + std::string(wanted));
    return static_cast<Int>(number);
  }
  // wrong_type never returns, so no return statement follows.
  wrong_type(value, wanted);
}

std::int32_t read_i32(const json& value) { return read_integer<std::int32_t>(value, "i32"); }
std::uint32_t read_u32(const json& value) { return read_integer<std::uint32_t>(value, "u32"); }
std::uint64_t read_u64(const json& value) { return read_integer<std::uint64_t>(value, "u64"); }

// Any number; an integer rounds straight to the nearest float.
float read_f32(const json& value) {
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  if (value.is_number_float()) return narrow_to_f32(value.get<double>());
  wrong_type(value, "f32");
}

// The position of the name in names is cast straight to the enumerator. Each names array must
// therefore list names in the enumerators' value order; for example {"open": null} reads as state
// 2.
template <class Enum, std::size_t N>
Enum read_unit(const json& value, const std::array<std::string_view, N>& names) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object()) {
    // An empty object and one with two keys both fail here.
    if (value.size() != 1) fail("invalid value: map, expected map with a single key");
    // The single key must map to null; {"open": 1} fails with "invalid type: integer `1`, expected
    // unit".
    if (!value.begin().value().is_null()) wrong_type(value.begin().value(), "unit");
    name = value.begin().key();
  } else {
    wrong_type(value, "string or map");
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  fail("unknown variant `" + name + "`");
}

// read_unit and unit_value both index these arrays by enumerator value, so reordering a list
// changes what every stored name means.
constexpr std::array<std::string_view, 2> kind_names = {"entrance", "tunnel"};
constexpr std::array<std::string_view, 4> state_names = {"solid", "in_progress", "open", "blocked"};
constexpr std::array<std::string_view, 4> side_names = {"north", "east", "south", "west"};

CaveCellKind read_kind(const json& value) { return read_unit<CaveCellKind>(value, kind_names); }
CaveWallState read_state(const json& value) { return read_unit<CaveWallState>(value, state_names); }
CardinalSide read_side(const json& value) { return read_unit<CardinalSide>(value, side_names); }

// Both coordinates are required; the array form [3, -4] reads as x 3 and z -4.
GridCoord read_grid(const json& value) {
  static constexpr std::array<std::string_view, 2> names = {"x", "z"};
  const Fields f(value, names, "GridCoord");
  return GridCoord{f.required(0, read_i32), f.required(1, read_i32)};
}

// A non-array fails, and one bad element aborts the whole list through the thrown fault. The
// element type is whatever read returns.
template <class Read>
auto read_list(const json& value, Read read) {
  if (!value.is_array()) wrong_type(value, "a sequence");
  std::vector<decltype(read(value))> list;
  list.reserve(value.size());
  for (const auto& element : value) list.push_back(read(element));
  return list;
}

// Each index passed to f must match the position of its name in names.
Mine read_mine(const json& value) {
  static constexpr std::array<std::string_view, 5> names = {"mine_id", "entrance_cell_id", "entrance_tile",
                                                            "created_by", "created_at_tick"};
  const Fields f(value, names, "Mine");
  Mine mine;
  mine.mine_id = f.required(0, read_string);
  mine.entrance_cell_id = f.required(1, read_string);
  mine.entrance_tile = f.required(2, read_grid);
  mine.created_by = f.defaulted(3, std::optional<std::string>{}, read_optional_string);
  mine.created_at_tick = f.required(4, read_u64);
  return mine;
}

// Nine fields; indices 0 to 8 follow the order of names.
CaveCell read_cell(const json& value) {
  static constexpr std::array<std::string_view, 9> names = {
      "cell_id", "mine_id", "tile", "floor_height", "ceiling_height", "kind", "front_side", "created_by",
      "created_at_tick"};
  const Fields f(value, names, "CaveCell");
  CaveCell cell;
  cell.cell_id = f.required(0, read_string);
  cell.mine_id = f.required(1, read_string);
  cell.tile = f.required(2, read_grid);
  cell.floor_height = f.required(3, read_f32);
  cell.ceiling_height = f.required(4, read_f32);
  cell.kind = f.required(5, read_kind);
  // An absent front_side becomes south; a present one must name a side.
  cell.front_side = f.defaulted(6, CardinalSide::south, read_side);
  cell.created_by = f.defaulted(7, std::optional<std::string>{}, read_optional_string);
  // Required here, whereas read_v2_cell defaults a missing tick to 0.
  cell.created_at_tick = f.required(8, read_u64);
  return cell;
}

// Ten names, exactly Fields::max_fields.
CaveWall read_wall(const json& value) {
  static constexpr std::array<std::string_view, 10> names = {
      "wall_id", "from_cell_id", "side", "target_tile", "target_floor_height", "state", "progress",
      "required_progress", "planned_slope_degrees", "reason_blocked"};
  const Fields f(value, names, "CaveWall");
  CaveWall wall;
  wall.wall_id = f.required(0, read_string);
  wall.from_cell_id = f.required(1, read_string);
  wall.side = f.required(2, read_side);
  wall.target_tile = f.required(3, read_grid);
  wall.target_floor_height = f.required(4, read_f32);
  wall.state = f.required(5, read_state);
  wall.progress = f.required(6, read_u64);
  wall.required_progress = f.required(7, read_u64);
  // Required here, defaulted to 0 in read_v2_wall.
  wall.planned_slope_degrees = f.required(8, read_f32);
  wall.reason_blocked = f.defaulted(9, std::optional<std::string>{}, read_optional_string);
  return wall;
}

// All five fields required; a missing one fails the whole connection.
CaveConnection read_connection(const json& value) {
  static constexpr std::array<std::string_view, 5> names = {"connection_id", "a_cell_id", "b_cell_id",
                                                            "side_from_a", "slope_degrees"};
  const Fields f(value, names, "CaveConnection");
  CaveConnection connection;
  connection.connection_id = f.required(0, read_string);
  connection.a_cell_id = f.required(1, read_string);
  connection.b_cell_id = f.required(2, read_string);
  connection.side_from_a = f.required(3, read_side);
  connection.slope_degrees = f.required(4, read_f32);
  return connection;
}

// The version is read as u32 but not compared with any expected number here. Each list defaults to
// empty only when absent; a null list fails because read_list demands an array.
CaveSystem read_system(const json& value) {
  static constexpr std::array<std::string_view, 5> names = {"version", "mines", "cells", "walls", "connections"};
  const Fields f(value, names, "CaveSystem");
  CaveSystem system;
  system.version = f.required(0, read_u32);
  system.mines = f.defaulted(1, std::vector<Mine>{}, [](const json& v) { return read_list(v, read_mine); });
  system.cells = f.defaulted(2, std::vector<CaveCell>{}, [](const json& v) { return read_list(v, read_cell); });
  system.walls = f.defaulted(3, std::vector<CaveWall>{}, [](const json& v) { return read_list(v, read_wall); });
  system.connections = f.defaulted(4, std::vector<CaveConnection>{},
                                   [](const json& v) { return read_list(v, read_connection); });
  return system;
}

// Same reading rules as read_cell, with one level in place of two heights.
detail::V2Cell read_v2_cell(const json& value) {
  static constexpr std::array<std::string_view, 8> names = {"cell_id", "mine_id",    "tile",       "level",
                                                            "kind",    "front_side", "created_by", "created_at_tick"};
  const Fields f(value, names, "V2Cell");
  detail::V2Cell cell;
  cell.cell_id = f.required(0, read_string);
  cell.mine_id = f.required(1, read_string);
  cell.tile = f.required(2, read_grid);
  cell.level = f.required(3, read_i32);
  cell.kind = f.required(4, read_kind);
  cell.front_side = f.defaulted(5, CardinalSide::south, read_side);
  cell.created_by = f.defaulted(6, std::optional<std::string>{}, read_optional_string);
  // An absent tick reads as 0 instead of failing.
  cell.created_at_tick = f.defaulted(7, std::uint64_t{0}, read_u64);
  return cell;
}

detail::V2Wall read_v2_wall(const json& value) {
  static constexpr std::array<std::string_view, 10> names = {
      "wall_id", "from_cell_id", "side", "target_tile", "target_level", "state", "progress",
      "required_progress", "planned_slope_degrees", "reason_blocked"};
  const Fields f(value, names, "V2Wall");
  detail::V2Wall wall;
  wall.wall_id = f.required(0, read_string);
  wall.from_cell_id = f.required(1, read_string);
  wall.side = f.required(2, read_side);
  wall.target_tile = f.required(3, read_grid);
  wall.target_level = f.required(4, read_i32);
  wall.state = f.required(5, read_state);
  wall.progress = f.required(6, read_u64);
  wall.required_progress = f.required(7, read_u64);
  // An absent slope reads as 0.
  wall.planned_slope_degrees = f.defaulted(8, 0.0f, read_f32);
  wall.reason_blocked = f.defaulted(9, std::optional<std::string>{}, read_optional_string);
  return wall;
}

// Only DecodeFault is caught; any other exception thrown while reading passes through to the
// caller.
template <class T, class Read>
std::expected<T, JsonError> decode(const json& value, Read read) {
  try {
    return read(value);
  } catch (const DecodeFault& fault) {
    return std::unexpected(fault.error);
  }
}

// Writing ----------------------------------------------------------------------

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Writes the name at the enumerator's value position, the inverse of read_unit.
template <class Enum, std::size_t N>
json unit_value(Enum value, const std::array<std::string_view, N>& names) {
  return json(std::string(names[static_cast<std::size_t>(value)]));
}

// Each element goes through its record's own writer, so an empty vector still writes an empty
// array.
template <class Record>
json list_value(const std::vector<Record>& list) {
  json array = json::array();
  for (const auto& element : list) array.push_back(Record::to_json_value(element));
  return array;
}

}  // namespace

// Every key is written, created_by as null when absent. Reading accepts that null, so a written
// mine reads back.
json Mine::to_json_value(const Mine& mine) {
  json value = json::object();
  value["mine_id"] = mine.mine_id;
  value["entrance_cell_id"] = mine.entrance_cell_id;
  value["entrance_tile"] = GridCoord::to_json_value(mine.entrance_tile);
  value["created_by"] = optional_text(mine.created_by);
  value["created_at_tick"] = mine.created_at_tick;
  return value;
}

// front_side is always written, even though a read may leave it out.
json CaveCell::to_json_value(const CaveCell& cell) {
  json value = json::object();
  value["cell_id"] = cell.cell_id;
  value["mine_id"] = cell.mine_id;
  value["tile"] = GridCoord::to_json_value(cell.tile);
  value["floor_height"] = protocol::f32_value(cell.floor_height);
  value["ceiling_height"] = protocol::f32_value(cell.ceiling_height);
  value["kind"] = unit_value(cell.kind, kind_names);
  value["front_side"] = unit_value(cell.front_side, side_names);
  value["created_by"] = optional_text(cell.created_by);
  value["created_at_tick"] = cell.created_at_tick;
  return value;
}

// reason_blocked is written as null when there is none.
json CaveWall::to_json_value(const CaveWall& wall) {
  json value = json::object();
  value["wall_id"] = wall.wall_id;
  value["from_cell_id"] = wall.from_cell_id;
  value["side"] = unit_value(wall.side, side_names);
  value["target_tile"] = GridCoord::to_json_value(wall.target_tile);
  value["target_floor_height"] = protocol::f32_value(wall.target_floor_height);
  value["state"] = unit_value(wall.state, state_names);
  value["progress"] = wall.progress;
  value["required_progress"] = wall.required_progress;
  value["planned_slope_degrees"] = protocol::f32_value(wall.planned_slope_degrees);
  value["reason_blocked"] = optional_text(wall.reason_blocked);
  return value;
}

// All five fields written as an object; the array form is only ever read.
json CaveConnection::to_json_value(const CaveConnection& connection) {
  json value = json::object();
  value["connection_id"] = connection.connection_id;
  value["a_cell_id"] = connection.a_cell_id;
  value["b_cell_id"] = connection.b_cell_id;
  value["side_from_a"] = unit_value(connection.side_from_a, side_names);
  value["slope_degrees"] = protocol::f32_value(connection.slope_degrees);
  return value;
}

// All four lists are written even when empty, so the output always carries every key.
json CaveSystem::to_json_value(const CaveSystem& system) {
  json value = json::object();
  value["version"] = system.version;
  value["mines"] = list_value(system.mines);
  value["cells"] = list_value(system.cells);
  value["walls"] = list_value(system.walls);
  value["connections"] = list_value(system.connections);
  return value;
}

// Turns a thrown fault into the error value; from_json_value never throws DecodeFault.
std::expected<Mine, JsonError> Mine::from_json_value(const json& value) { return decode<Mine>(value, read_mine); }

std::expected<CaveCell, JsonError> CaveCell::from_json_value(const json& value) {
  return decode<CaveCell>(value, read_cell);
}

std::expected<CaveWall, JsonError> CaveWall::from_json_value(const json& value) {
  return decode<CaveWall>(value, read_wall);
}

std::expected<CaveConnection, JsonError> CaveConnection::from_json_value(const json& value) {
  return decode<CaveConnection>(value, read_connection);
}

std::expected<CaveSystem, JsonError> CaveSystem::from_json_value(const json& value) {
  return decode<CaveSystem>(value, read_system);
}

namespace detail {

// Version 2 records are only read; no writer exists for them here.
std::expected<V2Cell, JsonError> V2Cell::from_json_value(const json& value) {
  return decode<V2Cell>(value, read_v2_cell);
}

// Follows read_v2_wall's defaults for slope and reason.
std::expected<V2Wall, JsonError> V2Wall::from_json_value(const json& value) {
  return decode<V2Wall>(value, read_v2_wall);
}

}  // namespace detail
}  // namespace orvel::world
