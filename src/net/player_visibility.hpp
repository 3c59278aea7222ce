// Which other players a connection's player list shows: its own record
// always, and the players whose recorded chunk lies in its interest area.
#pragma once

#include <string_view>
#include <vector>

#include "net/registries.hpp"
#include "protocol/server_records.hpp"

namespace orvel::net {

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
