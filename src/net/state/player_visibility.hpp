// Which other players a connection's player list shows: its own record
// always, and the players whose recorded chunk lies in its interest area.
#pragma once

#include <string_view>
#include <vector>

#include "net/state/movement_texts.hpp"
#include "net/state/player_list.hpp"
#include "protocol/server_messages.hpp"
#include "protocol/server_records.hpp"

namespace orvel::net {

// Whether the viewer's player list shows the candidate's record: always its
// own, everyone when it has no interest area, and otherwise the players whose
// recorded chunk (if any) lies in the area.
bool player_visible_to(std::string_view viewer, const InterestSet* interest, const PlayerList::ChunkMap& player_chunks,
                       std::string_view candidate);

// Copies of the player records the viewer sees, the same ones that pass
// `player_visible_to`, read through the list's groups (PlayerList::read
// gives the order) so that the cost follows the players in the area rather
// than every player.
std::vector<protocol::PlayerSnapshot> visible_player_snapshots(std::string_view viewer, const InterestSet* interest,
                                                               PlayerList& players);

// The movement reply of a viewer known by name, as the movement handler
// writes it for the record it has just stored: `stamp` is its envelope with
// both lists empty (see MovementReply).
OutText write_player_snapshots(const protocol::ServerEnvelope& stamp, const InterestSet* interest,
                               PlayerList& players);

}  // namespace orvel::net
