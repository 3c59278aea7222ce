// What the fuzz targets share: stopping on a finding with what was found, and
// the bound on the cave work of one input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::fuzz {

[[noreturn]] inline void fail(const char* target, const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %s\n%.*s\n", target, what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The cells that reading a cave document can make: the cells it lists, and
// for each legacy chain its first tile and at most 4,096 more (a count whose
// low 32 bits read negative takes no step, but is counted here in full).
inline std::size_t cells_at_most(const nlohmann::json& document) {
  if (!document.is_object()) return 0;
  std::size_t cells = 0;
  if (const auto listed = document.find("cells"); listed != document.end() && listed->is_array())
    cells += listed->size();
  for (const char* key : {"entrances", "tunnels"}) {
    const auto chains = document.find(key);
    if (chains == document.end() || !chains->is_array()) continue;
    for (const auto& chain : *chains) {
      cells += 1;
      if (!chain.is_object()) continue;
      const auto extensions = chain.find("extensions");
      if (extensions == chain.end()) continue;
      if (extensions->is_number_unsigned()) {
        cells += static_cast<std::size_t>(std::min<std::uint64_t>(extensions->get<std::uint64_t>(), 4096));
      } else if (extensions->is_number_integer() && extensions->get<std::int64_t>() > 0) {
        cells += static_cast<std::size_t>(std::min<std::int64_t>(extensions->get<std::int64_t>(), 4096));
      }
    }
  }
  return cells;
}

// One legacy record may make 4,097 cells, several megabytes of document out
// of 78 bytes. An input that could make more cells than this is passed over,
// so that every unit's work stays within a second or so and a slow unit is a
// finding, not the cost of a large but lawful cave.
inline constexpr std::size_t kCellBudget = 5000;

}  // namespace orvel::fuzz
