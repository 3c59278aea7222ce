// Where a connection's chat lines and entity-state echoes wait for their
// turn: the connection's own pace, its address's (a ceiling, when the
// operator sets one) and the server's total, shared fairly among addresses
// (net/limits/broadcast_link.hpp). A broadcast that may leave at once does.
// One that must wait is held in a small queue of the connection's and
// released in order, by a timer for the paces and by the link for the
// total, while the connection reads on: its movement and its other replies
// are not held behind it. Only when that queue is full, or the broadcast is
// too large to hold, does its handler wait, and the connection's reading
// with it, so that TCP holds the client back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/limits/broadcast_link.hpp"
#include "net/limits/broadcast_pace.hpp"

namespace orvel::net {

// What a connection's queue of waiting broadcasts holds at most. A
// broadcast larger than its bytes is never held: its handler waits.
struct HeldBroadcasts {
  std::size_t broadcasts = 32;
  std::uint64_t bytes = 64 * 1024;
};

class BroadcastGate {
 public:
  enum class Passage : std::uint8_t {
    // It leaves now: the handler sends it to every connection.
    now,
    // It is held: the handler sends the sender's own copy now and hands
    // `hold` what sends it to the others once its turn comes.
    later,
    // The connection ended: nothing is to be sent for it.
    closed,
  };

  // `address` is the pace shared by the address's connections; it outlives
  // the gate (the connection holds its address's account). Without a link
  // the server's total is left out.
  BroadcastGate(const boost::asio::any_io_executor& executor, BroadcastBudget own, SharedBroadcastPace& address,
                std::shared_ptr<BroadcastLink> link = nullptr, HeldBroadcasts held = HeldBroadcasts{});
  ~BroadcastGate();
  BroadcastGate(const BroadcastGate&) = delete;
  BroadcastGate& operator=(const BroadcastGate&) = delete;

  // The passage of a broadcast of `lines` messages of `bytes` bytes in
  // all, booked in the paces. Waits only while the queue has no room for
  // it, or, for one too large to hold, until its turn.
  boost::asio::awaitable<Passage> pass(std::uint64_t lines, std::uint64_t bytes);
  // After `later`, at once (before the handler waits on anything): what the
  // broadcast just held does when its turn comes. Runs on the connection's
  // worker; never once the connection has ended.
  void hold(std::move_only_function<void()> leave);
  // The connection ends: a wait ends at once, what is held is dropped and
  // nothing is admitted after.
  void close() noexcept;

 private:
  class Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace orvel::net
