// Player visibility: the rule one candidate at a time, and the player list
// of a viewer known by name, as records or as its reply.
#include "net/state/player_visibility.hpp"

#include <string>

namespace orvel::net {

bool player_visible_to(std::string_view viewer, const InterestSet* interest, const PlayerList::ChunkMap& player_chunks,
                       std::string_view candidate) {
  if (viewer == candidate || sees_everywhere(interest)) {
    return true;
  }
  const auto recorded = player_chunks.find(std::string(candidate));
  return recorded == player_chunks.end() || interest->contains(recorded->second);
}

std::vector<protocol::PlayerSnapshot> visible_player_snapshots(std::string_view viewer, const InterestSet* interest,
                                                               PlayerList& players) {
  ListedPlayers listed;
  players.read(players.watch(interest), viewer, listed);
  return listed.snapshots();
}

OutText write_player_snapshots(const protocol::ServerEnvelope& stamp, const InterestSet* interest,
                               PlayerList& players) {
  MovementReply reply(stamp);
  const auto& payload = std::get<protocol::PlayerSnapshotsPayload>(stamp.message.value);
  ListedPlayers listed;
  players.read(players.watch(interest), payload.self_character_id, listed);
  return std::move(reply).finish(listed);
}

}  // namespace orvel::net
