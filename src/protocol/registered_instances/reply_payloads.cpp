// The codec's functions of the server's replies and a timed action's
// messages, instantiated once for the programs that go over the protocol's
// whole list.
#include "protocol/registered_instances.hpp"

ORVEL_PROTOCOL_INSTANTIATE_FAMILY(ORVEL_PROTOCOL_REPLY_PAYLOAD_RECORDS)
