// The kept texts of movement replies: a record's text, a group's joined
// text, the ids' text, and the reply put together from them.
#include "net/state/movement_texts.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "net/state/text_pool.hpp"
#include "protocol/codec.hpp"
#include "protocol/server_codec.hpp"

namespace orvel::net {

namespace pr = protocol;

PlayerRecordPtr make_player_record(pr::PlayerSnapshot snapshot) {
  auto record = std::make_shared<PlayerRecord>();
  record->snapshot = std::move(snapshot);
  // Room for a record with short names, so that writing it seldom grows the text.
  record->text.reserve(320);
  pr::encode_text(record->text, record->snapshot);
  return record;
}

PlayerRecordPtr PlayerGroup::find(const void* owner) const {
  for (const Member& member : members_) {
    if (member.owner == owner) return member.record->shared_from_this();
  }
  return nullptr;
}

std::shared_ptr<PlayerGroup> PlayerGroup::holding_all(std::vector<Member> members) {
  auto keeper = std::make_shared<Keeper>();
  keeper->all.reserve(members.size());
  for (const Member& member : members) keeper->all.push_back(member.record->shared_from_this());
  auto group = std::make_shared<PlayerGroup>();
  group->members_ = std::move(members);
  group->keeper_ = std::move(keeper);
  return group;
}

PlayerGroupPtr PlayerGroup::with_replaced(const void* owner, PlayerRecordPtr record) const {
  const auto found =
      std::find_if(members_.begin(), members_.end(), [&](const Member& member) { return member.owner == owner; });
  if (found == members_.end()) return with_added(owner, std::move(record));
  const auto index = static_cast<std::size_t>(found - members_.begin());
  std::vector<Member> members = members_;
  members[index] = Member{owner, record.get(), record->text.size()};
  std::shared_ptr<PlayerGroup> group;
  if (!keeper_ || keeper_->chain + 1 >= max_keeper_chain) {
    // The replaced record is not among those held: hold all anew.
    group = holding_all(std::move(members));
  } else {
    auto keeper = std::make_shared<Keeper>();
    keeper->one = record;
    keeper->previous = keeper_;
    keeper->chain = keeper_->chain + 1;
    group = std::make_shared<PlayerGroup>();
    group->members_ = std::move(members);
    group->keeper_ = std::move(keeper);
  }
  if (state_.load(std::memory_order_acquire) == joined) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start += members_[i].size + 1;
    const std::size_t old_size = members_[index].size;
    std::shared_ptr<std::string> text = pooled_text(joined_->size() - old_size + record->text.size());
    text->append(*joined_, 0, start).append(record->text).append(*joined_, start + old_size);
    group->joined_ = std::move(text);
    // Seen by readers through the group's publication.
    group->state_.store(joined, std::memory_order_relaxed);
  }
  return group;
}

PlayerGroupPtr PlayerGroup::with_added(const void* owner, PlayerRecordPtr record) const {
  std::vector<Member> members;
  members.reserve(members_.size() + 1);
  members = members_;
  members.push_back(Member{owner, record.get(), record->text.size()});
  return holding_all(std::move(members));
}

PlayerGroupPtr PlayerGroup::without(const void* owner) const {
  std::vector<Member> members;
  members.reserve(members_.size());
  for (const Member& member : members_) {
    if (member.owner != owner) members.push_back(member);
  }
  return holding_all(std::move(members));
}

SharedText PlayerGroup::joined_text() const {
  int state = state_.load(std::memory_order_acquire);
  if (state == joined) return joined_;
  std::size_t size = members_.size();
  for (const Member& member : members_) size += member.record->text.size();
  std::shared_ptr<std::string> text = pooled_text(size);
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
    const std::size_t ids_open = probe.rfind("[]");
    const std::size_t players_open = probe.rfind("[]", ids_open - 1);
    after_players = probe.substr(players_open + 1, ids_open - players_open);
    after_ids = probe.substr(ids_open + 1);
    both = after_players + after_ids;
  }
};

const ListsEnd& lists_end() {
  static const ListsEnd end;
  return end;
}

}  // namespace

MovementReply::MovementReply(const pr::ServerEnvelope& stamp) {
  const auto& payload = std::get<pr::PlayerSnapshotsPayload>(stamp.message.value);
  const ListsEnd& end = lists_end();
  // Room for the commas and the lists' ends too: the reply's own bytes stay
  // in this one string.
  head_.reserve(256);
  stamp.serialize(head_);
  // The members up to the players' opening bracket are the stamp's own.
  if (!payload.players.empty() || !payload.player_ids.empty() || !std::string_view(head_).ends_with(end.both)) {
    throw std::invalid_argument("movement reply: the stamp's lists must be empty");
  }
  head_.resize(head_.size() - end.both.size());
}

OutText MovementReply::finish(const ListedPlayers& listed) && {
  const ListsEnd& end = lists_end();
  const std::size_t head_size = head_.size();
  OutText text(std::move(head_), head_size, nullptr);
  text.reserve(head_size + listed.parts.size() + end.both.size(), listed.parts.size() + 1);
  bool first = true;
  for (const ListedPlayers::Part& part : listed.parts) {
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
