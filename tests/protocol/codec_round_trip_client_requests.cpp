// Round trips of the client's requests.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<ClientRequestRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
