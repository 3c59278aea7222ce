// The codec's functions of the records the client's requests embed and of
// the client's message, instantiated once for the programs that go over the
// protocol's whole list.
#include "protocol/registered_instances.hpp"

ORVEL_PROTOCOL_INSTANTIATE_FAMILY(ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS)
