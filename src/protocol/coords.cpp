// Coordinate helpers built on the coordinate tables.
#include "protocol/coords.hpp"

#include "protocol/coords_codec.hpp"

namespace orvel::protocol {

nlohmann::json GridCoord::to_json_value(GridCoord coord) { return encode_value(coord); }

}  // namespace orvel::protocol
