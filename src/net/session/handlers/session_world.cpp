// Opening a session and loading the world: the version check and the name a
// connection plays under, the world snapshot and the chunks a client asks
// for, and the interest area that decides which world changes reach it.
#include "net/session/handlers/session_world.hpp"

#include <memory>
#include <utility>

#include "net/session/player_name.hpp"
#include "simulation/shard_commands.hpp"
#include "support/log.hpp"

namespace orvel::net {

namespace asio = boost::asio;
namespace pr = protocol;

namespace {

// The target every log line of this file is written under.
constexpr std::string_view log_target = "orvel_net";

}  // namespace

// The radius is cast to a signed value for the grid's square. When that square comes back empty
// and the radius is not negative, the centre chunk alone stands in, so an area built here for such
// a radius holds at least one chunk.
std::vector<pr::ChunkCoord> chunks_in_square(std::int32_t centre_x, std::int32_t centre_z, std::uint32_t radius,
                                             const simulation::ChunkBounds& grid) {
  const auto signed_radius = static_cast<std::int32_t>(radius);
  std::vector<pr::ChunkCoord> square = simulation::chunk_square_around(centre_x, centre_z, signed_radius, grid);
  if (square.empty() && signed_radius >= 0) square.push_back(pr::ChunkCoord{centre_x, centre_z});
  return square;
}

// Swaps the new area into the registry under its lock, keyed by this connection, and hands the
// same pointer to the connection's holds. The area that was there is returned; it is null when the
// connection had none, because the map's operator[] inserts an empty pointer first.
std::shared_ptr<const InterestSet> replace_interest(MessageContext& context,
                                                    const std::vector<pr::ChunkCoord>& chunks) {
  auto interest = std::make_shared<const InterestSet>(chunks.begin(), chunks.end());
  std::shared_ptr<const InterestSet> replaced = context.state.registries().interests.with(
      [&](Registries::InterestMap& interests) { return std::exchange(interests[context.connection_id], interest); });
  context.holds.set_area(std::move(interest));
  return replaced;
}

// Each chunk of the answer becomes its own stamped message with the answer's world id and the same
// request id. For example, three chunks give three replies, and an empty answer gives no replies.
Replies chunk_messages_for_load_chunks(const ServerState& state, const std::optional<std::string>& request_id,
                                       pr::TerrainChunksSnapshot answer) {
  Replies replies;
  replies.reserve(answer.chunks.size());
  for (pr::TerrainChunkDto& chunk : answer.chunks) {
    std::vector<pr::TerrainChunkDto> one;
    one.push_back(std::move(chunk));
    replies.push_back(state.stamp_server_message(
        request_id, pr::ServerMessage{pr::TerrainChunksSnapshot{answer.world_id, std::move(one)}}));
  }
  return replies;
}

// Either the server's version or the development version is accepted; any other version is refused
// before the name or any registry is touched.
asio::awaitable<Replies> handle_hello(MessageContext& context, const std::optional<std::string>& request_id,
                                      pr::HelloRequest request) {
  const ServerState& state = context.state;
  if (request.client_version != server_version && request.client_version != development_version) {
    log::warn(log_target, "hello rejected: client version mismatch",
              {log::optional_text("request_id", request_id), log::text("client_version", request.client_version),
               log::text("server_version", server_version)});
    co_return failure_response(
        state, request_id, "client_version_mismatch",
        "Client version " + request.client_version + " does not match server version " + std::string(server_version));
  }

  // A name that normalizes to nothing leaves the connection's current name in place.
  if (std::string name = normalize_player_name(request.player_name); !name.empty()) {
    context.player_name = std::move(name);
  }
  const std::string player = context.player_name;
  // The connection is marked as playing this name and mapped to it before the login call, so a
  // failed login still leaves both in place.
  context.holds.play(player, state.registries());
  state.registries().connection_characters.with([&](Registries::ConnectionCharacterMap& characters) {
    characters.assign(context.connection_id, player);
  });
  log::info(log_target, "hello received",
            {log::optional_text("request_id", request_id), log::text("character_id", player),
             log::text("client_version", request.client_version), log::text("server_version", server_version)});

  auto inventory = co_await state.simulation.call<simulation::Login>(player);
  if (!inventory) {
    co_return failure_response(state, request_id, "login_failed", std::string(display_text(inventory.error())));
  }
  // The ok answer comes first, followed by the inventory as a world change.
  Replies replies = ok_response(state, request_id);
  // The inventory answers no request of its own: it carries no request id.
  std::vector<pr::WorldDelta> deltas;
  deltas.push_back(pr::WorldDelta{pr::WorldDelta::InventoryUpdated{player, std::move(*inventory)}});
  replies.push_back(
      state.stamp_server_message(std::nullopt, pr::ServerMessage{pr::WorldDeltaPayload{std::move(deltas)}}));
  co_return replies;
}

// The interest area is only replaced once the world has loaded; a failed load leaves the previous
// area as it was.
asio::awaitable<Replies> handle_load_world(MessageContext& context, const std::optional<std::string>& request_id,
                                           pr::LoadWorldRequest request) {
  const ServerState& state = context.state;
  auto loaded = co_await state.simulation.call<simulation::LoadWorld>(request.character_id, request.center_chunk,
                                                                      request.radius);
  if (!loaded) {
    co_return failure_response(state, request_id, "load_world_failed", std::string(display_text(loaded.error())));
  }
  // The area centres on the character's chunk when the shard reports one. For example, a request
  // centred on (0,0) for a character standing in (3,-2) gives a square around (3,-2) with the
  // requested radius.
  const pr::ChunkCoord centre = loaded->character_chunk.value_or(request.center_chunk);
  replace_interest(context, chunks_in_square(centre.x, centre.z, request.radius, state.chunk_grid()));
  log::info(log_target, "load_world completed", {log::optional_text("request_id", request_id)});
  co_return single_reply(state, request_id, pr::ServerMessage{std::move(loaded->snapshot)});
}

asio::awaitable<Replies> handle_load_chunks(MessageContext& context, const std::optional<std::string>& request_id,
                                            pr::LoadChunksRequest request) {
  const ServerState& state = context.state;
  // An oversized request is refused before the interest or the shard is touched.
  if (request.chunks.size() > max_load_chunks) {
    co_return failure_response(state, request_id, "load_chunks_failed",
                               "too many chunks requested: at most " + std::to_string(max_load_chunks));
  }
  // The area takes the chunks as requested, duplicates included, before they are deduplicated
  // below.
  replace_interest(context, request.chunks);
  // A chunk asked for again is answered once, where it was first asked.
  world::ChunkCoordSet seen;
  // The set keeps the first occurrence of each chunk in the request's order. For example,
  // [(1,1),(2,2),(1,1)] becomes [(1,1),(2,2)].
  std::erase_if(request.chunks, [&](const pr::ChunkCoord& chunk) { return !seen.insert(chunk).second; });
  auto answer = co_await state.simulation.call<simulation::LoadChunks>(std::move(request.world_id),
                                                                      std::move(request.chunks));
  if (!answer) {
    co_return failure_response(state, request_id, "load_chunks_failed", std::string(display_text(answer.error())));
  }
  log::info(log_target, "load_chunks completed",
            {log::optional_text("request_id", request_id), log::unsigned_integer("chunks", answer->chunks.size())});
  co_return chunk_messages_for_load_chunks(state, request_id, std::move(*answer));
}

// Only chunks that are new to the area are loaded, while caves are loaded for the whole square.
// The chunk replies come first and the cave change last.
asio::awaitable<Replies> handle_update_interest(MessageContext& context, const std::optional<std::string>& request_id,
                                                pr::UpdateInterestRequest request) {
  const ServerState& state = context.state;
  const pr::ChunkCoord centre = request.center_chunk;
  std::vector<pr::ChunkCoord> square = chunks_in_square(centre.x, centre.z, request.radius, state.chunk_grid());

  // The chunks the replaced area did not hold (an area is never changed once
  // published, so the difference needs no lock); the square holds each chunk
  // once, and a first area makes every chunk fresh.
  const std::shared_ptr<const InterestSet> replaced = replace_interest(context, square);
  std::vector<pr::ChunkCoord> fresh;
  // For example, on a grid that does not clip, moving a radius-1 area from centre (0,0) to (1,0)
  // leaves three fresh chunks, the column at x=2.
  for (const pr::ChunkCoord& chunk : square) {
    if (!replaced || !replaced->contains(chunk)) fresh.push_back(chunk);
  }

  auto answer = co_await state.simulation.call<simulation::LoadChunks>(request.world_id, std::move(fresh));
  if (!answer) {
    co_return failure_response(state, request_id, "update_interest_failed", std::string(display_text(answer.error())));
  }
  log::info(log_target, "interest updated",
            {log::optional_text("request_id", request_id), log::unsigned_integer("chunks", answer->chunks.size()),
             log::integer("center_x", centre.x), log::integer("center_z", centre.z),
             log::unsigned_integer("radius", request.radius)});
  Replies replies = chunk_messages_for_load_chunks(state, request_id, std::move(*answer));

  // A cave failure is only logged: the chunk replies are still returned, without a cave change.
  auto caves = co_await state.simulation.call<simulation::LoadCaves>(std::move(square));
  if (!caves) {
    log::warn(log_target, "failed to load caves for interest",
              {log::optional_text("request_id", request_id), log::display("error", display_text(caves.error()))});
    co_return replies;
  }
  std::vector<pr::WorldDelta> deltas;
  deltas.push_back(pr::WorldDelta{pr::WorldDelta::CavesSnapshotChanged{std::move(*caves)}});
  replies.push_back(
      state.stamp_server_message(request_id, pr::ServerMessage{pr::WorldDeltaPayload{std::move(deltas)}}));
  co_return replies;
}

}  // namespace orvel::net
