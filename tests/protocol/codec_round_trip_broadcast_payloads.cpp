// Round trips of the server's broadcasts and its message.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<BroadcastPayloadRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
