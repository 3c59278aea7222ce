// The kept texts of movement replies: a record's text, a group's joined
// text, the ids' text, and the reply put together from them.
#include "net/movement_texts.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "protocol/codec.hpp"
#include "protocol/server_codec.hpp"

namespace orvel::net {

namespace pr = protocol;

// The snapshot is moved into the record before its text is written, so the text is encoded from
// the stored copy and the caller's value is not kept.
PlayerRecordPtr make_player_record(pr::PlayerSnapshot snapshot) {
  auto record = std::make_shared<PlayerRecord>();
  record->snapshot = std::move(snapshot);
  pr::encode_text(record->text, record->snapshot);
  return record;
}

// A linear scan by owner pointer; the returned pointer points into this group's members and stays
// valid only while the group itself is held.
const PlayerRecordPtr* PlayerGroup::find(const void* owner) const noexcept {
  for (const Member& member : members_) {
    if (member.owner == owner) return &member.record;
  }
  return nullptr;
}

// Works on a copy, so readers holding this group still see it unchanged; a replaced member keeps
// its place in the order, and the new group starts with no joined text.
PlayerGroupPtr PlayerGroup::with_replaced(const void* owner, PlayerRecordPtr record) const {
  std::vector<Member> members = members_;
  const auto found =
      std::find_if(members.begin(), members.end(), [&](const Member& member) { return member.owner == owner; });
  if (found == members.end()) {
    members.push_back(Member{owner, std::move(record)});
  } else {
    found->record = std::move(record);
  }
  return std::make_shared<const PlayerGroup>(std::move(members));
}

// Appends without searching for the owner first, so an owner already in the group would appear
// twice.
PlayerGroupPtr PlayerGroup::with_added(const void* owner, PlayerRecordPtr record) const {
  std::vector<Member> members;
  members.reserve(members_.size() + 1);
  members = members_;
  members.push_back(Member{owner, std::move(record)});
  return std::make_shared<const PlayerGroup>(std::move(members));
}

// Drops every member with this owner; when there is none, the result holds the same members as
// this group.
PlayerGroupPtr PlayerGroup::without(const void* owner) const {
  std::vector<Member> members;
  members.reserve(members_.size());
  for (const Member& member : members_) {
    if (member.owner != owner) members.push_back(member);
  }
  return std::make_shared<const PlayerGroup>(std::move(members));
}

SharedText PlayerGroup::joined_text() const {
  // The acquire load pairs with the release store below: a reader that sees `joined` also sees
  // `joined_` as it was written.
  int state = state_.load(std::memory_order_acquire);
  if (state == joined) return joined_;
  // One byte per member for the commas, one more than the joined text needs: three 10-byte records
  // reserve 33 bytes and use 32.
  std::size_t size = members_.size();
  for (const Member& member : members_) size += member.record->text.size();
  auto text = std::make_shared<std::string>();
  text->reserve(size);
  for (const Member& member : members_) {
    if (!text->empty()) text->push_back(',');
    text->append(member.record->text);
  }
  // The first to join keeps its text for the readers after it; one that
  // finds another joining uses its own text rather than wait.
  if (state == not_joined && state_.compare_exchange_strong(state, joining, std::memory_order_relaxed)) {
    joined_ = text;
    state_.store(joined, std::memory_order_release);
  }
  return text;
}

// Each id is counted at its length plus two quotes, with a comma for every id: "a" and "bc"
// reserve 9 bytes for the 8 of `"a","bc"`. Ids that need escaping can grow past this.
SharedText write_ids_text(const std::vector<std::string>& sorted_ids) {
  std::size_t size = sorted_ids.size();
  for (const std::string& id : sorted_ids) size += id.size() + 2;
  auto text = std::make_shared<std::string>();
  text->reserve(size);
  for (const std::string& id : sorted_ids) {
    if (!text->empty()) text->push_back(',');
    pr::encode_text(*text, id);
  }
  return text;
}

// Groups expand in member order; a part holding neither a group nor a record adds nothing.
std::vector<pr::PlayerSnapshot> ListedPlayers::snapshots() const {
  std::vector<pr::PlayerSnapshot> out;
  for (const Part& part : parts) {
    if (part.group) {
      for (const PlayerGroup::Member& member : part.group->members()) out.push_back(member.record->snapshot);
    } else if (part.one) {
      out.push_back(part.one->snapshot);
    }
  }
  return out;
}

namespace {

// What an envelope with both lists empty ends with, read from the writer
// itself: `],"player_ids":[` after the players' opening bracket, then `]}}`
// after the ids.
struct ListsEnd {
  std::string after_players;
  std::string after_ids;
  std::string both;

  ListsEnd() {
    const std::string probe =
        pr::ServerEnvelope{std::nullopt, 0, 0, pr::ServerMessage{pr::PlayerSnapshotsPayload{}}}.to_text();
    // The last `[]` is taken as the ids list and the one before it as the players list, so the
    // writer must put `player_ids` after `players`.
    const std::size_t ids_open = probe.rfind("[]");
    const std::size_t players_open = probe.rfind("[]", ids_open - 1);
    after_players = probe.substr(players_open + 1, ids_open - players_open);
    after_ids = probe.substr(ids_open + 1);
    both = after_players + after_ids;
  }
};

const ListsEnd& lists_end() {
  // Built on first use; the initialization of a function-local static runs once, even when several
  // threads reach it together.
  static const ListsEnd end;
  return end;
}

}  // namespace

MovementReply::MovementReply(const pr::ServerEnvelope& stamp) {
  const auto& payload = std::get<pr::PlayerSnapshotsPayload>(stamp.message.value);
  const ListsEnd& end = lists_end();
  stamp.serialize(head_);
  // The members up to the players' opening bracket are the stamp's own.
  if (!payload.players.empty() || !payload.player_ids.empty() || !std::string_view(head_).ends_with(end.both)) {
    throw std::invalid_argument("movement reply: the stamp's lists must be empty");
  }
  head_.resize(head_.size() - end.both.size());
}

OutText MovementReply::finish(const ListedPlayers& listed) const {
  const ListsEnd& end = lists_end();
  OutText text;
  // Own bytes get a comma per part as an upper bound; shared texts get one per part plus one for
  // the ids.
  text.reserve(head_.size() + listed.parts.size() + end.both.size(), listed.parts.size() + 1);
  text.append_own(head_);
  bool first = true;
  for (const ListedPlayers::Part& part : listed.parts) {
    // Empty groups and missing records are skipped, and commas go only between parts that write:
    // parts A, an empty group, then r give head, A, ",", r.
    if (part.group ? part.group->empty() : !part.one) continue;
    if (!first) text.append_own(",");
    first = false;
    text.append_shared(part.group ? part.group->joined_text() : record_text(part.one));
  }
  text.append_own(end.after_players);
  if (listed.ids) text.append_shared(listed.ids);
  text.append_own(end.after_ids);
  return text;
}

}  // namespace orvel::net
