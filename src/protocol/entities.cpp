// Stored row text of the entity records and the chunk list columns, all
// through the record codec and the tables of entities_codec.hpp.
#include "protocol/entities.hpp"

#include "protocol/entities_codec.hpp"

namespace orvel::protocol {

std::string encode_corner_heights(std::span<const std::int32_t> heights) { return encode_text(heights); }
std::expected<std::vector<std::int32_t>, JsonError> decode_corner_heights(std::string_view text) {
  return decode_text<std::vector<std::int32_t>>(text);
}

std::string encode_tile_materials(std::span<const std::string> materials) { return encode_text(materials); }
std::expected<std::vector<std::string>, JsonError> decode_tile_materials(std::string_view text) {
  return decode_text<std::vector<std::string>>(text);
}

std::optional<std::string> non_finite_field(const TreeInstance& record) { return find_non_finite(record); }
std::optional<std::string> non_finite_field(const ItemPile& record) { return find_non_finite(record); }
std::optional<std::string> non_finite_field(const CharacterState& record) { return find_non_finite(record); }

}  // namespace orvel::protocol
