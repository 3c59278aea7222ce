// The shared registries of the network server, each behind its own mutex,
// and the one place where nested locking is allowed.
//
// Lock discipline
// ---------------
// Every registry, the world clock and the weather sit behind an ordinary
// mutex held for a short critical section on the calling thread and never
// across a co_await: queuing an outgoing message never waits, so nothing
// done under a registry lock suspends.
//
// Registries are locked one at a time, except in these orders, the only
// nested ones, each taken through the helper named beside it:
//
//   1. connections -> interests -> connection_characters
//        world-change broadcast              Registries::lock_world_change_fanout
//   2. connections -> connection_characters
//        sending to one character            Registries::lock_character_delivery
//   3. player_chunks -> player_states
//        recording or forgetting a player,
//        and the player list of a snapshot   Registries::lock_player_list
//
// The weather's lock may be held while the clock's is taken (setting the
// weather reads the clock's day count); never the other way round, and
// neither is held while a registry is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/out_queue.hpp"
#include "protocol/coords.hpp"
#include "protocol/server_records.hpp"
#include "world/caves.hpp"

namespace orvel::net {

using ConnectionId = std::uint64_t;

// The chunks a client watches. No entry and an empty set both mean that the
// connection receives world changes from everywhere.
using InterestSet = world::ChunkCoordSet;
inline bool sees_everywhere(const InterestSet* interest) noexcept { return interest == nullptr || interest->empty(); }

// Asks a running timed action to stop. `cancel_action` removes the entry and
// calls it under the `action_cancels` lock, and the runner removes its own
// entry under that lock when its time is up, so a cancel is either seen by
// the runner or finds no entry. Calling it never waits.
using ActionCancel = std::move_only_function<void()>;

// A value behind its own mutex. `lock()` gives access for one short critical
// section; the handle releases the mutex when it goes out of scope. Each
// starts a cache line of its own, so that the workers taking one registry's
// mutex do not slow those taking its neighbour's.
template <class T>
class alignas(64) Guarded {
 public:
  class Locked {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Locked lock() { return Locked(mutex_, value_); }

  // Runs `f` on the value with the mutex held and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    const std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// One player's entry in the player list: its last movement snapshot and that
// snapshot's text as a movement reply lists it, written once when the
// snapshot is stored; the replies that show the player take it from there
// (joined with its chunk's other players, see PlayerChunks).
struct PlayerRecord {
  protocol::PlayerSnapshot snapshot;
  std::string text;

  // The record of a snapshot, its text written by the protocol's writer.
  static PlayerRecord of(protocol::PlayerSnapshot snapshot);
};

// Character id -> the player's record, with the ids also kept sorted byte by
// byte, and their text as a reply's `player_ids` holds it between its
// brackets, so that a player list neither sorts nor writes them on every
// reply. Both change only when a character is added or removed.
class PlayerStates {
 public:
  using Map = std::unordered_map<std::string, PlayerRecord>;

  // Stores the record under its character id (the entry, and so its address,
  // stays while the id is stored); true when the id is new. Players are
  // stored through `Registries::PlayerList::record`, which keeps the chunk
  // index's texts in step.
  bool insert_or_assign(const std::string& id, PlayerRecord record);
  bool insert_or_assign(const std::string& id, protocol::PlayerSnapshot snapshot) {
    return insert_or_assign(id, PlayerRecord::of(std::move(snapshot)));
  }
  void erase(const std::string& id);

  [[nodiscard]] bool contains(const std::string& id) const { return snapshots_.contains(id); }
  [[nodiscard]] const PlayerRecord* find(const std::string& id) const;
  [[nodiscard]] const Map& snapshots() const noexcept { return snapshots_; }
  [[nodiscard]] const std::vector<std::string>& sorted_ids() const noexcept { return sorted_ids_; }
  // The sorted ids, each written as a JSON string, separated by commas.
  [[nodiscard]] const SharedText& sorted_ids_text() const noexcept { return sorted_ids_text_; }

 private:
  void write_sorted_ids();

  Map snapshots_;
  std::vector<std::string> sorted_ids_;
  SharedText sorted_ids_text_ = std::make_shared<const std::string>();
};

// Character id -> the chunk of its snapshot, with the players of each chunk
// and the players that have a snapshot but never reported a chunk, so that a
// player list reads the chunks of an interest area instead of every player.
// Each such group keeps its players' texts joined, written when a reply
// first asks for them after one of its players changed, arrived or left, so
// that the replies between share one text per chunk. The groups point at the
// players' records in `PlayerStates`, so a list reads a record without
// looking its id up; they depend on both registries and are changed only
// with both locked (`Registries::lock_player_list`), where a record is
// stored before it is listed and unlisted before it goes.
class PlayerChunks {
 public:
  using Map = std::unordered_map<std::string, protocol::ChunkCoord>;
  using Players = std::vector<const PlayerRecord*>;
  struct Group {
    Players players;  // in the order they entered the group
    // The players' texts, comma-separated; null until asked for. Read and
    // written with the list locked.
    mutable SharedText text;
    const SharedText& joined_text() const;
  };
  using ChunkPlayers = std::unordered_map<protocol::ChunkCoord, Group, protocol::ChunkCoordHash>;

  void set(const std::string& id, protocol::ChunkCoord chunk, const PlayerRecord& record);
  // A player that has a snapshot and no chunk.
  void add_unplaced(const std::string& id, const PlayerRecord& record);
  // The player's record (its text) has changed.
  void changed(const std::string& id);
  void erase(const std::string& id, const PlayerRecord* record);

  [[nodiscard]] const Map& chunks() const noexcept { return chunks_; }
  [[nodiscard]] const ChunkPlayers& by_chunk() const noexcept { return by_chunk_; }
  // In the order they were added.
  [[nodiscard]] const Group& unplaced() const noexcept { return unplaced_; }

 private:
  void leave_chunk(const PlayerRecord* record, protocol::ChunkCoord chunk);

  Map chunks_;
  ChunkPlayers by_chunk_;
  Group unplaced_;
};

struct Registries {
  using ConnectionMap = std::unordered_map<ConnectionId, std::shared_ptr<OutQueue>>;
  using ConnectionCharacterMap = std::unordered_map<ConnectionId, std::string>;
  using InterestMap = std::unordered_map<ConnectionId, InterestSet>;
  using PlayerChunkMap = PlayerChunks::Map;
  using NameSet = std::unordered_set<std::string>;

  // Action instance id -> how to cancel that running timed action.
  Guarded<std::unordered_map<std::string, ActionCancel>> action_cancels;
  // Character id -> the id of its one running timed action.
  Guarded<std::unordered_map<std::string, std::string>> running_actions;
  // Connection id -> its outgoing queue; broadcasts go to every entry.
  Guarded<ConnectionMap> connections;
  // Connection id -> the character id it said hello with.
  Guarded<ConnectionCharacterMap> connection_characters;
  // Character id -> the player's last movement snapshot.
  Guarded<PlayerStates> player_states;
  // Character id -> the chunk of that snapshot.
  Guarded<PlayerChunks> player_chunks;
  // Connection id -> its interest area.
  Guarded<InterestMap> interests;
  // Names with admin rights.
  Guarded<NameSet> admins;
  // Names whose cave-wall strikes open a wall at once.
  Guarded<NameSet> fast_miners;
  // Character id -> when its movement state was last written through.
  Guarded<std::unordered_map<std::string, std::chrono::steady_clock::time_point>> last_persisted;

  // Order 1: the three registries a world-change broadcast reads together.
  struct WorldChangeFanout {
    Guarded<ConnectionMap>::Locked connections;
    Guarded<InterestMap>::Locked interests;
    Guarded<ConnectionCharacterMap>::Locked connection_characters;
  };
  [[nodiscard]] WorldChangeFanout lock_world_change_fanout() {
    auto c = connections.lock();
    auto i = interests.lock();
    auto cc = connection_characters.lock();
    return WorldChangeFanout{std::move(c), std::move(i), std::move(cc)};
  }

  // Order 2: the queues of the connections playing one character.
  struct CharacterDelivery {
    Guarded<ConnectionMap>::Locked connections;
    Guarded<ConnectionCharacterMap>::Locked connection_characters;
  };
  [[nodiscard]] CharacterDelivery lock_character_delivery() {
    auto c = connections.lock();
    auto cc = connection_characters.lock();
    return CharacterDelivery{std::move(c), std::move(cc)};
  }

  // Order 3: the player records behind a player list.
  struct PlayerList {
    Guarded<PlayerChunks>::Locked player_chunks;
    Guarded<PlayerStates>::Locked player_states;

    // Stores a player's record and, when it reported one, its chunk; a
    // snapshot without a chunk keeps the earlier chunk.
    void record(const std::string& id, const std::optional<protocol::ChunkCoord>& chunk, PlayerRecord record) const;
    void record(const std::string& id, const std::optional<protocol::ChunkCoord>& chunk,
                protocol::PlayerSnapshot snapshot) const {
      record(id, chunk, PlayerRecord::of(std::move(snapshot)));
    }
    // Drops the player's snapshot and chunk.
    void forget(const std::string& id) const;
  };
  [[nodiscard]] PlayerList lock_player_list() {
    auto pc = player_chunks.lock();
    auto ps = player_states.lock();
    return PlayerList{std::move(pc), std::move(ps)};
  }
};

}  // namespace orvel::net
