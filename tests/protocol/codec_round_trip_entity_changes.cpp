// Round trips of the world changes of items, skills, trees and entities.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<EntityChangeRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
