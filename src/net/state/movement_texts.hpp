// The texts a movement reply is put together from, kept between replies so
// that no reply writes them anew: each player's record with its text, each
// group of the player list with its players' texts joined, the sorted ids
// as one text; and the reply itself, the envelope's own members around
// those shared texts. The player list (net/state/player_list.hpp) decides which
// of them a viewer sees; nothing here locks or waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/outgoing/out_text.hpp"
#include "protocol/server_messages.hpp"
#include "protocol/server_records.hpp"

namespace orvel::net {

// One player's last movement snapshot and its text as a reply lists it,
// written once, when the snapshot is stored. Never changed once made: a new
// snapshot is a new record.
struct PlayerRecord : std::enable_shared_from_this<PlayerRecord> {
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

class PlayerGroup;
using PlayerGroupPtr = std::shared_ptr<const PlayerGroup>;

// The players of one group of the player list (a chunk's, or those without
// a chunk) as published at one moment: never changed once published, so a
// reader holds it without a lock. A change of the group publishes a new one
// (see the `with_*` steps). The players' texts are joined by the first
// reader that asks for them (readers meanwhile join their own); once they
// are, a move within the group makes the new group's joined text from the
// old one, the one record's text put in place of the old: one copy of a
// text in one piece instead of one of every record.
//
// A group lists its records by address. What keeps them alive is a short
// chain of keepers: a player's move within the group makes a group whose
// keeper holds the one new record and the keeper before it, and every so
// many moves (or a change of membership) a group whose keeper holds all its
// records. So a move touches one record's count, not one per player, and a
// group keeps at most `max_keeper_chain` replaced records alive.
class PlayerGroup {
 public:
  // A player of the group: whose record it is (compared, never read) and
  // the record.
  struct Member {
    const void* owner = nullptr;
    const PlayerRecord* record = nullptr;
    std::size_t size = 0;  // of the record's text, where the joined text is cut
  };
  static constexpr std::uint32_t max_keeper_chain = 16;

  PlayerGroup() = default;
  PlayerGroup(const PlayerGroup&) = delete;
  PlayerGroup& operator=(const PlayerGroup&) = delete;

  // In the order they entered the group.
  const std::vector<Member>& members() const noexcept { return members_; }
  bool empty() const noexcept { return members_.empty(); }
  // The owner's record here, or null.
  PlayerRecordPtr find(const void* owner) const;

  // The group with the owner's record replaced (appended when it was not
  // there), with it appended, or without it.
  PlayerGroupPtr with_replaced(const void* owner, PlayerRecordPtr record) const;
  PlayerGroupPtr with_added(const void* owner, PlayerRecordPtr record) const;
  PlayerGroupPtr without(const void* owner) const;

  // The players' texts, comma-separated, shared with every reply that
  // lists the group while it stands.
  SharedText joined_text() const;

 private:
  enum JoinState : int { not_joined, joining, joined };
  // Holds every record of a group (`all`), or one new record and the
  // keeper before it.
  struct Keeper {
    PlayerRecordPtr one;
    std::shared_ptr<const Keeper> previous;
    std::vector<PlayerRecordPtr> all;
    std::uint32_t chain = 0;  // keepers before this one up to one that holds every record
  };

  // A group of these members whose keeper holds every record.
  static std::shared_ptr<PlayerGroup> holding_all(std::vector<Member> members);

  std::vector<Member> members_;
  std::shared_ptr<const Keeper> keeper_;
  // Written once, by the reader that moves `state_` from not_joined to
  // joining, before it publishes `joined` with a release store.
  mutable std::atomic<int> state_{not_joined};
  mutable SharedText joined_;
};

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
  // Once: the envelope's bytes move into the reply.
  OutText finish(const ListedPlayers& listed) &&;

 private:
  std::string head_;
};

}  // namespace orvel::net
