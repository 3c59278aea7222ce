// Coordinate helpers that need no codec.
#include "protocol/coords.hpp"

namespace orvel::protocol {

nlohmann::json GridCoord::to_json_value(GridCoord coord) {
  nlohmann::json value = nlohmann::json::object();
  value["x"] = static_cast<std::int64_t>(coord.x);
  value["z"] = static_cast<std::int64_t>(coord.z);
  return value;
}

}  // namespace orvel::protocol
