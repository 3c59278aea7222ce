// Round trips of the records the client's requests embed and the client's message.
#include "codec_round_trip_family.hpp"
#include "protocol/registered_instances.hpp"

namespace orvel::protocol::testing {

template void check_family<ClientMessageRecords>(Rng& rng, int rounds);

}  // namespace orvel::protocol::testing
