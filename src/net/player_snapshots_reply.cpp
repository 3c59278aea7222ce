// The movement reply: the envelope's own members, the visible players'
// texts and the shared text of the ids, joined where the writer puts them.
#include "net/player_snapshots_reply.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/player_visibility.hpp"

namespace orvel::net {

namespace {

namespace pr = protocol;

// What an envelope with both lists empty ends with, read from the writer
// itself: `],"player_ids":[` after the players' opening bracket, then `]}}`
// after the ids.
struct ListsEnd {
  std::string after_players;
  std::string after_ids;
  std::string both;  // what an envelope with both lists empty ends with

  ListsEnd() {
    const std::string probe =
        pr::ServerEnvelope{std::nullopt, 0, 0, pr::ServerMessage{pr::PlayerSnapshotsPayload{}}}.to_text();
    const std::size_t ids_open = probe.rfind("[]");
    const std::size_t players_open = probe.rfind("[]", ids_open - 1);
    after_players = probe.substr(players_open + 1, ids_open - players_open);
    after_ids = probe.substr(ids_open + 1);
    both = after_players + after_ids;
  }
  std::size_t size() const noexcept { return both.size(); }
};

const ListsEnd& lists_end() {
  static const ListsEnd end;
  return end;
}

}  // namespace

PlayerSnapshotsWriter::PlayerSnapshotsWriter(const pr::ServerEnvelope& stamp) {
  const auto& payload = std::get<pr::PlayerSnapshotsPayload>(stamp.message.value);
  const ListsEnd& end = lists_end();
  stamp.serialize(head_);
  // The members up to the players' opening bracket are the stamp's own.
  if (!payload.players.empty() || !payload.player_ids.empty() || !std::string_view(head_).ends_with(end.both)) {
    throw std::invalid_argument("write_player_snapshots: the stamp's lists must be empty");
  }
  head_.resize(head_.size() - end.size());
  viewer_ = payload.self_character_id;
}

// Under the lock: the shared texts of the groups in view (written if a
// player of theirs changed since the last reply that asked for them) and
// copies of the records listed alone.
void PlayerSnapshotsWriter::read(const Registries::PlayerList& list, const InterestSet* interest) {
  thread_local std::vector<VisibleText> visible;
  visible_player_texts(viewer_, interest, *list.player_chunks, *list.player_states, visible);
  parts_.reserve(visible.size());
  for (VisibleText& text : visible) {
    if (text.joined) {
      parts_.push_back(Part{std::move(text.joined), 0});
    } else {
      ones_.append(*text.one);
      parts_.push_back(Part{nullptr, ones_.size()});
    }
  }
  visible.clear();
  ids_ = list.player_states->sorted_ids_text();
}

OutText PlayerSnapshotsWriter::finish() {
  const ListsEnd& end = lists_end();
  OutText text;
  text.reserve(head_.size() + ones_.size() + parts_.size() + end.size(), parts_.size() + 1);
  text.append_own(head_);
  std::size_t one_start = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (i > 0) text.append_own(",");
    if (parts_[i].joined) {
      text.append_shared(std::move(parts_[i].joined));
    } else {
      text.append_own(std::string_view(ones_).substr(one_start, parts_[i].one_end - one_start));
      one_start = parts_[i].one_end;
    }
  }
  text.append_own(end.after_players);
  text.append_shared(std::move(ids_));
  text.append_own(end.after_ids);
  return text;
}

OutText write_player_snapshots(const pr::ServerEnvelope& stamp, const InterestSet* interest, Registries& registries) {
  PlayerSnapshotsWriter writer(stamp);
  writer.read(registries.lock_player_list(), interest);
  return writer.finish();
}

}  // namespace orvel::net
