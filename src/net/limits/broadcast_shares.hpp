// The server's total for broadcasts, divided fairly among the addresses that
// want it. Every player receives every chat line and entity-state echo, so
// what all senders together broadcast is what each reader must keep up with:
// that total is one budget for the whole server (lines and bytes a second,
// with a burst), and the addresses share it as a fair queue shares a link.
// An address alone may use all of it; under contention each address with a
// broadcast waiting gets an equal part, however many connections it has,
// and a small broadcast goes ahead of a large one that waits beside it.
//
// Self-clocked fair queueing: each waiting broadcast carries a finish tag,
// its address's last tag (or the tag of the broadcast that left last, when
// that is later) plus its cost, the time it takes on the link at the total's
// rate (its lines or its bytes, whichever takes longer). The waiting one
// with the smallest tag leaves next, once the total has room for it. An
// address that waits no more leaves nothing behind: its share goes back to
// the others at once. A broadcast leaves at once, without a tag of its own,
// when nothing waits and the total has room.
//
// Pure: no clock of its own, no lock, no timer (BroadcastLink holds those).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/limits/broadcast_pace.hpp"

namespace orvel::net {

class BroadcastShares {
 public:
  using Clock = BroadcastPace::Clock;
  // The address a broadcast comes from: any value that is the same for all
  // the connections of one address (never looked through).
  using Address = const void*;
  // A waiting broadcast, named by whoever offered it.
  using Ticket = std::uint64_t;

  explicit BroadcastShares(BroadcastBudget total) noexcept;

  // A broadcast of `address` of `lines` messages and `bytes` bytes, ready
  // at `now`. True when it leaves at once (nothing waits and the total has
  // room): booked. Otherwise it waits as `ticket` until `release` gives it
  // its turn.
  bool offer(Address address, Ticket ticket, std::uint64_t lines, std::uint64_t bytes, Clock::time_point now);
  // Appends to `released` the waiting broadcasts that may leave by `now`,
  // in the order they leave, and books them.
  void release(Clock::time_point now, std::vector<Ticket>& released);
  // When the next waiting broadcast may leave (at or before `now`: at once);
  // Clock::time_point::max() when none waits.
  Clock::time_point next_release(Clock::time_point now) const;
  // A waiting broadcast that is no longer to leave (its connection ended):
  // its address's later ones take its place. False when it was not waiting.
  bool withdraw(Address address, Ticket ticket);

  std::size_t waiting() const noexcept { return waiting_; }
  std::size_t waiting_addresses() const noexcept { return queues_.size(); }

 private:
  // A finish tag: nanoseconds of the link's time.
  using Tag = std::uint64_t;

  struct Waiting {
    Ticket ticket;
    std::uint64_t lines;
    std::uint64_t bytes;
    Tag finish;
    std::uint64_t order;  // among equal tags, the one offered first leaves first
  };
  // The order the heads of the addresses' queues leave in.
  using Turn = std::pair<Tag, std::uint64_t>;

  // The time `lines` and `bytes` take on the link: whichever is longer.
  Tag cost(std::uint64_t lines, std::uint64_t bytes) const noexcept;
  // The address's head takes its turn in the order of heads.
  void enter_turns(Address address, const std::deque<Waiting>& queue);

  BroadcastPace total_;
  bool unlimited_;
  std::uint64_t lines_per_second_;
  std::uint64_t bytes_per_second_;
  // The finish tag of the broadcast that left last.
  Tag virtual_time_ = 0;
  std::uint64_t next_order_ = 0;
  std::size_t waiting_ = 0;
  // Only addresses with a broadcast waiting have a queue.
  std::unordered_map<Address, std::deque<Waiting>> queues_;
  std::map<Turn, Address> turns_;
};

}  // namespace orvel::net
