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
//
// The player list (`player_list`) has locks of its own, taken by none of
// these paths and never while one of these is held; its readers take none
// (see net/state/player_list.hpp). A movement reads its connection's interest area
// through the pointer it keeps, without the `interests` lock.
//
// The weather's lock may be held while the clock's is taken (setting the
// weather reads the clock's day count); never the other way round, and
// neither is held while a registry is locked.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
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

#include "net/limits/limits.hpp"
#include "net/outgoing/out_queue.hpp"
#include "net/state/player_list.hpp"
#include "protocol/coords.hpp"

namespace orvel::net {

using ConnectionId = std::uint64_t;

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

// When one character's movement was last written through, shared by the
// connections that play the name: each keeps its own handle (found once in
// `last_persisted`), so a snapshot decides without the registry's lock.
class PersistClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Whether a snapshot taken at `now` is written through: the first one,
  // and then one once `interval` has passed since the last chosen; the
  // chosen one's time is kept.
  bool choose(TimePoint now, std::chrono::steady_clock::duration interval) noexcept;
  // The registry has dropped the name (no connection plays it): a handle
  // still kept is to be found anew.
  void retire() noexcept { retired_.store(true, std::memory_order_relaxed); }
  bool retired() const noexcept { return retired_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::int64_t never = INT64_MIN;
  std::atomic<std::int64_t> last_{never};  // nanoseconds since the clock's epoch
  std::atomic<bool> retired_{false};
};

// Connection id -> the character id it said hello with, and each character
// id's connections: whether a name is still played, and by whom, is found
// without looking at every open connection.
class ConnectionCharacters {
 public:
  using Map = std::unordered_map<ConnectionId, std::string>;
  using Connections = std::unordered_set<ConnectionId>;

  // The connection plays `name` from now on (its hello), in place of the
  // name it played before.
  void assign(ConnectionId id, const std::string& name);
  // The connection's entry goes (it has ended); nothing when it has none.
  void erase(ConnectionId id);

  Map::const_iterator find(ConnectionId id) const { return names_.find(id); }
  Map::const_iterator end() const noexcept { return names_.end(); }
  bool contains(ConnectionId id) const { return names_.contains(id); }
  std::size_t size() const noexcept { return names_.size(); }
  // The connections that play `name` now; null when none does.
  const Connections* playing(const std::string& name) const;

 private:
  // Takes the connection out of its name's set, and the set once empty.
  void leave(ConnectionId id, const std::string& name);

  Map names_;
  std::unordered_map<std::string, Connections> players_;
};

struct Registries {
  using ConnectionMap = std::unordered_map<ConnectionId, std::shared_ptr<OutQueue>>;
  using ConnectionCharacterMap = ConnectionCharacters;
  // Each area is published whole and never changed: the connection keeps
  // the same pointer and reads its own area without this lock.
  using InterestMap = std::unordered_map<ConnectionId, std::shared_ptr<const InterestSet>>;
  using PlayerChunkMap = PlayerList::ChunkMap;
  using NameSet = std::unordered_set<std::string>;
  using PersistClockMap = std::unordered_map<std::string, std::shared_ptr<PersistClock>>;

  // Action instance id -> how to cancel that running timed action.
  Guarded<std::unordered_map<std::string, ActionCancel>> action_cancels;
  // Character id -> the id of its one running timed action.
  Guarded<std::unordered_map<std::string, std::string>> running_actions;
  // Connection id -> its outgoing queue; broadcasts go to every entry.
  Guarded<ConnectionMap> connections;
  // What the queues and the broadcasts' texts hold, bounded in total: the
  // server's (ServerOptions::outgoing), put here as the server starts,
  // before any task of its runs, and not changed after. A state that no
  // server runs (tests, benchmarks) keeps one of the default budget.
  std::shared_ptr<OutgoingMemory> outgoing = std::make_shared<OutgoingMemory>(default_outgoing_budget_bytes());
  // Connection id -> the character id it said hello with.
  Guarded<ConnectionCharacterMap> connection_characters;
  // Character id -> the player's last movement snapshot and its chunk, read
  // by movement replies without a lock (see net/state/player_list.hpp).
  PlayerList player_list;
  // Connection id -> its interest area.
  Guarded<InterestMap> interests;
  // Names with admin rights.
  Guarded<NameSet> admins;
  // Names whose cave-wall strikes open a wall at once.
  Guarded<NameSet> fast_miners;
  // Character id -> when its movement state was last written through.
  Guarded<PersistClockMap> last_persisted;
  // Character id -> how many open connections have played it (said hello as
  // it or stored a movement under it): a name given up by a later hello is
  // forgotten once the last of them has ended.
  Guarded<std::unordered_map<std::string, std::size_t>> played_names;

  // Everything a connection leaves in the registries goes as it ends: its
  // queue, its character and interest entries, the player record of the name
  // it ends with (`name`, even while another connection plays it), and the
  // names of `played` (all it has played, each counted once in
  // `played_names`) that no open connection plays any more, with their
  // write-through clocks. Each registry is locked on its own for a few
  // lookups: nothing here grows with the number of open connections.
  void end_connection(ConnectionId id, const std::string& name, const NameSet& played);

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
};

}  // namespace orvel::net
