// Player visibility: the rule one candidate at a time, and the player list
// read through the chunk index.
#include "net/player_visibility.hpp"

#include <string>

namespace orvel::net {

bool player_visible_to(std::string_view viewer, const InterestSet* interest,
                       const Registries::PlayerChunkMap& player_chunks, std::string_view candidate) {
  if (viewer == candidate || sees_everywhere(interest)) {
    return true;
  }
  const auto recorded = player_chunks.find(std::string(candidate));
  return recorded == player_chunks.end() || interest->contains(recorded->second);
}

std::vector<protocol::PlayerSnapshot> visible_player_snapshots(std::string_view viewer, const InterestSet* interest,
                                                               const PlayerChunks& player_chunks,
                                                               const PlayerStates& player_states) {
  std::vector<protocol::PlayerSnapshot> visible;
  if (sees_everywhere(interest)) {
    visible.reserve(player_states.snapshots().size());
    for (const auto& entry : player_states.snapshots()) visible.push_back(entry.second);
    return visible;
  }
  const auto add = [&](const std::string& character_id) {
    const auto state = player_states.snapshots().find(character_id);
    if (state != player_states.snapshots().end()) visible.push_back(state->second);
  };
  const auto add_chunk = [&](const std::vector<std::string>& players) {
    for (const auto& character_id : players) add(character_id);
  };
  // Walk the smaller side, so that a very large area costs no more than the
  // occupied chunks.
  const auto& by_chunk = player_chunks.by_chunk();
  if (interest->size() <= by_chunk.size()) {
    for (const auto& chunk : *interest) {
      const auto players = by_chunk.find(chunk);
      if (players != by_chunk.end()) add_chunk(players->second);
    }
  } else {
    for (const auto& [chunk, players] : by_chunk) {
      if (interest->contains(chunk)) add_chunk(players);
    }
  }
  const std::string viewer_id(viewer);
  const auto viewer_chunk = player_chunks.chunks().find(viewer_id);
  if (viewer_chunk != player_chunks.chunks().end() && !interest->contains(viewer_chunk->second)) add(viewer_id);
  add_chunk(player_chunks.unplaced());
  return visible;
}

}  // namespace orvel::net
