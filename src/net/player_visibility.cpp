// Player visibility: the rule one candidate at a time, and the player list
// read through the chunk index, as records or as their texts.
#include "net/player_visibility.hpp"

#include <string>

namespace orvel::net {

namespace {

// Walks the players the viewer sees in the order `visible_player_snapshots`
// gives: `visit_group` with each group of the chunk index whose players are
// listed together (an area's chunks, the players without a chunk),
// `visit_one` with a record listed alone.
template <class VisitGroup, class VisitOne>
void for_each_visible(std::string_view viewer, const InterestSet* interest, const PlayerChunks& player_chunks,
                      const PlayerStates& player_states, VisitGroup&& visit_group, VisitOne&& visit_one) {
  if (sees_everywhere(interest)) {
    for (const auto& entry : player_states.snapshots()) visit_one(entry.second);
    return;
  }
  // Walk the smaller side, so that a very large area costs no more than the
  // occupied chunks.
  const auto& by_chunk = player_chunks.by_chunk();
  if (interest->size() <= by_chunk.size()) {
    for (const auto& chunk : *interest) {
      const auto group = by_chunk.find(chunk);
      if (group != by_chunk.end()) visit_group(group->second);
    }
  } else {
    for (const auto& [chunk, group] : by_chunk) {
      if (interest->contains(chunk)) visit_group(group);
    }
  }
  const std::string viewer_id(viewer);
  const auto viewer_chunk = player_chunks.chunks().find(viewer_id);
  if (viewer_chunk != player_chunks.chunks().end() && !interest->contains(viewer_chunk->second)) {
    if (const PlayerRecord* own = player_states.find(viewer_id)) visit_one(*own);
  }
  visit_group(player_chunks.unplaced());
}

}  // namespace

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
  if (sees_everywhere(interest)) visible.reserve(player_states.snapshots().size());
  const auto add = [&](const PlayerRecord& record) { visible.push_back(record.snapshot); };
  for_each_visible(
      viewer, interest, player_chunks, player_states,
      [&](const PlayerChunks::Group& group) {
        for (const PlayerRecord* record : group.players) add(*record);
      },
      add);
  return visible;
}

void visible_player_texts(std::string_view viewer, const InterestSet* interest, const PlayerChunks& player_chunks,
                          const PlayerStates& player_states, std::vector<VisibleText>& out) {
  out.clear();
  for_each_visible(
      viewer, interest, player_chunks, player_states,
      [&](const PlayerChunks::Group& group) {
        if (!group.players.empty()) out.push_back(VisibleText{group.joined_text(), nullptr});
      },
      [&](const PlayerRecord& record) { out.push_back(VisibleText{nullptr, &record.text}); });
}

}  // namespace orvel::net
