// Round trips of the stored entities.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<EntityRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
