// Messages to every connection at once, and the interest filter that decides
// which world changes and which other players each connection sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/registries.hpp"
#include "net/server_state.hpp"
#include "protocol/server_messages.hpp"
#include "protocol/world_delta.hpp"
#include "world/world_caves.hpp"

namespace orvel::net {

// Stamps the message once (no request id), writes it once and queues the
// same text on every registered connection. A queue whose writer has ended
// drops it silently. Never waits on anything but the connections' lock.
void broadcast_message(const ServerState& state, protocol::ServerMessage message);

// Sends the changes to every registered connection as one `world_delta`,
// filtered for that connection and stamped for it alone; a connection for
// which nothing is left receives nothing. An empty list sends nothing and
// takes no sequence number. Each distinct filtered list is written once.
// `cave_records` are the records a caves change among them was written from
// (found by its text); a caves change without them is read from its text.
void broadcast_world_deltas(const ServerState& state, std::vector<protocol::WorldDelta> deltas,
                            const std::optional<world::CavesSnapshot>& cave_records = std::nullopt);

// The same, unless the message a connection that sees every change would
// receive is over `max_bytes`: then nothing is sent and its size comes back.
std::optional<std::uint64_t> broadcast_world_deltas_within(const ServerState& state,
                                                           std::vector<protocol::WorldDelta> deltas,
                                                           std::uint64_t max_bytes);

// The size of the `world_delta` message (at the longest sequence number)
// that carries `change` whole with its free value written as `value` instead
// of the small placeholder it holds: found without writing the value.
std::uint64_t echo_bytes(const ServerState& state, const protocol::WorldDelta& change,
                         const nlohmann::json& placeholder, const protocol::JsonText& value);

// The text of an answer refusing a message whose echo of `bytes` could never
// be sent whole under the output limit `max_bytes`.
std::string echo_over_limit_text(std::uint64_t bytes, std::uint64_t max_bytes);

// The change as one connection receives it: unchanged, trimmed to its
// interest area, or nothing. `interest` and `character_id` may be null (no
// interest entry, no hello yet).
std::optional<protocol::WorldDelta> filter_world_delta_for_player(const protocol::WorldDelta& delta,
                                                                   const InterestSet* interest,
                                                                   const std::string* character_id);

// True when the scaffold entry's "tile" lies in a chunk of the set; false for
// an unreadable tile and for an empty set.
bool scaffold_in_interest(const InterestSet& interest, const nlohmann::json& scaffold);

// Whether the viewer's player list shows the candidate's record: always its
// own, everyone when it has no interest area, and otherwise the players whose
// recorded chunk (if any) lies in the area.
bool player_visible_to(std::string_view viewer, const InterestSet* interest,
                       const Registries::PlayerChunkMap& player_chunks, std::string_view candidate);

// Copies of the player records the viewer sees, the same ones that pass
// `player_visible_to`, read through the chunk index so that the cost follows
// the players in the area rather than every player. The order is not
// defined: everyone in the registry's walking order when the viewer has no
// area; otherwise the players of the area's chunks (chunk by chunk, each in
// the order its players entered it), then the viewer when its chunk lies
// outside the area, then the players without a chunk in arrival order.
std::vector<protocol::PlayerSnapshot> visible_player_snapshots(std::string_view viewer, const InterestSet* interest,
                                                               const PlayerChunks& player_chunks,
                                                               const PlayerStates& player_states);

}  // namespace orvel::net
