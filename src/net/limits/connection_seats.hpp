// The server's open connections under one total, which the file limit
// gives (each connection holds a file), shared among addresses as a fair
// queue shares a link: an address alone may take every seat; once all are
// taken, a connection of an address that needs one gets it from the address
// holding the most, which gives up its connection idle longest, provided
// that address holds at least two more than the newcomer's would (one more,
// and giving way would only swap them); otherwise the newcomer is refused.
// So a full server settles with every address that wants seats holding an
// equal share, give or take one, and the smallest never gives way.
//
// A connection is idle from its last complete message (an HTTP request, a
// WebSocket message of either kind); one that never finished one has been
// idle since it was accepted. Pongs do not count: a peer that only answers
// pings is idle.
//
// Not synchronised: the accounts (net/limits/address_accounts.hpp) call it
// under their lock. Only a place's activity is marked without it, by the
// connection itself on its own thread, so that a message costs a clock
// read and a store, never a lock: the order of a group's places follows the
// marks lazily, when the group has to give one up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace orvel::net {

class ConnectionSeats {
 public:
  using Clock = std::chrono::steady_clock;
  // Asks a connection to end because its seat went to another address's
  // connection. Called once, without the accounts' lock, from the thread
  // that seated the other connection.
  using GiveUp = std::function<void()>;

  class Group;

  // One open connection's seat, kept by its connection until it ends.
  class Place {
   public:
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The connection completed a message at `now`. From the connection's
    // own thread; no lock.
    void mark_active(Clock::time_point now) noexcept { active_.store(ticks(now), std::memory_order_relaxed); }
    // Whether the seat went to another connection (under the accounts' lock).
    bool given_up() const noexcept { return given_up_; }

   private:
    friend class ConnectionSeats;
    Place(Group* group, std::int64_t now) noexcept : group_(group), keyed_(now), active_(now) {}

    // The address's places; none for a connection counted in the total
    // alone, and none once the place is given up (the group may then go).
    Group* group_;
    // The activity its group's order was last told of: the place sits in
    // the group at this key.
    std::int64_t keyed_;
    std::atomic<std::int64_t> active_;
    GiveUp give_up_;
    bool seated_ = true;
    bool given_up_ = false;
  };

  // The places of one address. Its owner keeps it while it holds a place.
  class Group {
   public:
    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    std::uint32_t count() const noexcept { return static_cast<std::uint32_t>(places_.size()); }

   private:
    friend class ConnectionSeats;
    // By the activity last told of, the longest idle first.
    std::set<std::pair<std::int64_t, Place*>> places_;
  };

  struct Taken {
    // None when every seat is taken and no address holds two more than
    // the newcomer's would.
    std::unique_ptr<Place> place;
    // The hook of the connection that gave up its seat for this one, to be
    // called once the caller's lock is released; empty when none did, or
    // when that connection had not yet told how it ends.
    GiveUp given_up;
  };

  // `total` seats; zero for no total.
  explicit ConnectionSeats(std::uint64_t total = 0) noexcept : total_(total) {}
  ConnectionSeats(const ConnectionSeats&) = delete;
  ConnectionSeats& operator=(const ConnectionSeats&) = delete;

  // A seat for a connection of `group` (none: counted in the total alone,
  // and never given way to) accepted at `now`.
  Taken take(Group* group, Clock::time_point now);
  // The connection ended; nothing when its seat was given up already.
  void leave(Place& place) noexcept;
  // How the place's connection is asked to end, in place of the hook
  // before. False, with the hook left to the caller, when the seat is
  // given up already: the caller then ends the connection itself.
  bool hold(Place& place, GiveUp&& give_up);

  std::uint64_t total() const noexcept { return total_; }
  std::uint64_t held() const noexcept { return held_; }

 private:
  static std::int64_t ticks(Clock::time_point at) noexcept { return at.time_since_epoch().count(); }
  // The group's longest-idle place gives up its seat; its hook.
  GiveUp give_up_idlest(Group& group);
  // Moves the group to its new count in the order of counts; allocates
  // only for a group that held nothing before.
  void recount(Group& group, std::uint32_t before);

  const std::uint64_t total_;
  std::uint64_t held_ = 0;
  // Every group holding a place, by its count: the last holds the most.
  std::set<std::pair<std::uint32_t, Group*>> by_count_;
};

// The seats a file limit leaves for connections: the soft limit on open
// files, less the files the server holds besides its connections (counted
// once it listens) and a reserve of a sixty-fourth of the limit, at least
// 64, for what a full server still opens: the socket of each newcomer
// before it is seated or refused (and the refusal's answer), a connection
// that gave up its seat and is closing, the database's passing files. At
// least one seat; zero (no total) when files are not limited (the largest
// count, as RLIM_INFINITY is).
std::uint64_t seats_for_file_limit(std::uint64_t max_open_files, std::uint64_t files_in_use) noexcept;

}  // namespace orvel::net
