// The fields of composite ids: pieces and tile coordinates.
#include "simulation/id_fields.hpp"

#include <limits>

namespace orvel::simulation {

// Example: "surface_scaffold:floor:12:-3" with ':' gives four pieces, and "" gives one empty
// piece. The views point into `id`, so its storage must outlive them.
std::vector<std::string_view> id_pieces(std::string_view id, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = id.find(separator);
    pieces.push_back(id.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    id.remove_prefix(at + 1);
  }
}

// The magnitude is capped at 2^31 inside the loop, so the 64-bit sum cannot overflow.
// "-2147483648" is accepted, while "2147483648" fails the maximum check; "", "+" and "-" alone
// give none.
std::optional<std::int32_t> id_coordinate(std::string_view piece) noexcept {
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{1} << 31) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace orvel::simulation
