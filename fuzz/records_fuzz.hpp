// The entry of the records fuzz target's checks, for a type of one of the
// two parts of the protocol's list the target compiles apart: the checks of
// each part (records_fuzz_checks.hpp) are instantiated in a unit of their
// own (records_fuzz_client.cpp, records_fuzz_server.cpp), on the codec's
// instances compiled once (protocol/registered_instances.hpp), so that no
// unit compiles the codec for the whole list.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "protocol/registered_records.hpp"

namespace orvel::fuzz::records {

namespace protocol = orvel::protocol;

// What the client sends and the records it shares with the server, then
// what only the server writes: the whole list in order.
using ClientPart = protocol::JoinedRecords<
    protocol::RecordFamilies<protocol::CoordinateRecords, protocol::TargetRecords, protocol::EntityRecords,
                             protocol::ClientRequestRecords, protocol::ClientMessageRecords>>;
using ServerPart = protocol::JoinedRecords<
    protocol::RecordFamilies<protocol::EmbeddedRecords, protocol::TerrainChangeRecords,
                             protocol::EntityChangeRecords, protocol::ReplyPayloadRecords,
                             protocol::BroadcastPayloadRecords>>;
static_assert(std::is_same_v<protocol::JoinedRecords<protocol::RecordFamilies<ClientPart, ServerPart>>,
                             protocol::ProtocolRecords>,
              "the two parts are the whole list, in order");

// Reads `text` as the type at `index` of `Part` and checks what it reads.
template <class Part>
void check_in_part(std::size_t index, std::string_view text);

}  // namespace orvel::fuzz::records
