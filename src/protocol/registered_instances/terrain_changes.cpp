// The codec's functions of the world changes of the terrain and structures,
// instantiated once for the programs that go over the protocol's whole list.
#include "protocol/registered_instances.hpp"

ORVEL_PROTOCOL_INSTANTIATE_FAMILY(ORVEL_PROTOCOL_TERRAIN_CHANGE_RECORDS)
