// The player registries' indexes, kept in step with their maps, and the
// texts kept beside them.
#include "net/registries.hpp"

#include <algorithm>

#include "protocol/codec.hpp"
#include "protocol/server_codec.hpp"

namespace orvel::net {

namespace {

// Removes the first occurrence of `record` (a list holds each player once);
// whether it was there.
bool erase_from(PlayerChunks::Players& players, const PlayerRecord* record) {
  // Linear search by record address, not by id.
  const auto found = std::find(players.begin(), players.end(), record);
  if (found == players.end()) return false;
  players.erase(found);
  return true;
}

}  // namespace

PlayerRecord PlayerRecord::of(protocol::PlayerSnapshot snapshot) {
  PlayerRecord record{std::move(snapshot), {}};
  protocol::encode_text(record.text, record.snapshot);
  return record;
}

const PlayerRecord* PlayerStates::find(const std::string& id) const {
  const auto found = snapshots_.find(id);
  return found == snapshots_.end() ? nullptr : &found->second;
}

bool PlayerStates::insert_or_assign(const std::string& id, PlayerRecord record) {
  // try_emplace followed by assignment keeps an existing entry's node, so the pointers
  // PlayerChunks holds to it stay valid across updates; only a new id touches the sorted ids and
  // their text.
  const auto [entry, added] = snapshots_.try_emplace(id);
  entry->second = std::move(record);
  if (added) {
    sorted_ids_.insert(std::lower_bound(sorted_ids_.begin(), sorted_ids_.end(), id), id);
    write_sorted_ids();
  }
  return added;
}

void PlayerStates::erase(const std::string& id) {
  if (snapshots_.erase(id) == 0) return;
  const auto found = std::lower_bound(sorted_ids_.begin(), sorted_ids_.end(), id);
  if (found != sorted_ids_.end() && *found == id) sorted_ids_.erase(found);
  write_sorted_ids();
}

// A new text each time: replies still queued keep the one they were written
// with.
void PlayerStates::write_sorted_ids() {
  // Reserve estimate of one comma byte per id plus two quotes each: for ids a and bc that is 2 + 3
  // + 4 = 9 bytes against the 8 written, and escaped characters can grow past it.
  std::size_t size = sorted_ids_.size();
  for (const std::string& id : sorted_ids_) size += id.size() + 2;
  auto text = std::make_shared<std::string>();
  text->reserve(size);
  for (const std::string& id : sorted_ids_) {
    if (!text->empty()) text->push_back(',');
    protocol::encode_text(*text, id);
  }
  sorted_ids_text_ = std::move(text);
}

const SharedText& PlayerChunks::Group::joined_text() const {
  // Built only when null; every change to the group's players resets it, so the next reply
  // rebuilds it once and the replies after share it.
  if (!text) {
    std::size_t size = players.size();
    for (const PlayerRecord* record : players) size += record->text.size();
    auto joined = std::make_shared<std::string>();
    joined->reserve(size);
    for (const PlayerRecord* record : players) {
      if (!joined->empty()) joined->push_back(',');
      joined->append(record->text);
    }
    text = std::move(joined);
  }
  return text;
}

void PlayerChunks::set(const std::string& id, protocol::ChunkCoord chunk, const PlayerRecord& record) {
  // try_emplace decides the case: a new chunk entry means the player was unplaced until now, the
  // same chunk means only its text changed, and a different chunk moves it between groups.
  const auto [entry, added] = chunks_.try_emplace(id, chunk);
  if (added) {
    if (erase_from(unplaced_.players, &record)) unplaced_.text.reset();
  } else if (entry->second == chunk) {
    by_chunk_[chunk].text.reset();
    return;
  } else {
    leave_chunk(&record, entry->second);
    entry->second = chunk;
  }
  Group& group = by_chunk_[chunk];
  // Appended last, which keeps each group in the order its players entered.
  group.players.push_back(&record);
  group.text.reset();
}

void PlayerChunks::add_unplaced(const std::string& id, const PlayerRecord& record) {
  // A player with a chunk stays in its group; the find keeps an unplaced player listed once, and
  // the text is reset either way since its record changed.
  if (chunks_.contains(id)) return;
  if (std::find(unplaced_.players.begin(), unplaced_.players.end(), &record) == unplaced_.players.end()) {
    unplaced_.players.push_back(&record);
  }
  unplaced_.text.reset();
}

void PlayerChunks::changed(const std::string& id) {
  const auto entry = chunks_.find(id);
  if (entry == chunks_.end()) {
    unplaced_.text.reset();
    return;
  }
  const auto group = by_chunk_.find(entry->second);
  if (group != by_chunk_.end()) group->second.text.reset();
}

void PlayerChunks::erase(const std::string& id, const PlayerRecord* record) {
  const auto entry = chunks_.find(id);
  if (entry == chunks_.end()) {
    // A null record, as forget passes for an id with no stored state, leaves the groups untouched.
    if (record != nullptr && erase_from(unplaced_.players, record)) unplaced_.text.reset();
    return;
  }
  if (record != nullptr) leave_chunk(record, entry->second);
  chunks_.erase(entry);
}

void PlayerChunks::leave_chunk(const PlayerRecord* record, protocol::ChunkCoord chunk) {
  const auto group = by_chunk_.find(chunk);
  if (group == by_chunk_.end()) return;
  erase_from(group->second.players, record);
  group->second.text.reset();
  // An empty chunk is dropped so that the index holds only occupied chunks.
  if (group->second.players.empty()) by_chunk_.erase(group);
}

void Registries::PlayerList::record(const std::string& id, const std::optional<protocol::ChunkCoord>& chunk,
                                    PlayerRecord record) const {
  // The record is stored first so the chunk index points at its stored address; without a chunk a
  // new player joins the unplaced group and a known one keeps its earlier group, whose text is
  // reset.
  const bool added = player_states->insert_or_assign(id, std::move(record));
  const PlayerRecord& stored = *player_states->find(id);
  if (chunk) {
    player_chunks->set(id, *chunk, stored);
  } else if (added) {
    player_chunks->add_unplaced(id, stored);
  } else {
    player_chunks->changed(id);
  }
}

void Registries::PlayerList::forget(const std::string& id) const {
  // The chunk index is cleared while the record still exists, since the groups hold its address.
  player_chunks->erase(id, player_states->find(id));
  player_states->erase(id);
}

}  // namespace orvel::net
