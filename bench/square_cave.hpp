// The large test cave of the cave benchmarks: a square of cells in one mine,
// written in the oldest document layout so that building it goes through
// the same reader as start-up.
#pragma once

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace orvel::bench {

// A square cave of side × side cells in one mine: an entrance column along z
// at x = 0 and a tunnel row running west (+x) from each of its cells.
inline nlohmann::json square_legacy_document(std::int64_t side) {
  using nlohmann::json;
  json entrances = json::array();
  json entrance = json::object();
  entrance["tile"] = json::array({0, 0});
  entrance["front_side"] = 0;
  entrance["extensions"] = side - 1;
  entrances.push_back(entrance);
  json tunnels = json::array();
  for (std::int64_t z = 0; z < side; ++z) {
    json tunnel = json::object();
    tunnel["tile"] = json::array({1, z});
    tunnel["front_side"] = 3;
    tunnel["extensions"] = side - 2;
    tunnels.push_back(tunnel);
  }
  json document = json::object();
  document["entrances"] = entrances;
  document["tunnels"] = tunnels;
  return document;
}

// The side of the square closest to holding `cells` cells.
inline std::int64_t square_side_for(std::int64_t cells) {
  return std::llround(std::sqrt(static_cast<double>(cells)));
}

}  // namespace orvel::bench
