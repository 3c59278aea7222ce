// The texts a movement reply is put together from, kept between replies so
// that no reply writes them anew: each player's record with its text, each
// group of the player list with its players' texts joined, the sorted ids
// as one text; and the reply itself, the envelope's own members around
// those shared texts. The player list (net/player_list.hpp) decides which
// of them a viewer sees; nothing here locks or waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/out_queue.hpp"
#include "protocol/server_messages.hpp"
#include "protocol/server_records.hpp"

namespace orvel::net {

// One player's last movement snapshot and its text as a reply lists it,
// written once, when the snapshot is stored. Never changed once made: a new
// snapshot is a new record.
struct PlayerRecord {
  protocol::PlayerSnapshot snapshot;
  std::string text;
};
using PlayerRecordPtr = std::shared_ptr<const PlayerRecord>;

// The record of a snapshot, its text written by the protocol's writer.
PlayerRecordPtr make_player_record(protocol::PlayerSnapshot snapshot);

// A record's text as a shared text that keeps the record alive.
inline SharedText record_text(PlayerRecordPtr record) {
  const std::string* text = &record->text;
  return SharedText(std::move(record), text);
}

// The players of one group of the player list (a chunk's, or those without
// a chunk) as published at one moment: never changed once published, so a
// reader holds it without a lock. A change of the group publishes a new one
// (see the `with_*` steps). The players' texts are joined by the first
// reader that asks for them; readers meanwhile join their own.
class PlayerGroup {
 public:
  // A player of the group: whose record it is (compared, never read) and
  // the record.
  struct Member {
    const void* owner = nullptr;
    PlayerRecordPtr record;
  };

  PlayerGroup() = default;
  explicit PlayerGroup(std::vector<Member> members) : members_(std::move(members)) {}
  PlayerGroup(const PlayerGroup&) = delete;
  PlayerGroup& operator=(const PlayerGroup&) = delete;

  // In the order they entered the group.
  const std::vector<Member>& members() const noexcept { return members_; }
  bool empty() const noexcept { return members_.empty(); }
  // The owner's record here, or null.
  const PlayerRecordPtr* find(const void* owner) const noexcept;

  // The group with the owner's record replaced (appended when it was not
  // there), with it appended, or without it.
  std::shared_ptr<const PlayerGroup> with_replaced(const void* owner, PlayerRecordPtr record) const;
  std::shared_ptr<const PlayerGroup> with_added(const void* owner, PlayerRecordPtr record) const;
  std::shared_ptr<const PlayerGroup> without(const void* owner) const;

  // The players' texts, comma-separated, shared with every reply that
  // lists the group while it stands.
  SharedText joined_text() const;

 private:
  enum JoinState : int { not_joined, joining, joined };

  std::vector<Member> members_;
  // Written once, by the reader that moves `state_` from not_joined to
  // joining, before it publishes `joined` with a release store.
  mutable std::atomic<int> state_{not_joined};
  mutable SharedText joined_;
};
using PlayerGroupPtr = std::shared_ptr<const PlayerGroup>;

// The sorted ids, each written as a JSON string, separated by commas.
SharedText write_ids_text(const std::vector<std::string>& sorted_ids);

// What one movement reply lists, in its order: whole groups and records
// listed alone, then the ids.
struct ListedPlayers {
  struct Part {
    PlayerGroupPtr group;  // or, when null,
    PlayerRecordPtr one;   // one record listed alone
  };
  std::vector<Part> parts;
  SharedText ids;

  void clear() {
    parts.clear();
    ids.reset();
  }
  // Copies of the listed snapshots, in order.
  std::vector<protocol::PlayerSnapshot> snapshots() const;
};

// The `player_snapshots` reply's text. The stamp is its envelope (request
// id, tick, sequence) holding a `player_snapshots` payload with the viewer's
// id and both lists empty; the text is, byte for byte, that envelope as the
// protocol's writer writes it with `players` holding the listed records in
// order and `player_ids` the ids. The envelope's members are written when
// the writer is made (before the list is read); the players and the ids are
// the kept texts, shared, not copied.
class MovementReply {
 public:
  explicit MovementReply(const protocol::ServerEnvelope& stamp);
  OutText finish(const ListedPlayers& listed) const;

 private:
  std::string head_;
};

}  // namespace orvel::net
