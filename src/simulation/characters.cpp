// Characters: the login, item grant and movement report operations, the
// position correction of a world load, and the start-up re-keying of ids.
#include "simulation/characters.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "protocol/json_writer.hpp"
#include "simulation/inventory.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "support/log.hpp"
#include "support/numeric.hpp"
#include "world/caves.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation {
namespace {

// Log targets for the character and inventory messages. kNear is the 0.001 tolerance shared by the
// near-zero and approximate-equality tests.
constexpr std::string_view kCharactersTarget = "orvel_simulation::characters";
constexpr std::string_view kInventoryTarget = "orvel_simulation::inventory";
constexpr float kNear = 0.001f;

// Finite in all three coordinates. SyncCharacterState uses this to refuse a reported position
// holding a NaN or infinity.
bool all_finite(const world::WorldPosition& position) noexcept {
  return std::isfinite(position[0]) && std::isfinite(position[1]) && std::isfinite(position[2]);
}

// All four numbers must be finite, so one bad value rejects the whole stats report.
bool all_finite(const protocol::CharacterStats& stats) noexcept {
  return std::isfinite(stats.hp.current) && std::isfinite(stats.hp.maximum) && std::isfinite(stats.stamina.current) &&
         std::isfinite(stats.stamina.maximum);
}

// "[x, y, z]" for the log, with each number's shortest digits.
std::string position_text(const world::WorldPosition& position) {
  // Numbers are joined with ", " and have no trailing separator, so three coordinates give one
  // opening bracket, two separators and one closing bracket.
  std::string out = "[";
  for (std::size_t i = 0; i < position.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(protocol::f32_display_text(position[i]));
  }
  out.push_back(']');
  return out;
}

// Both positions are turned into display text before the warning is logged under the characters
// target, with the character id as a text field.
void log_moved(std::string_view message, const std::string& character_id, const world::WorldPosition& from,
               const world::WorldPosition& to) {
  const std::string from_text = position_text(from);
  const std::string to_text = position_text(to);
  log::warn(kCharactersTarget, message,
            {log::text("character_id", character_id), log::display("from", from_text), log::display("to", to_text)});
}

// Only the bytes 'A' to 'Z' change, so multi-byte UTF-8 sequences pass through untouched:
// "Alice_9" becomes "alice_9".
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// The stats start as {100, 100} for hp and {100, 100} for stamina. Inventory and skills keep their
// default empty values.
protocol::CharacterState new_character(const world::World& world, const std::string& character_id) {
  protocol::CharacterState character;
  character.character_id = character_id;
  character.position = world::spawn_position(world);
  character.stats = protocol::CharacterStats{{100.0f, 100.0f}, {100.0f, 100.0f}};
  return character;
}

// A record is inserted only when the id is absent; nothing is marked pending here, so a caller
// that creates must mark the character itself.
protocol::CharacterState& find_or_create_character(world::World& world, const std::string& character_id) {
  auto found = world.characters.find(character_id);
  if (found == world.characters.end()) {
    found = world.characters.emplace(character_id, new_character(world, character_id)).first;
  }
  return found->second;
}

protocol::CharacterState& find_or_create_character(Shard& shard, const std::string& character_id) {
  return find_or_create_character(shard.world(), character_id);
}

// fabs of a NaN compared with <= is false, so any NaN coordinate makes the result false. Login
// uses this to treat a position at the origin as never set.
bool vec3_near_zero(const world::WorldPosition& position) noexcept {
  return std::fabs(position[0]) <= kNear && std::fabs(position[1]) <= kNear && std::fabs(position[2]) <= kNear;
}

// Example: (1.0005, 0, 0) against (1, 0, 0) is equal; a difference of 0.002 on any axis is not.
bool vec3_approx_eq(const world::WorldPosition& a, const world::WorldPosition& b) noexcept {
  // Written so that a NaN on either side makes the comparison false.
  return std::fabs(a[0] - b[0]) <= kNear && std::fabs(a[1] - b[1]) <= kNear && std::fabs(a[2] - b[2]) <= kNear;
}

// The tile grid is centred on the world origin: u = (x + s·w/2) / s. With tile size 2 and 64 tiles
// across, x = 0 gives u = 32 (tile 32), x = -64 gives tile 0, and x = 64 gives u = 64, which falls
// outside.
bool is_in_cave(const world::World& world, const world::WorldPosition& position) {
  const float x = position[0];
  const float z = position[2];
  if (!std::isfinite(x) || !std::isfinite(z)) return false;
  const float s = world.tile_size;
  const std::uint32_t across = world::tiles_x(world);
  const std::uint32_t down = world::tiles_y(world);
  // A zero, negative or NaN tile size, or an empty grid, would make the division meaningless, so
  // such a world has no caves.
  if (!(s > 0.0f) || across == 0 || down == 0) return false;
  const float w = static_cast<float>(across);
  const float h = static_cast<float>(down);
  const float u = (x + s * w * 0.5f) / s;
  const float v = (z + s * h * 0.5f) / s;
  // Written so that a NaN (an infinite tile size) falls outside.
  if (!(u >= 0.0f && v >= 0.0f && u < w && v < h)) return false;
  // u and v are already inside [0, w) and [0, h) here, so the floors fit in 32 bits; saturation
  // only guards the conversion.
  return world::CavesView(world)->cell_exists_at(
      world::GridCoord{saturating_i32(std::floor(u)), saturating_i32(std::floor(v))});
}

// Login creates a missing character, moves one still at the origin to the spawn point, and tops up
// the starter kit. The character is marked pending only when one of these changed it, so a repeat
// login of an intact character writes nothing.
Login::Reply Login::perform(Shard& shard, const Login& command) {
  const std::string& character_id = command.character_id;
  world::World& world = shard.world();
  bool changed = false;
  auto found = world.characters.find(character_id);
  if (found == world.characters.end()) {
    found = world.characters.emplace(character_id, new_character(world, character_id)).first;
    changed = true;
  }
  protocol::CharacterState& character = found->second;
  if (vec3_near_zero(character.position)) {
    character.position = world::spawn_position(world);
    changed = true;
  }
  // A kit item already held keeps its count. A missing one is added with quantity 1, appended in
  // starter_kit order.
  for (const std::string_view kit_item : starter_kit) {
    if (!inventory_has(character.inventory, kit_item, 1)) {
      inventory_add(character.inventory, std::string(kit_item), 1);
      changed = true;
    }
  }
  // The logged "items" count is the number of stacks, not the sum of their quantities.
  std::vector<protocol::ItemStack> items = inventory_snapshot(character);
  if (changed) shard.pending().character(character_id);
  log::info(kInventoryTarget, "character logged in",
            {log::text("character_id", character_id), log::unsigned_integer("items", items.size())});
  return items;
}

// The character is marked pending even when the quantity is 0 and the inventory did not change;
// add_items creates the character at the spawn point when it is missing.
GiveItem::Reply GiveItem::perform(Shard& shard, const GiveItem& command) {
  const std::string& character_id = command.character_id;
  std::vector<protocol::ItemStack> items = add_items(shard, character_id, command.item_id, command.quantity);
  shard.pending().character(character_id);
  log::info(kInventoryTarget, "item granted",
            {log::text("character_id", character_id), log::text("item_id", command.item_id),
             log::unsigned_integer("quantity", command.quantity)});
  return items;
}

// The reply is the stored position afterwards. When the report was refused, it is the old
// position.
SyncCharacterState::Reply SyncCharacterState::perform(Shard& shard, const SyncCharacterState& command) {
  const std::string& character_id = command.character_id;
  const Position& position = command.position;
  const std::optional<protocol::CharacterStats>& stats = command.stats;
  world::World& world = shard.world();
  std::optional<Position> recovered;
  // A position over a cave cell is taken as reported; only elsewhere may recover_fallen_position
  // supply a replacement.
  if (!is_in_cave(world, position)) recovered = world::recover_fallen_position(world, position);
  const Position& reported_or_recovered = recovered ? *recovered : position;
  protocol::CharacterState& character = find_or_create_character(world, character_id);
  // A position or stat that is not a number can't be stored (nor read back),
  // so such a report keeps what the character had.
  if (all_finite(reported_or_recovered)) character.position = reported_or_recovered;
  if (stats && all_finite(*stats)) character.stats = *stats;
  // This is marked on every report, even when neither position nor stats were stored.
  shard.pending().character(character_id);
  // The warning logs the position as reported and the one it was replaced with.
  if (recovered) log_moved("fallen character recovered to terrain surface", character_id, position, *recovered);
  return character.position;
}

// Nothing happens for a missing character, one over a cave cell, or a clamp that moves no axis by
// more than 0.001. The last case keeps rounding noise from marking and logging.
void correct_character_position(Shard& shard, const std::string& character_id) {
  world::World& world = shard.world();
  const auto found = world.characters.find(character_id);
  if (found == world.characters.end()) return;
  protocol::CharacterState& character = found->second;
  if (is_in_cave(world, character.position)) return;
  const world::WorldPosition corrected = world::clamp_position_to_ground(world, character.position);
  if (vec3_approx_eq(corrected, character.position)) return;
  const world::WorldPosition before = character.position;
  character.position = corrected;
  shard.pending().character(character_id);
  log_moved("character position corrected to terrain surface", character_id, before, corrected);
}

// Records are moved out into a std::map keyed by the lowered id, then the world's table is cleared
// and refilled in key order. The world's old keys are ignored; each record's own character_id is
// what gets lowered.
void rekey_characters_lowercase(world::World& world) {
  struct Kept {
    std::string stored_id;  // the record's id before lowering
    protocol::CharacterState record;
  };
  std::map<std::string, Kept> kept;
  for (auto& [key, record] : world.characters) {
    std::string lowered = ascii_lower(record.character_id);
    auto [slot, fresh] = kept.try_emplace(std::move(lowered));
    Kept& holder = slot->second;
    if (fresh) {
      holder = Kept{record.character_id, std::move(record)};
      continue;
    }
    // Two records now share one id and only one can stay: the one whose id
    // was lower-case already (the name players log in with), else the one
    // first in byte order. The other is named in the log, as it is lost.
    const bool holder_was_lower = holder.stored_id == slot->first;
    // Example: "Bob" then "bob" makes "bob" replace the holder; "bob" then "Bob" keeps "bob". For
    // "Bob" and "BOB", neither is lower-case, so "BOB" stays, because 'O' sorts before 'o' in
    // bytes.
    const bool replace = !holder_was_lower && (record.character_id == slot->first || record.character_id < holder.stored_id);
    std::string dropped = replace ? holder.stored_id : record.character_id;
    if (replace) holder = Kept{record.character_id, std::move(record)};
    log::warn(kCharactersTarget, "character dropped: its id repeats another's once lower-cased",
              {log::text("character_id", dropped), log::text("kept_character_id", holder.stored_id)});
  }
  world.characters.clear();
  for (auto& [id, holder] : kept) {
    // The record's id is set to the lowered key, so the key and character_id always agree
    // afterwards.
    holder.record.character_id = id;
    world.characters.emplace(id, std::move(holder.record));
  }
}

}  // namespace orvel::simulation
