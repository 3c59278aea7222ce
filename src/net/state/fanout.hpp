// The machinery of one `world_delta` broadcast: the frame each connection's
// sequence number and list of changes are spliced into, and the fan-out that
// places each change once, groups the connections by interest area, cuts the
// structures and caves documents once per area (a caves change from the
// records it was written from, when they came with it) and writes each
// distinct filtered list once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/state/interest_filter.hpp"
#include "net/limits/outgoing_memory.hpp"
#include "net/outgoing/out_text.hpp"
#include "protocol/server_messages.hpp"
#include "protocol/world_delta.hpp"
#include "simulation/change_places.hpp"
#include "world/world_caves.hpp"

namespace orvel::net {

// The change's own text, as it stands in a list of changes.
std::string delta_text(const protocol::WorldDelta& delta);

// The frame of a `world_delta` broadcast split where each connection's
// sequence number and its list of changes go, taken from the envelope
// writer itself so that the spliced text is the writer's byte for byte.
struct WorldDeltaFrame {
  std::string head;    // ... "sequence":
  std::string middle;  // ,"type":"world_delta","payload":{"deltas":[
  std::string tail;    // ]}}

  explicit WorldDeltaFrame(std::uint64_t server_tick);

  // The size of a message around a list of `deltas_bytes`, at the longest
  // sequence number.
  std::uint64_t largest_bytes(std::uint64_t deltas_bytes) const;

  // The connection's own head and tail around the list every connection of
  // its group shares.
  OutText stamp(std::uint64_t sequence, const SharedText& joined_deltas) const;
};

// One world-change broadcast: every change placed once, its text and its
// documents read lazily and at most once.
class Fanout {
 public:
  // The texts it makes count in `account` while they live (see
  // counted_text).
  Fanout(const std::vector<protocol::WorldDelta>& deltas, const std::optional<world::CavesSnapshot>& cave_records,
         const simulation::TileGrid& grid, std::shared_ptr<OutgoingMemory> account = nullptr);

  // The group of connections watching this area (null: everywhere).
  std::size_t group_of(const InterestSet* interest);

  // The size of the whole list, every change written as it is.
  std::uint64_t everything_bytes();

  // The changes, in list order, that a connection of group `g` playing
  // `character` receives, written and joined; none when nothing is kept.
  const SharedText& joined_for(std::size_t g, const std::string* character);

 private:
  struct Group {
    const InterestSet* interest = nullptr;  // null: everywhere
    std::vector<SharedText> trimmed;        // per change, when trimmed for this area
  };

  std::size_t everywhere_group();
  std::size_t add_group(const InterestSet* interest);
  const SharedText& original_text(std::size_t i);
  const SharedText& trimmed_text(std::size_t g, std::size_t i);
  const world::CaveSystem& caves_of(std::size_t i);
  SharedText join(std::size_t g, const std::vector<std::uint32_t>& own);

  const std::vector<protocol::WorldDelta>& deltas_;
  const std::optional<world::CavesSnapshot>& cave_records_;
  const simulation::TileGrid grid_;
  const std::shared_ptr<OutgoingMemory> account_;
  std::vector<simulation::ChangePlace> places_;
  std::vector<std::uint32_t> character_changes_;
  std::vector<SharedText> texts_;
  std::unordered_map<std::size_t, ScaffoldChunks> scaffolds_;
  std::unordered_map<std::size_t, world::CaveSystem> caves_;
  std::vector<Group> groups_;
  std::optional<std::size_t> everywhere_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> groups_by_digest_;
  std::map<std::pair<std::size_t, std::vector<std::uint32_t>>, SharedText> joined_;
};

}  // namespace orvel::net
