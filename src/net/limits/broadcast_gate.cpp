// A connection's waiting broadcasts, on the connection's worker: the queue,
// its timer and the turns the link gives.
#include "net/limits/broadcast_gate.hpp"

#include <chrono>
#include <exception>
#include <list>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/log.hpp"

namespace orvel::net {

namespace asio = boost::asio;
using Clock = BroadcastPace::Clock;

class BroadcastGate::Queue : public std::enable_shared_from_this<Queue> {
 public:
  Queue(const asio::any_io_executor& executor, BroadcastBudget own, SharedBroadcastPace& address,
        std::shared_ptr<BroadcastLink> link, HeldBroadcasts held)
      : executor_(executor),
        timer_(executor),
        wake_(executor),
        own_(own),
        address_(address),
        link_(std::move(link)),
        held_(held) {
    // Every open connection receives every broadcast: the total counts it.
    if (link_) link_->join();
  }

  asio::awaitable<Passage> pass(std::uint64_t lines, std::uint64_t bytes) {
    const bool holdable = bytes <= held_.bytes && held_.broadcasts != 0;
    // One that may be held waits for room; one too large to hold, for the
    // queue to empty.
    while (!closed_ && !(holdable ? has_room(bytes) : entries_.empty())) co_await wake();
    if (closed_) co_return Passage::closed;
    const auto now = Clock::now();
    const auto ready = admit_broadcast(own_, address_, lines, bytes, now);
    if (entries_.empty() && ready <= now) {
      const BroadcastLink::Ticket ticket = link_ ? link_->next_ticket() : 0;
      if (!link_ || link_->offer(&address_, ticket, lines, bytes, turn_for(ticket))) co_return Passage::now;
      entries_.push_back(Entry{lines, bytes, ready, {}, !holdable, ticket, true});
    } else {
      entries_.push_back(Entry{lines, bytes, ready, {}, !holdable, 0, false});
      if (entries_.size() == 1) pump();
    }
    if (holdable) {
      held_bytes_ += bytes;
      co_return Passage::later;
    }
    handler_turn_ = false;
    while (!closed_ && !handler_turn_) co_await wake();
    co_return closed_ ? Passage::closed : Passage::now;
  }

  void hold(std::move_only_function<void()> leave) {
    if (closed_ || entries_.empty()) return;
    entries_.back().leave = std::move(leave);
  }

  void close() noexcept {
    if (closed_) return;
    closed_ = true;
    if (link_) link_->leave();
    timer_.cancel();
    wake_.cancel();
    if (!entries_.empty() && entries_.front().offered) {
      try {
        link_->withdraw(&address_, entries_.front().ticket);
      } catch (const std::exception&) {
        // A lock that failed: the turn comes and finds the queue closed.
      }
    }
    entries_.clear();
    held_bytes_ = 0;
  }

 private:
  struct Entry {
    std::uint64_t lines;
    std::uint64_t bytes;
    // When the connection's and the address's paces let it leave.
    Clock::time_point ready;
    // What it does when its turn comes (empty: its handler waits instead).
    std::move_only_function<void()> leave;
    // Too large to hold: its handler waits for its turn and then sends it.
    bool handler_waits;
    BroadcastLink::Ticket ticket;
    // Offered to the link, waiting for its turn there.
    bool offered;
  };

  bool has_room(std::uint64_t bytes) const noexcept {
    return entries_.size() < held_.broadcasts && held_bytes_ + bytes <= held_.bytes;
  }

  // Until the timer is cancelled: room in the queue, a turn or the end.
  asio::awaitable<void> wake() {
    wake_.expires_at(Clock::time_point::max());
    co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // The link calls back on its own worker; the turn is taken on this one.
  BroadcastLink::Turn turn_for(BroadcastLink::Ticket ticket) {
    return [queue = weak_from_this(), executor = executor_, ticket] {
      asio::post(executor, [queue, ticket] {
        if (const auto alive = queue.lock()) alive->turn_came(ticket);
      });
    };
  }

  void turn_came(BroadcastLink::Ticket ticket) {
    if (closed_ || entries_.empty() || !entries_.front().offered || entries_.front().ticket != ticket) return;
    leave_front();
    pump();
  }

  // Sends what may leave, in order, until the head must wait: for its time
  // (the timer) or for its turn in the link.
  void pump() {
    while (!closed_ && !entries_.empty()) {
      Entry& front = entries_.front();
      if (front.offered) return;
      const auto now = Clock::now();
      if (front.ready > now) {
        timer_.expires_at(front.ready);
        timer_.async_wait([queue = weak_from_this()](const boost::system::error_code& ec) {
          if (ec) return;
          if (const auto alive = queue.lock()) alive->pump();
        });
        return;
      }
      if (link_) {
        front.ticket = link_->next_ticket();
        if (!link_->offer(&address_, front.ticket, front.lines, front.bytes, turn_for(front.ticket))) {
          front.offered = true;
          return;
        }
      }
      leave_front();
    }
  }

  void leave_front() {
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    wake_.cancel();
    if (entry.handler_waits) {
      handler_turn_ = true;
      return;
    }
    held_bytes_ -= entry.bytes;
    if (!entry.leave) return;
    try {
      entry.leave();
    } catch (const std::exception& e) {
      // Its sender has had its answer: the broadcast is lost, the
      // connection goes on.
      log::error("orvel_net", "held broadcast failed", {log::display("error", e.what())});
    }
  }

  asio::any_io_executor executor_;
  asio::steady_timer timer_;
  asio::steady_timer wake_;
  BroadcastPace own_;
  SharedBroadcastPace& address_;
  std::shared_ptr<BroadcastLink> link_;
  HeldBroadcasts held_;
  // A list rather than a deque: a deque allocates its first block when it
  // is made, and most connections never hold a broadcast.
  std::list<Entry> entries_;
  std::uint64_t held_bytes_ = 0;
  bool handler_turn_ = false;
  bool closed_ = false;
};

BroadcastGate::BroadcastGate(const asio::any_io_executor& executor, BroadcastBudget own, SharedBroadcastPace& address,
                             std::shared_ptr<BroadcastLink> link, HeldBroadcasts held)
    : queue_(std::make_shared<Queue>(executor, own, address, std::move(link), held)) {}

BroadcastGate::~BroadcastGate() { close(); }

asio::awaitable<BroadcastGate::Passage> BroadcastGate::pass(std::uint64_t lines, std::uint64_t bytes) {
  // The queue outlives the wait: the connection (and its gate) lives while
  // its handler runs.
  return queue_->pass(lines, bytes);
}

void BroadcastGate::hold(std::move_only_function<void()> leave) { queue_->hold(std::move(leave)); }

void BroadcastGate::close() noexcept { queue_->close(); }

}  // namespace orvel::net
