// The fan-out of one world-change broadcast and the frame its lists are
// spliced into.
#include "net/state/fanout.hpp"

#include <charconv>
#include <memory>
#include <string_view>
#include <variant>

namespace orvel::net {

namespace {

using protocol::ChunkCoord;
using protocol::WorldDelta;
using simulation::ChangePlace;

// Order-independent digest of an interest set, to find connections that
// watch the same chunks.
std::uint64_t interest_digest(const InterestSet& interest) noexcept {
  // Starting from the size, then adding one mixed hash per chunk, gives equal sets equal digests
  // whatever their iteration order; the sum wraps modulo 2^64.
  std::uint64_t sum = interest.size();
  for (const ChunkCoord& c : interest) {
    // Casting through uint32 packs x into the high half and z into the low half, so a negative
    // coordinate keeps its bit pattern without sign extension.
    std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32) |
                      static_cast<std::uint32_t>(c.z);
    // These shift-and-multiply steps spread every input bit over the whole word, so neighbouring
    // chunks give unrelated hashes before they are summed.
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 31;
    sum += h;
  }
  return sum;
}

}  // namespace

std::string delta_text(const WorldDelta& delta) {
  std::string out;
  delta.serialize(out);
  return out;
}

WorldDeltaFrame::WorldDeltaFrame(std::uint64_t server_tick) {
  // The real writer renders an envelope with sequence 0 and an empty list; the split points are
  // found in that text.
  const protocol::ServerEnvelope probe{std::nullopt, server_tick, 0,
                                       protocol::ServerMessage{protocol::WorldDeltaPayload{}}};
  const std::string text = probe.to_text();
  constexpr std::string_view sequence_key = R"("sequence":0)";
  // This points at the 0 digit itself. The head ends just before it, the middle runs from after it
  // through the "[" of the last "[]", and the tail starts at "]".
  const auto at_sequence = text.find(sequence_key) + sequence_key.size() - 1;
  const auto at_list = text.rfind("[]");
  head = text.substr(0, at_sequence);
  middle = text.substr(at_sequence + 1, at_list + 1 - (at_sequence + 1));
  tail = text.substr(at_list + 1);
}

std::uint64_t WorldDeltaFrame::largest_bytes(std::uint64_t deltas_bytes) const {
  // A 64-bit sequence number has at most 20 decimal digits, so this is the bound for any sequence.
  return head.size() + 20 + middle.size() + deltas_bytes + tail.size();
}

OutText WorldDeltaFrame::stamp(std::uint64_t sequence, const SharedText& joined_deltas) const {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), sequence).ptr;
  // The connection's own bytes in one string, taken over by the text.
  std::string own;
  own.reserve(head.size() + 20 + middle.size() + tail.size());
  own.append(head).append(digits, end).append(middle);
  // head_size marks where, inside `own`, the shared list goes: after the middle and before the
  // tail.
  const std::size_t head_size = own.size();
  own.append(tail);
  return OutText(std::move(own), head_size, joined_deltas);
}

Fanout::Fanout(const std::vector<WorldDelta>& deltas, const std::optional<world::CavesSnapshot>& cave_records,
               const simulation::TileGrid& grid, std::shared_ptr<OutgoingMemory> account)
    : deltas_(deltas),
      cave_records_(cave_records),
      grid_(grid),
      account_(std::move(account)),
      texts_(deltas.size()) {
  places_.reserve(deltas.size());
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    places_.push_back(simulation::place_of_change(deltas[i], grid_));
    // Character changes are recorded in ascending index order; joined_for and join rely on that
    // order.
    if (places_.back().kind == ChangePlace::Kind::character) {
      character_changes_.push_back(static_cast<std::uint32_t>(i));
    }
    // Written before the connections are locked: a large change (a
    // client's entity state) is then not written while others wait.
    if (places_.back().kind == ChangePlace::Kind::everywhere) original_text(i);
  }
}

std::size_t Fanout::group_of(const InterestSet* interest) {
  if (sees_everywhere(interest)) {
    return everywhere_group();
  }
  const std::uint64_t digest = interest_digest(*interest);
  // operator[] creates an empty bucket on first use. A digest match alone proves nothing, so each
  // candidate is compared set to set.
  auto& candidates = groups_by_digest_[digest];
  for (const std::size_t g : candidates) {
    if (*groups_[g].interest == *interest) {
      return g;
    }
  }
  candidates.push_back(add_group(interest));
  return candidates.back();
}

std::uint64_t Fanout::everything_bytes() {
  // n texts need n-1 commas: three changes of 10 bytes give 32. fan_out calls this only with a
  // non-empty list.
  std::uint64_t bytes = deltas_.size() - 1;
  for (std::size_t i = 0; i < deltas_.size(); ++i) bytes += original_text(i)->size();
  return bytes;
}

const SharedText& Fanout::joined_for(std::size_t g, const std::string* character) {
  // `own` is part of the cache key. Connections in the same group playing the same character share
  // one text, and every character without changes of its own shares the key (g, {}).
  std::vector<std::uint32_t> own;
  if (character != nullptr) {
    for (const std::uint32_t i : character_changes_) {
      if (*places_[i].character == *character) {
        own.push_back(i);
      }
    }
  }
  // try_emplace leaves a null text that join then fills. A null result is cached too, so an empty
  // list is not joined again. std::map keeps the returned reference valid after later inserts.
  auto [it, inserted] = joined_.try_emplace(std::make_pair(g, std::move(own)));
  if (inserted) {
    it->second = join(g, it->first.second);
  }
  return it->second;
}

std::size_t Fanout::everywhere_group() {
  if (!everywhere_) {
    everywhere_ = add_group(nullptr);
  }
  return *everywhere_;
}

std::size_t Fanout::add_group(const InterestSet* interest) {
  // trimmed holds one null slot per change, filled only by trimmed_text.
  groups_.push_back(Group{interest, std::vector<SharedText>(deltas_.size())});
  return groups_.size() - 1;
}

const SharedText& Fanout::original_text(std::size_t i) {
  if (!texts_[i]) {
    texts_[i] = counted_text(account_, delta_text(deltas_[i]));
  }
  return texts_[i];
}

const SharedText& Fanout::trimmed_text(std::size_t g, std::size_t i) {
  Group& group = groups_[g];
  if (!group.trimmed[i]) {
    const InterestSet& interest = *group.interest;
    if (places_[i].kind == ChangePlace::Kind::structures) {
      const auto& change = std::get<WorldDelta::StructuresSnapshotChanged>(deltas_[i].value);
      // The scaffold is built once per structures change and reused by the trim of every group.
      auto& scaffolds =
          scaffolds_.try_emplace(i, change.structures, grid_.chunk_tiles_per_side).first->second;
      group.trimmed[i] = counted_text(
          account_,
          delta_text(WorldDelta{WorldDelta::StructuresSnapshotChanged{scaffolds.trim(change.structures, interest)}}));
    } else {
      // join calls this only for structures and caves changes, so this branch handles caves.
      group.trimmed[i] = counted_text(
          account_, delta_text(WorldDelta{WorldDelta::CavesSnapshotChanged{trimmed_caves(caves_of(i), interest, grid_)}}));
    }
  }
  return group.trimmed[i];
}

// The records of caves change i: those it was written from when they came
// with it, otherwise read back from its text once.
const world::CaveSystem& Fanout::caves_of(std::size_t i) {
  const auto& change = std::get<WorldDelta::CavesSnapshotChanged>(deltas_[i].value);
  // The records passed in are used only when their text matches this change's text, so any other
  // caves change is read from its own text.
  if (cave_records_ && cave_records_->records && change.caves.same_text(cave_records_->text)) {
    return *cave_records_->records;
  }
  auto cave = caves_.find(i);
  if (cave == caves_.end()) cave = caves_.emplace(i, read_caves(change, grid_)).first;
  return cave->second;
}

// A list of one change is that change's own text, shared, not a copy.
SharedText Fanout::join(std::size_t g, const std::vector<std::uint32_t>& own) {
  const InterestSet* interest = groups_[g].interest;
  std::vector<const SharedText*> kept;
  auto own_next = own.begin();
  for (std::size_t i = 0; i < deltas_.size(); ++i) {
    const ChangePlace& place = places_[i];
    const SharedText* text = nullptr;
    switch (place.kind) {
      case ChangePlace::Kind::everywhere:
        text = &original_text(i);
        break;
      case ChangePlace::Kind::chunk:
        if (interest == nullptr || interest->contains(place.chunk)) {
          text = &original_text(i);
        }
        break;
      case ChangePlace::Kind::character:
        // Both `own` and i rise together, so a single iterator matches this character's changes in
        // one pass.
        if (own_next != own.end() && *own_next == i) {
          text = &original_text(i);
          ++own_next;
        }
        break;
      case ChangePlace::Kind::structures:
      case ChangePlace::Kind::caves:
        // With a null interest the connection sees everywhere and receives the whole document
        // untrimmed.
        text = interest == nullptr ? &original_text(i) : &trimmed_text(g, i);
        break;
    }
    if (text != nullptr) kept.push_back(text);
  }
  // A null text makes fan_out skip the connection entirely.
  if (kept.empty()) return nullptr;
  if (kept.size() == 1) return *kept.front();
  // The size is the commas plus the texts: texts of 5 and 7 bytes give 1 + 12 = 13.
  std::size_t size = kept.size() - 1;
  for (const SharedText* text : kept) size += (*text)->size();
  std::string joined;
  joined.reserve(size);
  for (const SharedText* text : kept) {
    if (!joined.empty()) joined.push_back(',');
    joined.append(**text);
  }
  return counted_text(account_, std::move(joined));
}

}  // namespace orvel::net
