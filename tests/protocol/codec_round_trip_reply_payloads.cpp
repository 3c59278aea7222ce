// Round trips of the server's replies and a timed action's messages.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<ReplyPayloadRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
