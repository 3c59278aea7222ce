// The player list: groups published whole, changes of membership counted
// on a sequence number, and readers that check it instead of locking.
#include "net/state/player_list.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "support/cpu_relax.hpp"

namespace orvel::net {

namespace {

using protocol::ChunkCoord;

// Where an entry is listed, as readers see it.
enum class Placement : std::uint8_t { unlisted, unplaced, in_chunk };

std::uint64_t chunk_bits(ChunkCoord chunk) noexcept {
  return (std::uint64_t{static_cast<std::uint32_t>(chunk.x)} << 32) | static_cast<std::uint32_t>(chunk.z);
}
ChunkCoord chunk_of_bits(std::uint64_t bits) noexcept {
  return ChunkCoord{static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(bits))};
}

// A reader that found a change under way waits this many pauses for it
// before it reads again, and reads this many times before it locks.
constexpr int pauses_per_wait = 64;
constexpr int optimistic_reads = 8;

// Tells lists apart in the workers' copies of the ids (an address may be
// reused by a later list).
std::atomic<std::uint64_t> next_serial{1};

const PlayerGroupPtr& empty_group() {
  static const PlayerGroupPtr empty = std::make_shared<const PlayerGroup>();
  return empty;
}

}  // namespace

struct PlayerList::Entry {
  explicit Entry(std::string id_in) : id(std::move(id_in)) {}

  const std::string id;
  std::mutex mutex;
  // Under `mutex`, and changed under the roster's lock too: the group the
  // entry is listed in (null once forgotten) and its chunk.
  std::shared_ptr<Slot> slot;
  std::optional<ChunkCoord> chunk;
  // The same for readers, written inside a change: the group it is listed
  // in is compared with a watch's, never followed.
  std::atomic<Placement> placement{Placement::unlisted};
  std::atomic<const Slot*> listed_in{nullptr};
  std::atomic<std::uint64_t> chunk_bits{0};
};

struct PlayerList::Slot {
  SharedSlot<const PlayerGroup> group{empty_group()};
  // Players in the group; changed only inside a change, so a reader may
  // skip an empty group without loading it.
  std::atomic<std::uint32_t> members{0};

  // Publishes `make(current group)` in place of the current group, again
  // when another writer published first.
  template <class Make>
  void update(Make&& make) {
    PlayerGroupPtr current = group.load();
    while (!group.compare_exchange(current, make(*current))) {
    }
  }
  void replace(const Entry* owner, const PlayerRecordPtr& record) {
    update([&](const PlayerGroup& current) { return current.with_replaced(owner, record); });
  }
  void add(const Entry* owner, const PlayerRecordPtr& record) {
    update([&](const PlayerGroup& current) { return current.with_added(owner, record); });
    members.fetch_add(1, std::memory_order_relaxed);
  }
  void remove(const Entry* owner) {
    update([&](const PlayerGroup& current) { return current.without(owner); });
    members.fetch_sub(1, std::memory_order_relaxed);
  }
};

// A change of membership: the sequence number is odd from its start to its
// end, so readers that overlap it read again. Made under the roster's lock.
class PlayerList::Change {
 public:
  explicit Change(PlayerList& list) : list_(list) {
    list_.changes_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  ~Change() { list_.changes_.fetch_add(1, std::memory_order_release); }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

 private:
  PlayerList& list_;
};

PlayerList::PlayerList()
    : serial_(next_serial.fetch_add(1, std::memory_order_relaxed)),
      unplaced_(std::make_shared<Slot>()) {}

PlayerList::~PlayerList() = default;

void PlayerList::record(Hold& hold, const std::string& id, const std::optional<ChunkCoord>& chunk,
                        PlayerRecordPtr record) {
  const auto stays = [&](const Entry& entry) { return entry.slot && (!chunk || chunk == entry.chunk); };
  // A move within its group: the entry's own lock (which only another
  // connection of the same name takes) and its group's swap.
  if (Entry* entry = hold.entry_.get(); entry != nullptr && entry->id == id) {
    const std::lock_guard lock(entry->mutex);
    if (stays(*entry)) {
      entry->slot->replace(entry, record);
      return;
    }
  }

  const std::lock_guard roster(roster_);
  const auto [found, added] = names_.try_emplace(id);
  if (added) found->second = std::make_shared<Entry>(id);
  hold.entry_ = found->second;
  Entry& entry = *found->second;
  const std::lock_guard lock(entry.mutex);
  if (stays(entry)) {
    entry.slot->replace(&entry, record);
    return;
  }
  const Change change(*this);
  if (added) note_id(id, true);
  std::shared_ptr<Slot> target = chunk ? slot_for(*chunk) : unplaced_;
  if (entry.slot) entry.slot->remove(&entry);
  target->add(&entry, record);
  entry.slot = std::move(target);
  if (chunk) entry.chunk = chunk;
  entry.chunk_bits.store(entry.chunk ? chunk_bits(*entry.chunk) : 0, std::memory_order_relaxed);
  entry.listed_in.store(entry.slot.get(), std::memory_order_relaxed);
  entry.placement.store(entry.chunk ? Placement::in_chunk : Placement::unplaced, std::memory_order_relaxed);
}

void PlayerList::record(const std::string& id, const std::optional<ChunkCoord>& chunk,
                        protocol::PlayerSnapshot snapshot) {
  Hold hold;
  record(hold, id, chunk, make_player_record(std::move(snapshot)));
}

void PlayerList::forget(const std::string& id) {
  const std::lock_guard roster(roster_);
  const auto found = names_.find(id);
  if (found == names_.end()) return;
  const std::shared_ptr<Entry> entry = found->second;
  const std::lock_guard lock(entry->mutex);
  const Change change(*this);
  if (entry->slot) entry->slot->remove(entry.get());
  entry->slot.reset();
  entry->chunk.reset();
  entry->listed_in.store(nullptr, std::memory_order_relaxed);
  entry->placement.store(Placement::unlisted, std::memory_order_relaxed);
  note_id(id, false);
  names_.erase(found);
}

void PlayerList::note_id(const std::string& id, bool arrived) {
  std::size_t noted = 0;
  {
    const std::lock_guard lock(ids_changes_mutex_);
    ids_changes_.push_back(IdChange{id, arrived});
    noted = ids_changes_.size();
    // Counted with the change, so that the text made of the changes taken
    // together is known to be of this version.
    ids_version_.fetch_add(1, std::memory_order_release);
  }
  // Players leaving while nobody replies: their changes are applied to the
  // sorted ids once there are about as many as ids, so that they do not
  // pile up and applying them costs each a few steps.
  constexpr std::size_t applied_past = 1024;
  if (noted >= applied_past && ids_mutex_.try_lock()) {
    const std::lock_guard lock(ids_mutex_, std::adopt_lock);
    if (noted >= sorted_ids_.size()) apply_ids_locked();
  }
}

void PlayerList::apply_ids_locked() const {
  std::vector<IdChange> changes;
  {
    const std::lock_guard lock(ids_changes_mutex_);
    changes.swap(ids_changes_);
    applied_version_ = ids_version_.load(std::memory_order_relaxed);
  }
  if (changes.empty()) return;
  // The last change of an id decides whether it is listed; then one pass
  // merges them into the sorted ids.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const IdChange& a, const IdChange& b) { return a.id < b.id; });
  std::vector<std::string> merged;
  merged.reserve(sorted_ids_.size() + changes.size());
  auto listed = sorted_ids_.begin();
  for (auto change = changes.begin(); change != changes.end(); ++change) {
    if (std::next(change) != changes.end() && std::next(change)->id == change->id) continue;
    while (listed != sorted_ids_.end() && *listed < change->id) merged.push_back(std::move(*listed++));
    if (listed != sorted_ids_.end() && *listed == change->id) ++listed;
    if (change->arrived) merged.push_back(std::move(change->id));
  }
  std::move(listed, sorted_ids_.end(), std::back_inserter(merged));
  sorted_ids_ = std::move(merged);
}

void PlayerList::write_ids_locked() const {
  apply_ids_locked();
  if (written_version_ == applied_version_ && ids_) return;
  ids_ = write_ids_text(sorted_ids_);
  written_version_ = applied_version_;
}

SharedText PlayerList::take_ids(bool write) const {
  // Each worker keeps its own copy of the text while it stands, so that
  // the replies of different workers do not count on one shared count.
  struct Copy {
    std::uint64_t list = 0;
    std::uint64_t version = 0;
    SharedText text;
  };
  thread_local Copy copy;
  const std::uint64_t version = ids_version_.load(std::memory_order_acquire);
  if (copy.list == serial_ && copy.version == version && copy.text) return copy.text;
  SharedText shared;
  {
    const std::lock_guard lock(ids_mutex_);
    if (write) write_ids_locked();
    if (written_version_ != version || !ids_) return nullptr;
    shared = ids_;
  }
  copy = Copy{serial_, version, std::make_shared<const std::string>(*shared)};
  return copy.text;
}

std::shared_ptr<PlayerList::Slot> PlayerList::slot_for(ChunkCoord chunk) {
  std::weak_ptr<Slot>& known = directory_[chunk];
  if (std::shared_ptr<Slot> slot = known.lock()) return slot;
  auto slot = std::make_shared<Slot>();
  known = slot;
  // A chunk's group lives while a player is in it or an area watches it;
  // the directory forgets the ones gone once it has doubled since.
  if (directory_.size() >= sweep_at_) {
    std::erase_if(directory_, [](const auto& entry) { return entry.second.expired(); });
    sweep_at_ = std::max<std::size_t>(64, directory_.size() * 2);
  }
  return slot;
}

PlayerList::Watch PlayerList::watch(std::shared_ptr<const InterestSet> area) {
  Watch watch;
  watch.area_ = std::move(area);
  if (sees_everywhere(watch.area_.get())) return watch;
  watch.slots_.reserve(watch.area_->size());
  const std::lock_guard roster(roster_);
  for (const ChunkCoord& chunk : *watch.area_) watch.slots_.push_back(slot_for(chunk));
  return watch;
}

PlayerList::Watch PlayerList::watch(const InterestSet* area) {
  return watch(std::shared_ptr<const InterestSet>(std::shared_ptr<void>(), area));
}

void PlayerList::gather(const Watch& watch, const Entry* viewer, const PlayerRecordPtr& own, ListedPlayers& out,
                        bool locked) const {
  out.clear();
  const Placement placement = viewer ? viewer->placement.load(std::memory_order_relaxed) : Placement::unlisted;
  if (sees_everywhere(watch.area())) {
    // Under the roster's lock: every group the directory knows.
    for (const auto& [chunk, known] : directory_) {
      const std::shared_ptr<Slot> slot = known.lock();
      if (slot && slot->members.load(std::memory_order_relaxed) != 0) {
        out.parts.push_back({slot->group.load(), nullptr});
      }
    }
  } else {
    for (const std::shared_ptr<Slot>& slot : watch.slots_) {
      if (slot->members.load(std::memory_order_relaxed) != 0) {
        out.parts.push_back({slot->group.load(), nullptr});
      }
    }
  }
  // The viewer's own record is always listed: alone when its chunk is
  // outside the area, or when it has just been forgotten (another
  // connection of its name has ended).
  if (own && viewer != nullptr) {
    bool alone = placement == Placement::unlisted;
    if (placement == Placement::in_chunk && !sees_everywhere(watch.area())) {
      // An area of a few chunks is matched by their groups, a larger one by its set.
      const std::vector<std::shared_ptr<Slot>>& slots = watch.slots_;
      if (slots.size() <= 32) {
        const Slot* listed_in = viewer->listed_in.load(std::memory_order_relaxed);
        alone = std::none_of(slots.begin(), slots.end(), [&](const auto& slot) { return slot.get() == listed_in; });
      } else {
        alone = !watch.area()->contains(chunk_of_bits(viewer->chunk_bits.load(std::memory_order_relaxed)));
      }
    }
    if (alone) out.parts.push_back({nullptr, own});
  }
  if (unplaced_->members.load(std::memory_order_relaxed) != 0) {
    out.parts.push_back({unplaced_->group.load(), nullptr});
  }
  out.ids = take_ids(locked);
}

void PlayerList::read(const Watch& watch, const Hold& viewer, const PlayerRecordPtr& own, ListedPlayers& out) const {
  if (!sees_everywhere(watch.area())) {
    for (int attempt = 0; attempt < optimistic_reads; ++attempt) {
      const std::uint64_t before = changes_.load(std::memory_order_acquire);
      if (before % 2 != 0) {
        for (int i = 0; i < pauses_per_wait && changes_.load(std::memory_order_relaxed) == before; ++i) cpu_relax();
        continue;
      }
      gather(watch, viewer.entry_.get(), own, out, false);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (changes_.load(std::memory_order_relaxed) != before) continue;
      if (out.ids) return;
      // The ids' text is behind the list: it is made under the lock.
      break;
    }
  }
  // Every player (the directory is the roster's), a reader that met change
  // after change, or one that found the ids' text behind: under the lock.
  const std::lock_guard roster(roster_);
  gather(watch, viewer.entry_.get(), own, out, true);
}

void PlayerList::read(const Watch& watch, std::string_view viewer, ListedPlayers& out) const {
  const std::lock_guard roster(roster_);
  const Entry* entry = nullptr;
  PlayerRecordPtr own;
  if (const auto found = names_.find(std::string(viewer)); found != names_.end()) {
    entry = found->second.get();
    const std::lock_guard lock(found->second->mutex);
    if (entry->slot) own = entry->slot->group.load()->find(entry);
  }
  gather(watch, entry, own, out, true);
}

bool PlayerList::contains(const std::string& id) const {
  const std::lock_guard roster(roster_);
  return names_.contains(id);
}

PlayerList::ChunkMap PlayerList::chunks() const {
  const std::lock_guard roster(roster_);
  ChunkMap chunks;
  for (const auto& [id, entry] : names_) {
    const std::lock_guard lock(entry->mutex);
    if (entry->chunk) chunks.emplace(id, *entry->chunk);
  }
  return chunks;
}

std::vector<std::string> PlayerList::sorted_ids() const {
  const std::lock_guard roster(roster_);
  const std::lock_guard lock(ids_mutex_);
  apply_ids_locked();
  return sorted_ids_;
}

SharedText PlayerList::ids_text() const {
  const std::lock_guard lock(ids_mutex_);
  write_ids_locked();
  return ids_;
}

std::vector<std::string> PlayerList::ids() const {
  const std::lock_guard roster(roster_);
  std::vector<std::string> ids;
  ids.reserve(names_.size());
  for (const auto& [id, entry] : names_) ids.push_back(id);
  return ids;
}

std::size_t PlayerList::occupied_chunks() const {
  const std::lock_guard roster(roster_);
  std::size_t occupied = 0;
  for (const auto& [chunk, known] : directory_) {
    const std::shared_ptr<Slot> slot = known.lock();
    occupied += slot && slot->members.load(std::memory_order_relaxed) != 0 ? 1 : 0;
  }
  return occupied;
}

}  // namespace orvel::net
