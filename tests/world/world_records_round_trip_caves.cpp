// Round trips of the cave document of the current version and of the
// protocol's types its records hold.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"
#include "world/registered_records.hpp"

namespace orvel::protocol::testing {

template void check_family<world::CaveDocumentRecords>(Rng& rng, int rounds);
template void check_family<world::BorrowedRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
