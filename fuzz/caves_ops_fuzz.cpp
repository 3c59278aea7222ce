// Fuzz target of the cave operations on hostile documents: the bytes before
// the first NUL are a cave document, those after it a program of operations
// as the caving actions run them (open a mine, mine a wall level or down by
// its id or at a tile, link a cell, link every cell). Whatever the document,
// nothing crashes; a document that reads whole gives a system whose document,
// after the operations, reads whole again, back into the same system; a
// mine opens exactly when can_open_mine_at says so, and a strike reports a
// change exactly when it made one. The world's indexed records take the
// same operations and stay equal to the scanned system throughout, and the
// document's text written from them is the text of its free value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "world/caves.hpp"
#include "world/caves_codec.hpp"
#include "world/caves_text.hpp"
#include "world/world_caves.hpp"

namespace {

namespace protocol = orvel::protocol;
namespace world = orvel::world;

[[noreturn]] void fail(const char* what, std::string_view detail) { orvel::fuzz::fail("caves_ops_fuzz", what, detail); }

// The operation bytes, read one at a time; zeros once they run out.
class Program {
 public:
  explicit Program(std::string_view bytes) : bytes_(bytes) {}
  bool done() const noexcept { return at_ >= bytes_.size(); }
  std::uint8_t byte() noexcept { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0; }
  // A small signed step.
  std::int32_t offset() noexcept { return static_cast<std::int8_t>(byte()) % 4; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Each operation is checked against a copy of the system taken before it, so
// the systems are kept small; start-up's work on large documents is the
// stored-rows target's.
constexpr std::size_t kCellBudget = 300;

// The world tile sizes an operation may be given: the default and a few
// others a stored world might hold.
constexpr std::array<float, 4> kTileSizes = {2.0f, 0.5f, 1.0f, 3.5f};
// The strike slopes and amounts the caving actions pass.
constexpr std::array<float, 2> kSlopes = {0.0f, -20.0f};
constexpr std::array<std::uint64_t, 2> kAmounts = {1, 5};

template <class List>
std::size_t pick(Program& program, const List& list) {
  return list.empty() ? 0 : program.byte() % list.size();
}

// A tile near an existing cell (or near the origin).
world::GridCoord near_tile(Program& program, const world::CaveSystem& system) {
  world::GridCoord tile{0, 0};
  if (!system.cells.empty()) tile = system.cells[pick(program, system.cells)].tile;
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(tile.x) + static_cast<std::uint32_t>(program.offset())),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(tile.z) + static_cast<std::uint32_t>(program.offset()))};
}

// A floor near an existing cell's (to meet overlaps) or a small one.
float floor_for(Program& program, const world::CaveSystem& system) {
  const std::uint8_t choice = program.byte();
  const float step = static_cast<float>(static_cast<std::int8_t>(program.byte())) * 0.25f;
  if (choice % 2 == 0 && !system.cells.empty()) return system.cells[choice / 2 % system.cells.size()].floor_height + step;
  return step;
}

std::string text_of(const world::CaveSystem& system) { return protocol::to_text(system.to_json()); }

// The indexed records against the scanned system, compared as their
// documents' texts (a NaN is equal to nothing, its null is).
void same_records(const world::IndexedCaves& indexed, const world::CaveSystem& system) {
  const std::string written = world::caves_document_text(indexed.system()).text();
  if (written != text_of(system)) fail("the indexed records left the scanned system", written);
}

// `check`: the system's floats are finite, so that comparing systems tells
// whether an operation changed anything.
void run(world::CaveSystem& system, Program& program, float tile_size, bool check) {
  world::IndexedCaves indexed(system);
  for (int count = 0; count < 64 && !program.done(); ++count) {
    const world::CaveSystem before = check ? system : world::CaveSystem{};
    switch (program.byte() % 6) {
      case 0: {
        const world::GridCoord tile = near_tile(program, system);
        const world::CardinalSide side = world::cardinal_side_from_index(program.byte());
        const float floor = floor_for(program, system);
        const bool can_open = system.can_open_mine_at(tile, floor);
        if (indexed.can_open_mine_at(tile, floor) != can_open) fail("the index disagrees on opening", text_of(system));
        const auto creator = program.byte() % 2 == 0 ? std::optional<std::string>("fuzz") : std::nullopt;
        system.open_mine(tile, side, creator, floor);
        indexed.open_mine(tile, side, creator, floor);
        if (check && can_open != !(system == before)) fail("can_open_mine_at disagrees with open_mine", text_of(before));
        break;
      }
      case 1:
      case 2: {
        const float slope = kSlopes[program.byte() % kSlopes.size()];
        const std::uint64_t amount = kAmounts[program.byte() % kAmounts.size()];
        world::MineWallResult result = world::MineWallResult::no_minable_wall;
        std::optional<std::size_t> wall;
        if (program.byte() % 2 == 0) {
          const std::string wall_id = system.walls.empty() ? "none" : system.walls[pick(program, system.walls)].wall_id;
          wall = indexed.minable_wall(wall_id);
          result = system.mine_wall_by_id(wall_id, slope, amount, tile_size);
        } else {
          const world::GridCoord tile = near_tile(program, system);
          const world::CardinalSide side = world::cardinal_side_from_index(program.byte());
          wall = indexed.minable_wall_at(tile, side);
          result = system.mine_wall_at(tile, side, slope, amount, tile_size);
        }
        const world::MineWallResult predicted =
            wall ? indexed.strike_result(*wall, amount) : world::MineWallResult::no_minable_wall;
        const world::MineWallResult struck =
            wall ? indexed.mine_wall(*wall, slope, amount, tile_size) : world::MineWallResult::no_minable_wall;
        if (predicted != result || struck != result) fail("the index disagrees on a strike", text_of(before));
        const bool changed = !(system == before);
        if (check && (result == world::MineWallResult::no_minable_wall) == changed)
          fail("a strike's result disagrees with its change", text_of(before));
        break;
      }
      case 3:
      case 4:
        if (!system.cells.empty()) system.link_cell(system.cells[pick(program, system.cells)].cell_id);
        indexed = world::IndexedCaves(system);
        break;
      default:
        system.link_all_cells();
        indexed = world::IndexedCaves(system);
        break;
    }
    same_records(indexed, system);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  Program program(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

  auto document = protocol::parse_value(text);
  if (!document || orvel::fuzz::cells_at_most(*document) > kCellBudget) return 0;
  const float tile_size = kTileSizes[program.byte() % kTileSizes.size()];
  // The simulation only ever holds documents the load kept; the operations
  // run on the others too and must not crash there.
  const bool whole = world::validate_caves_document(*document).has_value();
  world::CaveSystem system = world::CaveSystem::from_json(*document, tile_size);
  run(system, program, tile_size, whole);
  if (!whole) return 0;

  // As the shard stores it: the document as text, which the next load reads.
  const std::string written = protocol::to_text(system.to_json());
  auto stored = protocol::parse_value(written);
  if (!stored) fail("the written cave document does not parse", written);
  if (auto valid = world::validate_caves_document(*stored); !valid)
    fail("the operations made a cave document that does not read whole", valid.error());
  const auto again = protocol::decode_value<world::CaveSystem>(*stored);
  if (!again || !(*again == system)) fail("the cave system changed through its document", written);
  return 0;
}
