// Broadcasts and the interest filter. A world-change broadcast classifies
// each change once, groups the connections by interest area, trims cave and
// structures documents once per area (a caves change from the records it was
// written from, when they came with it), writes each distinct filtered list
// once, and only splices each connection's own sequence number into it.
#include "net/broadcast.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>

#include "protocol/json_writer.hpp"
#include "support/numeric.hpp"
#include "world/caves.hpp"
#include "world/world_caves.hpp"

namespace orvel::net {

namespace {

using nlohmann::json;
using protocol::ChunkCoord;
using protocol::WorldDelta;

// The filter's fixed grid: 32 tiles per chunk side, 2.0 world units per
// tile, the default world's settings, not read from the world record.
constexpr std::uint32_t chunk_tiles = 32;
constexpr float tile_size = 2.0f;

// Arithmetic shift: tile -1 lies in chunk -1.
ChunkCoord chunk_of_tile(std::int32_t x, std::int32_t z) noexcept { return ChunkCoord{x >> 5, z >> 5}; }

const json* member(const json& value, const char* key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A JSON integer that fits a signed 64-bit integer; fractions and larger
// values give none.
std::optional<std::int64_t> json_i64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

std::int32_t low_32_bits(std::int64_t value) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// A 32-bit signed decimal: an optional "+" or "-", then digits only, within
// range.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > 2147483648LL) {
      return std::nullopt;
    }
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return fields;
    }
    text.remove_prefix(at + 1);
  }
}

std::optional<ChunkCoord> chunk_of_tile_fields(std::string_view x, std::string_view z) {
  const auto tx = parse_i32(x);
  const auto tz = parse_i32(z);
  if (!tx || !tz) {
    return std::nullopt;
  }
  return chunk_of_tile(*tx, *tz);
}

// The item pile's "position" [x, y, z] as a tile. The map's centring offset
// is not taken off here (unlike the world's own position-to-tile mapping),
// so a pile maps to the tile its raw coordinates name.
std::optional<ChunkCoord> item_pile_chunk(const json& pile) {
  const json* position = member(pile, "position");
  if (position == nullptr || !position->is_array() || position->size() < 3) {
    return std::nullopt;
  }
  const json& jx = (*position)[0];
  const json& jz = (*position)[2];
  if (!jx.is_number() || !jz.is_number()) {
    return std::nullopt;
  }
  const float x = narrow_to_f32(jx.get<double>());
  const float z = narrow_to_f32(jz.get<double>());
  return chunk_of_tile(saturating_i32(std::floor(x * 0.5f)), saturating_i32(std::floor(z * 0.5f)));
}

std::optional<ChunkCoord> tree_chunk(const json& tree) {
  const json* tile = member(tree, "tile");
  if (tile == nullptr) {
    return std::nullopt;
  }
  const json* x = member(*tile, "x");
  const json* z = member(*tile, "z");
  if (x == nullptr || z == nullptr) {
    return std::nullopt;
  }
  const auto tx = json_i64(*x);
  const auto tz = json_i64(*z);
  if (!tx || !tz) {
    return std::nullopt;
  }
  return chunk_of_tile(low_32_bits(*tx), low_32_bits(*tz));
}

// Generated tree ids are the species, the tile x and the tile z joined by
// "-"; the last two fields are the tile.
std::optional<ChunkCoord> removed_tree_chunk(std::string_view tree_id) {
  const auto fields = split(tree_id, '-');
  if (fields.size() < 2) {
    return std::nullopt;
  }
  return chunk_of_tile_fields(fields[fields.size() - 2], fields[fields.size() - 1]);
}

// Scaffold entities name their tile: "wall_scaffold:<x>:<z>[:...]" and
// "surface_scaffold:<kind>:<x>:<z>".
std::optional<ChunkCoord> entity_chunk(std::string_view entity_id) {
  const auto fields = split(entity_id, ':');
  if (fields.size() >= 3 && fields[0] == "wall_scaffold") {
    return chunk_of_tile_fields(fields[1], fields[2]);
  }
  if (fields.size() == 4 && fields[0] == "surface_scaffold") {
    return chunk_of_tile_fields(fields[2], fields[3]);
  }
  return std::nullopt;
}

std::optional<ChunkCoord> scaffold_chunk(const json& scaffold) {
  const json* tile = member(scaffold, "tile");
  if (tile == nullptr || !tile->is_array() || tile->size() < 2) {
    return std::nullopt;
  }
  const auto x = json_i64((*tile)[0]);
  const auto z = json_i64((*tile)[1]);
  if (!x || !z) {
    return std::nullopt;
  }
  return chunk_of_tile(low_32_bits(*x), low_32_bits(*z));
}

// Who may receive a change, read once per change.
struct Reach {
  enum class Kind : std::uint8_t { everyone, chunk, character, structures, caves };
  Kind kind = Kind::everyone;
  ChunkCoord chunk;                          // kind chunk
  const std::string* character = nullptr;   // kind character
};

Reach reach_chunk(std::optional<ChunkCoord> chunk) {
  // A change whose place cannot be read goes to everyone.
  return chunk ? Reach{Reach::Kind::chunk, *chunk, nullptr} : Reach{};
}

Reach reach_of(const WorldDelta& delta) {
  return std::visit(
      [](const auto& change) -> Reach {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, WorldDelta::TerrainCornerHeightChanged> ||
                      std::is_same_v<T, WorldDelta::TileMaterialChanged>) {
          return Reach{Reach::Kind::chunk, change.chunk, nullptr};
        } else if constexpr (std::is_same_v<T, WorldDelta::StructuresSnapshotChanged>) {
          return Reach{Reach::Kind::structures, {}, nullptr};
        } else if constexpr (std::is_same_v<T, WorldDelta::CavesSnapshotChanged>) {
          return Reach{Reach::Kind::caves, {}, nullptr};
        } else if constexpr (std::is_same_v<T, WorldDelta::InventoryUpdated> ||
                             std::is_same_v<T, WorldDelta::SkillsUpdated>) {
          return Reach{Reach::Kind::character, {}, &change.character_id};
        } else if constexpr (std::is_same_v<T, WorldDelta::ItemPileSpawned>) {
          return reach_chunk(item_pile_chunk(change.item_pile));
        } else if constexpr (std::is_same_v<T, WorldDelta::TreeUpdated>) {
          return reach_chunk(tree_chunk(change.tree));
        } else if constexpr (std::is_same_v<T, WorldDelta::TreeRemoved>) {
          return reach_chunk(removed_tree_chunk(change.tree_id));
        } else if constexpr (std::is_same_v<T, WorldDelta::EntityStateChanged>) {
          return reach_chunk(entity_chunk(change.entity_id));
        } else {
          return Reach{};
        }
      },
      delta.value);
}

bool sees_everywhere(const InterestSet* interest) noexcept { return interest == nullptr || interest->empty(); }

// The chunk of every entry of the two scaffold arrays, read once per
// structures document.
struct ScaffoldChunks {
  static constexpr std::array<const char*, 2> names{"scaffolds", "surface_scaffolds"};
  std::array<std::vector<std::optional<ChunkCoord>>, 2> chunks;

  explicit ScaffoldChunks(const json& structures) {
    for (std::size_t n = 0; n < names.size(); ++n) {
      const json* entries = member(structures, names[n]);
      if (entries != nullptr && entries->is_array()) {
        for (const json& entry : *entries) {
          chunks[n].push_back(scaffold_chunk(entry));
        }
      }
    }
  }

  // A new document holding exactly the two arrays, each with the entries
  // whose tile lies in the (non-empty) set.
  json trim(const json& structures, const InterestSet& interest) const {
    json out = json::object();
    for (std::size_t n = 0; n < names.size(); ++n) {
      json kept = json::array();
      const json* entries = member(structures, names[n]);
      if (entries != nullptr && entries->is_array()) {
        for (std::size_t i = 0; i < chunks[n].size(); ++i) {
          if (chunks[n][i] && interest.contains(*chunks[n][i])) {
            kept.push_back((*entries)[i]);
          }
        }
      }
      out[names[n]] = std::move(kept);
    }
    return out;
  }
};

protocol::JsonText trimmed_caves(const world::CaveSystem& caves, const InterestSet& interest) {
  return caves.to_json_for_chunks(interest, chunk_tiles);
}

// The records of a caves change read back from its text, for a change that
// came without them.
world::CaveSystem read_caves(const WorldDelta::CavesSnapshotChanged& change) {
  return world::CaveSystem::from_json(change.caves.value(), tile_size);
}

std::string delta_text(const WorldDelta& delta) {
  std::string out;
  delta.serialize(out);
  return out;
}

// The frame of a `world_delta` broadcast split where each connection's
// sequence number and its list of changes go, taken from the envelope
// writer itself so that the spliced text is the writer's byte for byte.
struct WorldDeltaFrame {
  std::string head;    // ... "sequence":
  std::string middle;  // ,"type":"world_delta","payload":{"deltas":[
  std::string tail;    // ]}}

  explicit WorldDeltaFrame(std::uint64_t server_tick) {
    const protocol::ServerEnvelope probe{std::nullopt, server_tick, 0,
                                         protocol::ServerMessage{protocol::WorldDeltaPayload{}}};
    const std::string text = probe.to_text();
    constexpr std::string_view sequence_key = R"("sequence":0)";
    const auto at_sequence = text.find(sequence_key) + sequence_key.size() - 1;
    const auto at_list = text.rfind("[]");
    head = text.substr(0, at_sequence);
    middle = text.substr(at_sequence + 1, at_list + 1 - (at_sequence + 1));
    tail = text.substr(at_list + 1);
  }

  // The size of a message around a list of `deltas_bytes`, at the longest
  // sequence number.
  std::uint64_t largest_bytes(std::uint64_t deltas_bytes) const {
    return head.size() + 20 + middle.size() + deltas_bytes + tail.size();
  }

  // The connection's own head and tail around the list every connection of
  // its group shares.
  OutText stamp(std::uint64_t sequence, const SharedText& joined_deltas) const {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), sequence).ptr;
    std::string own_head;
    own_head.reserve(head.size() + 20 + middle.size());
    own_head.append(head).append(digits, end).append(middle);
    return OutText(own_head, joined_deltas, tail);
  }
};

// Order-independent digest of an interest set, to find connections that
// watch the same chunks.
std::uint64_t interest_digest(const InterestSet& interest) noexcept {
  std::uint64_t sum = interest.size();
  for (const ChunkCoord& c : interest) {
    std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32) |
                      static_cast<std::uint32_t>(c.z);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 31;
    sum += h;
  }
  return sum;
}

// One world-change broadcast: every change classified once, its text and its
// documents read lazily and at most once.
class Fanout {
 public:
  Fanout(const std::vector<WorldDelta>& deltas, const std::optional<world::CavesSnapshot>& cave_records)
      : deltas_(deltas), cave_records_(cave_records), texts_(deltas.size()) {
    reaches_.reserve(deltas.size());
    for (std::size_t i = 0; i < deltas.size(); ++i) {
      reaches_.push_back(reach_of(deltas[i]));
      if (reaches_.back().kind == Reach::Kind::character) {
        character_changes_.push_back(static_cast<std::uint32_t>(i));
      }
      // Written before the connections are locked: a large change (a
      // client's entity state) is then not written while others wait.
      if (reaches_.back().kind == Reach::Kind::everyone) original_text(i);
    }
  }

  // The group of connections watching this area (null: everywhere).
  std::size_t group_of(const InterestSet* interest) {
    if (sees_everywhere(interest)) {
      return everywhere_group();
    }
    const std::uint64_t digest = interest_digest(*interest);
    auto& candidates = groups_by_digest_[digest];
    for (const std::size_t g : candidates) {
      if (*groups_[g].interest == *interest) {
        return g;
      }
    }
    candidates.push_back(add_group(interest));
    return candidates.back();
  }

  // The size of the whole list, every change written as it is.
  std::uint64_t everything_bytes() {
    std::uint64_t bytes = deltas_.size() - 1;
    for (std::size_t i = 0; i < deltas_.size(); ++i) bytes += original_text(i)->size();
    return bytes;
  }

  // The changes, in list order, that a connection of group `g` playing
  // `character` receives, written and joined; none when nothing is kept.
  const SharedText& joined_for(std::size_t g, const std::string* character) {
    std::vector<std::uint32_t> own;
    if (character != nullptr) {
      for (const std::uint32_t i : character_changes_) {
        if (*reaches_[i].character == *character) {
          own.push_back(i);
        }
      }
    }
    auto [it, inserted] = joined_.try_emplace(std::make_pair(g, std::move(own)));
    if (inserted) {
      it->second = join(g, it->first.second);
    }
    return it->second;
  }

 private:
  struct Group {
    const InterestSet* interest = nullptr;          // null: everywhere
    std::vector<SharedText> trimmed;  // per change, when trimmed for this area
  };

  std::size_t everywhere_group() {
    if (!everywhere_) {
      everywhere_ = add_group(nullptr);
    }
    return *everywhere_;
  }

  std::size_t add_group(const InterestSet* interest) {
    groups_.push_back(Group{interest, std::vector<SharedText>(deltas_.size())});
    return groups_.size() - 1;
  }

  const SharedText& original_text(std::size_t i) {
    if (!texts_[i]) {
      texts_[i] = std::make_shared<const std::string>(delta_text(deltas_[i]));
    }
    return texts_[i];
  }

  const SharedText& trimmed_text(std::size_t g, std::size_t i) {
    Group& group = groups_[g];
    if (!group.trimmed[i]) {
      const InterestSet& interest = *group.interest;
      if (reaches_[i].kind == Reach::Kind::structures) {
        const auto& change = std::get<WorldDelta::StructuresSnapshotChanged>(deltas_[i].value);
        auto& scaffolds = scaffolds_.try_emplace(i, change.structures).first->second;
        group.trimmed[i] = std::make_shared<const std::string>(
            delta_text(WorldDelta{WorldDelta::StructuresSnapshotChanged{scaffolds.trim(change.structures, interest)}}));
      } else {
        group.trimmed[i] = std::make_shared<const std::string>(
            delta_text(WorldDelta{WorldDelta::CavesSnapshotChanged{trimmed_caves(caves_of(i), interest)}}));
      }
    }
    return group.trimmed[i];
  }

  // The records of caves change i: those it was written from when they came
  // with it, otherwise read back from its text once.
  const world::CaveSystem& caves_of(std::size_t i) {
    const auto& change = std::get<WorldDelta::CavesSnapshotChanged>(deltas_[i].value);
    if (cave_records_ && cave_records_->records && change.caves.same_text(cave_records_->text)) {
      return *cave_records_->records;
    }
    auto cave = caves_.find(i);
    if (cave == caves_.end()) cave = caves_.emplace(i, read_caves(change)).first;
    return cave->second;
  }

  // A list of one change is that change's own text, shared, not a copy.
  SharedText join(std::size_t g, const std::vector<std::uint32_t>& own) {
    const InterestSet* interest = groups_[g].interest;
    std::vector<const SharedText*> kept;
    auto own_next = own.begin();
    for (std::size_t i = 0; i < deltas_.size(); ++i) {
      const Reach& reach = reaches_[i];
      const SharedText* text = nullptr;
      switch (reach.kind) {
        case Reach::Kind::everyone:
          text = &original_text(i);
          break;
        case Reach::Kind::chunk:
          if (interest == nullptr || interest->contains(reach.chunk)) {
            text = &original_text(i);
          }
          break;
        case Reach::Kind::character:
          if (own_next != own.end() && *own_next == i) {
            text = &original_text(i);
            ++own_next;
          }
          break;
        case Reach::Kind::structures:
        case Reach::Kind::caves:
          text = interest == nullptr ? &original_text(i) : &trimmed_text(g, i);
          break;
      }
      if (text != nullptr) kept.push_back(text);
    }
    if (kept.empty()) return nullptr;
    if (kept.size() == 1) return *kept.front();
    std::size_t size = kept.size() - 1;
    for (const SharedText* text : kept) size += (*text)->size();
    auto joined = std::make_shared<std::string>();
    joined->reserve(size);
    for (const SharedText* text : kept) {
      if (!joined->empty()) joined->push_back(',');
      joined->append(**text);
    }
    return joined;
  }

  const std::vector<WorldDelta>& deltas_;
  const std::optional<world::CavesSnapshot>& cave_records_;
  std::vector<Reach> reaches_;
  std::vector<std::uint32_t> character_changes_;
  std::vector<SharedText> texts_;
  std::unordered_map<std::size_t, ScaffoldChunks> scaffolds_;
  std::unordered_map<std::size_t, world::CaveSystem> caves_;
  std::vector<Group> groups_;
  std::optional<std::size_t> everywhere_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> groups_by_digest_;
  std::map<std::pair<std::size_t, std::vector<std::uint32_t>>, SharedText> joined_;
};

}  // namespace

void broadcast_message(const ServerState& state, protocol::ServerMessage message) {
  // The number is taken before the lock, so concurrent broadcasts may reach
  // the connections in an order other than their numbers; every connection
  // sees the same order all the same.
  const protocol::ServerEnvelope envelope = state.stamp_server_message(std::nullopt, std::move(message));
  auto text = std::make_shared<std::string>();
  envelope.serialize(*text);
  const SharedText shared = std::move(text);

  const auto connections = state.registries().connections.lock();
  for (const auto& [id, queue] : *connections) {
    if (queue) {
      queue->push(shared);  // a closed queue drops it; the entry stays
    }
  }
}

namespace {

// Sends to every connection; when `max_bytes` is given, only if the message
// of a connection that sees every change stays within it (otherwise its size).
std::optional<std::uint64_t> fan_out(const ServerState& state, const std::vector<WorldDelta>& deltas,
                                     const std::optional<world::CavesSnapshot>& cave_records,
                                     std::optional<std::uint64_t> max_bytes) {
  if (deltas.empty()) {
    return std::nullopt;
  }
  const WorldDeltaFrame frame(state.server_tick());
  Fanout fanout(deltas, cave_records);
  if (max_bytes) {
    const std::uint64_t whole = frame.largest_bytes(fanout.everything_bytes());
    if (whole > *max_bytes) return whole;
  }

  const auto locked = state.registries().lock_world_change_fanout();
  for (const auto& [id, queue] : *locked.connections) {
    const auto interest = locked.interests->find(id);
    const auto character = locked.connection_characters->find(id);
    const std::size_t group = fanout.group_of(interest == locked.interests->end() ? nullptr : &interest->second);
    const auto& joined =
        fanout.joined_for(group, character == locked.connection_characters->end() ? nullptr : &character->second);
    if (!joined || !queue) {
      continue;
    }
    queue->push(frame.stamp(state.take_sequence(), joined));
  }
  return std::nullopt;
}

}  // namespace

void broadcast_world_deltas(const ServerState& state, std::vector<WorldDelta> deltas,
                            const std::optional<world::CavesSnapshot>& cave_records) {
  fan_out(state, deltas, cave_records, std::nullopt);
}

std::optional<std::uint64_t> broadcast_world_deltas_within(const ServerState& state, std::vector<WorldDelta> deltas,
                                                           std::uint64_t max_bytes) {
  return fan_out(state, deltas, std::nullopt, max_bytes);
}

std::uint64_t echo_bytes(const ServerState& state, const WorldDelta& change, const json& placeholder,
                         const protocol::JsonText& value) {
  const WorldDeltaFrame frame(state.server_tick());
  const std::size_t without = delta_text(change).size() - protocol::to_text(placeholder).size();
  return frame.largest_bytes(without + value.text().size());
}

std::string echo_over_limit_text(std::uint64_t bytes, std::uint64_t max_bytes) {
  return "Message would be echoed as " + std::to_string(bytes) + " bytes, over the limit of " +
         std::to_string(max_bytes) + " bytes of unsent output per connection";
}

std::optional<WorldDelta> filter_world_delta_for_player(const WorldDelta& delta, const InterestSet* interest,
                                                        const std::string* character_id) {
  const Reach reach = reach_of(delta);
  const bool everywhere = sees_everywhere(interest);
  switch (reach.kind) {
    case Reach::Kind::everyone:
      return delta;
    case Reach::Kind::chunk:
      if (everywhere || interest->contains(reach.chunk)) {
        return delta;
      }
      return std::nullopt;
    case Reach::Kind::character:
      if (character_id != nullptr && *character_id == *reach.character) {
        return delta;
      }
      return std::nullopt;
    case Reach::Kind::structures: {
      if (everywhere) {
        return delta;
      }
      const json& structures = std::get<WorldDelta::StructuresSnapshotChanged>(delta.value).structures;
      return WorldDelta{WorldDelta::StructuresSnapshotChanged{ScaffoldChunks(structures).trim(structures, *interest)}};
    }
    case Reach::Kind::caves: {
      if (everywhere) {
        return delta;
      }
      const auto& change = std::get<WorldDelta::CavesSnapshotChanged>(delta.value);
      return WorldDelta{WorldDelta::CavesSnapshotChanged{trimmed_caves(read_caves(change), *interest)}};
    }
  }
  return delta;
}

bool scaffold_in_interest(const InterestSet& interest, const nlohmann::json& scaffold) {
  const auto chunk = scaffold_chunk(scaffold);
  return chunk && interest.contains(*chunk);
}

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
