// The player registries' indexes, kept in step with their maps.
#include "net/registries.hpp"

#include <algorithm>

namespace orvel::net {

namespace {

// Removes the first occurrence of `id`; a list holds each id once.
void erase_from(std::vector<std::string>& ids, const std::string& id) {
  const auto found = std::find(ids.begin(), ids.end(), id);
  if (found != ids.end()) ids.erase(found);
}

}  // namespace

bool PlayerStates::insert_or_assign(const std::string& id, protocol::PlayerSnapshot snapshot) {
  const bool added = snapshots_.insert_or_assign(id, std::move(snapshot)).second;
  if (added) sorted_ids_.insert(std::lower_bound(sorted_ids_.begin(), sorted_ids_.end(), id), id);
  return added;
}

void PlayerStates::erase(const std::string& id) {
  if (snapshots_.erase(id) == 0) return;
  const auto found = std::lower_bound(sorted_ids_.begin(), sorted_ids_.end(), id);
  if (found != sorted_ids_.end() && *found == id) sorted_ids_.erase(found);
}

void PlayerChunks::set(const std::string& id, protocol::ChunkCoord chunk) {
  const auto [entry, added] = chunks_.try_emplace(id, chunk);
  if (added) {
    erase_from(unplaced_, id);
  } else {
    if (entry->second == chunk) return;
    leave_chunk(id, entry->second);
    entry->second = chunk;
  }
  by_chunk_[chunk].push_back(id);
}

void PlayerChunks::add_unplaced(const std::string& id) {
  if (chunks_.contains(id) || std::find(unplaced_.begin(), unplaced_.end(), id) != unplaced_.end()) return;
  unplaced_.push_back(id);
}

void PlayerChunks::erase(const std::string& id) {
  const auto entry = chunks_.find(id);
  if (entry == chunks_.end()) {
    erase_from(unplaced_, id);
    return;
  }
  leave_chunk(id, entry->second);
  chunks_.erase(entry);
}

void PlayerChunks::leave_chunk(const std::string& id, protocol::ChunkCoord chunk) {
  const auto players = by_chunk_.find(chunk);
  if (players == by_chunk_.end()) return;
  erase_from(players->second, id);
  // An empty chunk is dropped so that the index holds only occupied chunks.
  if (players->second.empty()) by_chunk_.erase(players);
}

void Registries::PlayerList::record(const std::string& id, const std::optional<protocol::ChunkCoord>& chunk,
                                    protocol::PlayerSnapshot snapshot) const {
  if (chunk) player_chunks->set(id, *chunk);
  if (player_states->insert_or_assign(id, std::move(snapshot)) && !chunk) player_chunks->add_unplaced(id);
}

void Registries::PlayerList::forget(const std::string& id) const {
  player_states->erase(id);
  player_chunks->erase(id);
}

}  // namespace orvel::net
