// The arms that open a session and load the world: hello, load_world,
// load_chunks and update_interest, with the square of chunks around a centre
// and the connection's interest area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/session/message_handler.hpp"
#include "net/state/registries.hpp"
#include "net/state/server_state.hpp"
#include "protocol/client_messages.hpp"
#include "protocol/coords.hpp"
#include "protocol/server_records.hpp"
#include "simulation/world_views.hpp"

namespace orvel::net {

// The most coordinates one load_chunks may name, repeats counted: each one
// may cost a whole chunk message.
inline constexpr std::size_t max_load_chunks = 4096;

// The chunks within `radius` of the centre, rows of equal z from low to high,
// x ascending within a row. The radius is the client's unsigned field read as
// signed: 2^31 and more give no chunk. The square is kept to `grid` (the
// world's chunks and their margin), so a radius far beyond the map costs no
// more than the map; a square that lies wholly outside the grid keeps its
// centre alone, so it stays an area that sees nothing of the world rather
// than becoming the empty area that sees all of it.
std::vector<protocol::ChunkCoord> chunks_in_square(std::int32_t centre_x, std::int32_t centre_z, std::uint32_t radius,
                                                   const simulation::ChunkBounds& grid);

// Makes the listed chunks (each once) the connection's whole interest area,
// published in `interests` and kept by the connection; returns the area it
// replaced (null for the first).
std::shared_ptr<const InterestSet> replace_interest(MessageContext& context,
                                                    const std::vector<protocol::ChunkCoord>& chunks);

// One `terrain_chunks_snapshot` per chunk record of the answer, in its order,
// each stamped with the request's id.
Replies chunk_messages_for_load_chunks(const ServerState& state, const std::optional<std::string>& request_id,
                                       protocol::TerrainChunksSnapshot answer);

boost::asio::awaitable<Replies> handle_hello(MessageContext& context, const std::optional<std::string>& request_id,
                                             protocol::HelloRequest request);
boost::asio::awaitable<Replies> handle_load_world(MessageContext& context, const std::optional<std::string>& request_id,
                                                  protocol::LoadWorldRequest request);
boost::asio::awaitable<Replies> handle_load_chunks(MessageContext& context,
                                                   const std::optional<std::string>& request_id,
                                                   protocol::LoadChunksRequest request);
boost::asio::awaitable<Replies> handle_update_interest(MessageContext& context,
                                                       const std::optional<std::string>& request_id,
                                                       protocol::UpdateInterestRequest request);

}  // namespace orvel::net
