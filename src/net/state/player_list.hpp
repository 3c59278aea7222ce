// The player list: every player's last movement record, grouped by the
// chunk it reported, and the sorted ids of all of them, arranged so that a
// movement reply reads the players in view without waiting for anyone.
//
// Each group (the players of one chunk, and those without a chunk) is
// published whole, as an immutable `PlayerGroup` that a reader takes a
// reference to (a `SharedSlot`'s load: a lock of a few instructions, never
// held while anything is built) and keeps for as long as it needs it. A player's move
// within its group replaces its own record in its group only: a new group
// is built and swapped in (compare and exchange), so writers of other
// groups, and every reader, go on undisturbed.
//
// What changes the groups' membership (a player arriving, changing chunk,
// leaving) is done under the roster's lock, and counted on a sequence
// number that is odd while such a change is under way. A player arriving
// or leaving notes its id for the sorted ids; their text is made anew by
// the first reply that needs it, not by every change, so that a thousand
// players leaving at once write it once, not a thousand times (a reply
// lists every id anyway: making the text costs it about what sending it
// does).
// Readers do not take that lock: they take their groups, the ids and the
// viewer's placement, then check that the number has not moved, and read
// again when it has; so a reply sees each player exactly once and the ids
// of the same moment, as if the list had been locked. After a few such
// rereads (a storm of chunk changes), or when the ids' text is behind the
// list, a reader takes the lock instead (and makes the text).
//
// Lock order: the roster, then one player's entry; the roster, then the
// ids' text, then the ids' changes. An entry's lock orders the stores of
// the connections that share a name; nothing else waits on it. The text's
// lock is held while the text is made, by a reply that needs it; a change
// waits only on the changes' lock, for a few instructions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/state/movement_texts.hpp"
#include "net/state/shared_slot.hpp"
#include "protocol/coords.hpp"
#include "world/caves.hpp"

namespace orvel::net {

// The chunks a client watches. No entry and an empty set both mean that the
// connection receives world changes from everywhere and sees every player.
using InterestSet = world::ChunkCoordSet;
inline bool sees_everywhere(const InterestSet* interest) noexcept { return interest == nullptr || interest->empty(); }

class PlayerList {
 public:
  using ChunkMap = std::unordered_map<std::string, protocol::ChunkCoord>;

 private:
  struct Entry;
  struct Slot;

 public:

  // A connection's hold on the entry of the name it plays, kept between its
  // snapshots so that a move within its group finds its entry without the
  // roster. Empty until the first snapshot; a stale one (another name, or an
  // entry that has since been forgotten) is found again under the roster.
  class Hold {
   private:
    friend class PlayerList;
    std::shared_ptr<Entry> entry_;
  };

  // The groups of an interest area's chunks, found once per area (under the
  // roster) and kept by the connection: a reply reads them without looking
  // a chunk up. A watch without an area, or of an empty one, sees everyone.
  class Watch {
   public:
    Watch() = default;
    const InterestSet* area() const noexcept { return area_.get(); }
    const std::shared_ptr<const InterestSet>& area_ptr() const noexcept { return area_; }

   private:
    friend class PlayerList;
    std::shared_ptr<const InterestSet> area_;
    std::vector<std::shared_ptr<Slot>> slots_;
  };

  PlayerList();
  ~PlayerList();
  PlayerList(const PlayerList&) = delete;
  PlayerList& operator=(const PlayerList&) = delete;

  // Stores the player's record and, when it reported one, its chunk; a
  // snapshot without a chunk keeps the earlier chunk. `hold` is the
  // connection's and is set to the name's entry.
  void record(Hold& hold, const std::string& id, const std::optional<protocol::ChunkCoord>& chunk,
              PlayerRecordPtr record);
  // The same for a caller that keeps no hold.
  void record(const std::string& id, const std::optional<protocol::ChunkCoord>& chunk,
              protocol::PlayerSnapshot snapshot);
  // Drops the player's record and chunk.
  void forget(const std::string& id);

  // The watch of an area (null: none).
  Watch watch(std::shared_ptr<const InterestSet> area);
  // The same for an area the caller keeps alive while the watch is used.
  Watch watch(const InterestSet* area);

  // What the holder of `viewer` sees through `watch`, `own` being the record
  // it has just stored: every player when it has no area; otherwise the
  // players of the area's chunks (each chunk's in the order they entered
  // it), then its own record when its chunk lies outside the area, then the
  // players without a chunk; and the sorted ids. One consistent moment of
  // the list.
  void read(const Watch& watch, const Hold& viewer, const PlayerRecordPtr& own, ListedPlayers& out) const;
  // The same for a viewer known by name alone: its entry and record are
  // looked up (under the roster).
  void read(const Watch& watch, std::string_view viewer, ListedPlayers& out) const;

  // What the list holds, read under the roster's lock (tests and checks).
  bool contains(const std::string& id) const;
  ChunkMap chunks() const;
  std::vector<std::string> sorted_ids() const;
  SharedText ids_text() const;
  std::vector<std::string> ids() const;  // in no particular order
  // Chunks that hold at least one player.
  std::size_t occupied_chunks() const;

 private:
  class Change;

  // Under the roster's lock: the group of a chunk, made when missing.
  std::shared_ptr<Slot> slot_for(protocol::ChunkCoord chunk);
  // Under the roster's lock, inside a change: a player arrived in the list
  // or left it.
  void note_id(const std::string& id, bool arrived);
  // Under the ids' text lock: the changes noted so far applied to the
  // sorted ids; then their text made again when it is behind them.
  void apply_ids_locked() const;
  void write_ids_locked() const;
  // The ids' text, as this worker's own copy. With `write` (under the
  // roster's lock) it is made first when it is behind the list; without,
  // null when it is behind.
  SharedText take_ids(bool write) const;
  // Takes what the viewer sees; `viewer` may be null. Right as it stands
  // when `locked` (under the roster's lock); otherwise to be checked
  // against the sequence number, and without the ids when their text is
  // behind. Everyone (no area) only under the lock.
  void gather(const Watch& watch, const Entry* viewer, const PlayerRecordPtr& own, ListedPlayers& out,
              bool locked) const;

  const std::uint64_t serial_;
  mutable std::mutex roster_;
  // Under the roster's lock:
  std::unordered_map<std::string, std::shared_ptr<Entry>> names_;
  std::unordered_map<protocol::ChunkCoord, std::weak_ptr<Slot>, protocol::ChunkCoordHash> directory_;
  std::size_t sweep_at_ = 64;
  // Published to readers:
  std::shared_ptr<Slot> unplaced_;
  // Changes of the sorted ids, counted on `ids_version_`: under the changes'
  // lock, in order.
  struct IdChange {
    std::string id;
    bool arrived;
  };
  mutable std::mutex ids_changes_mutex_;
  mutable std::vector<IdChange> ids_changes_;
  std::atomic<std::uint64_t> ids_version_{0};
  // The sorted ids and their text as of the changes applied, under the
  // text's lock.
  mutable std::mutex ids_mutex_;
  mutable std::vector<std::string> sorted_ids_;
  mutable std::uint64_t applied_version_ = 0;
  mutable SharedText ids_;
  mutable std::uint64_t written_version_ = 0;
  alignas(64) std::atomic<std::uint64_t> changes_{0};
};

}  // namespace orvel::net
