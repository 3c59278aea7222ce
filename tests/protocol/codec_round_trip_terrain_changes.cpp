// Round trips of the world changes of the terrain and structures.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<TerrainChangeRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
