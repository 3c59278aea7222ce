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

// One part of the `players` list's text: the joined texts of a group of the
// chunk index (shared), or one record's text (valid while the player list
// stays locked).
struct VisibleText {
  SharedText joined;
  const std::string* one = nullptr;
};

// The texts of the same players, in the same order, into `out` (cleared
// first); the parts are to be joined by commas. A group's joined text is
// written here when it is missing, so the list must be locked for writing.
void visible_player_texts(std::string_view viewer, const InterestSet* interest, const PlayerChunks& player_chunks,
                          const PlayerStates& player_states, std::vector<VisibleText>& out);

}  // namespace orvel::net
