// Round trips of the records the server's messages embed.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<EmbeddedRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
