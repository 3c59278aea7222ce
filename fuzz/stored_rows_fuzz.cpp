// Fuzz target of what the server reads back from its own database: entity
// rows, chunk list columns and cave documents. A stored row is as hostile as a
// frame: every text either reads, and then writes back to a text that reads to
// the same record, or is refused with a placed fault; a cave document of any
// shape loads, links and writes without crashing, and one that reads whole
// comes out of start-up as a document that reads whole, which the save then
// writes. The cave work of one input is bounded (fuzz_support.hpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/entities_codec.hpp"
#include "protocol/json_reader.hpp"
#include "world/caves.hpp"
#include "world/world.hpp"

namespace {

namespace protocol = orvel::protocol;
namespace world = orvel::world;

[[noreturn]] void fail(const char* what, std::string_view detail) { orvel::fuzz::fail("stored_rows_fuzz", what, detail); }

template <class Record>
void check_record(std::string_view text) {
  auto record = protocol::decode_text<Record>(text);
  if (!record) {
    if (record.error().line == 0 || record.error().message.empty()) fail("unplaced fault", record.error().to_string());
    return;
  }
  const std::string written = protocol::encode_text(*record);
  auto again = protocol::decode_text<Record>(written);
  // A record with a non-finite float is written with null and can't be read
  // back; the store refuses to write such a record.
  if (protocol::non_finite_field(*record)) {
    if (again) fail("a non-finite float survived the text", written);
    return;
  }
  if (!again) fail("written record does not read back", written);
  if (!(*again == *record)) fail("record changed through its text", written);
  if (protocol::encode_text(*again) != written) fail("record text not stable", written);
}

template <class Decode, class Encode>
void check_column(std::string_view text, Decode decode, Encode encode) {
  auto list = decode(text);
  if (!list) return;
  const std::string written = encode(*list);
  auto again = decode(written);
  if (!again || *again != *list) fail("chunk column changed through its text", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_record<protocol::TreeInstance>(text);
  check_record<protocol::ItemPile>(text);
  check_record<protocol::CharacterState>(text);
  check_column(text, protocol::decode_corner_heights,
               [](const auto& list) { return protocol::encode_corner_heights(list); });
  check_column(text, protocol::decode_tile_materials,
               [](const auto& list) { return protocol::encode_tile_materials(list); });

  if (auto document = protocol::parse_value(text)) {
    if (orvel::fuzz::cells_at_most(*document) > orvel::fuzz::kCellBudget) return 0;
    // The store's load keeps a document that reads whole and replaces any other.
    const bool whole = world::validate_caves_document(*document).has_value();
    world::World loaded;
    loaded.caves = world::WorldCaves(std::move(*document));
    world::load_world_caves(loaded, [](std::int32_t, std::int32_t) { return 1.0f; });
    if (loaded.caves.records() == nullptr) fail("cave document lost", text);
    if (whole) {
      if (auto valid = world::validate_caves_document(loaded.caves.document()); !valid)
        fail("start-up made a cave document that does not read whole", valid.error());
    }
    const auto system = world::CaveSystem::from_json(loaded.caves.document(), loaded.tile_size);
    const auto written = system.to_json();
    if (!(world::CaveSystem::from_json(written, loaded.tile_size).to_json() == written))
      fail("cave document not stable", text);
  }
  return 0;
}
