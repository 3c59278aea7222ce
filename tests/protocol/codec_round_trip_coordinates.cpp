// Round trips of the coordinates.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<CoordinateRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
