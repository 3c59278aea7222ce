// The definition of a family's round trips, for the units that instantiate
// one family each (codec_round_trip_<family>.cpp and the like in the world
// tests): `template void check_family<SomeRecords>(Rng&, int);`.
#pragma once

#include "codec_round_trip.hpp"

namespace orvel::protocol::testing {

template <class Family>
void check_family(Rng& rng, int rounds) {
  check_every_listed_type(Family{}, rng, rounds);
}

}  // namespace orvel::protocol::testing
