// The codec's functions of every type on the protocol's list, declared as
// instantiated elsewhere (codec/instances.hpp): a unit that includes this
// header calls them instead of compiling them again. Each family's are
// instantiated once, in the library orvel_protocol_instances
// (registered_instances/<family>.cpp), which the programs that go over the
// whole list link: the round-trip test and the records fuzz target.
//
// The types are those of the families' list macros (registered_records.hpp):
// a type put on its family's list has its instances with no further step.
#pragma once

#include "protocol/codec/instances.hpp"
#include "protocol/registered_records.hpp"

// X names a record, enumeration or tagged record (with a message's payload
// its name, which is not needed here), M a message (read only from a frame).
#define ORVEL_PROTOCOL_EXTERN_INSTANCES(T, ...) ORVEL_CODEC_INSTANCES(extern, orvel::protocol::T)
#define ORVEL_PROTOCOL_EXTERN_WRITERS(T) ORVEL_CODEC_WRITER_INSTANCES(extern, orvel::protocol::T)
#define ORVEL_PROTOCOL_EXTERN_FAMILY(family) family(ORVEL_PROTOCOL_EXTERN_INSTANCES, ORVEL_PROTOCOL_EXTERN_WRITERS)
ORVEL_PROTOCOL_RECORD_FAMILIES(ORVEL_PROTOCOL_EXTERN_FAMILY)

// In the one unit of a family, at global scope:
//   ORVEL_PROTOCOL_INSTANTIATE_FAMILY(ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS)
#define ORVEL_PROTOCOL_INSTANCES(T, ...) ORVEL_CODEC_INSTANCES(, orvel::protocol::T)
#define ORVEL_PROTOCOL_WRITERS(T) ORVEL_CODEC_WRITER_INSTANCES(, orvel::protocol::T)
#define ORVEL_PROTOCOL_INSTANTIATE_FAMILY(family) family(ORVEL_PROTOCOL_INSTANCES, ORVEL_PROTOCOL_WRITERS)
