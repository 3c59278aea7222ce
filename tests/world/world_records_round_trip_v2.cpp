// Round trips of version 2 cave documents.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"
#include "world/registered_records.hpp"

namespace orvel::protocol::testing {

template void check_family<world::CaveDocumentV2Records>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
