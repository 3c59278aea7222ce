// What one connection holds of the incoming budget: the share of the
// message arriving, and the shares of messages read but not yet handled.
// A share is earned by what has arrived, never by what a frame header
// announces nor by the room a read would have: a message reads its
// allowance without one; past it, before the read that would take it
// beyond what its share covers, the share grows to cover half as much again
// as has arrived, and each read brings at most what the share covers. A
// client that announces a large frame and sends a byte holds nothing; one
// that sends its allowance holds one step. The share stays until the
// connection has handled the message, or until the connection ends.
//
// No socket here: the stream (net/transport/frame_limit_stream.hpp) asks
// before each read how much it may bring, waits when told to, and tells
// what it scanned and handled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "net/limits/incoming_budget.hpp"

namespace orvel::net {

// What the frame headers show of the last data message begun.
struct MessageView {
  std::uint64_t ordinal = 0;  // its number among the data messages
  bool open = false;          // its bytes are still arriving
  std::uint64_t declared = 0;  // payload its headers announced so far
  bool final_seen = false;     // its final frame's header has come
  std::uint64_t received = 0;  // payload received so far
};

struct ShareLimits {
  // What a message reads without a share.
  std::uint64_t allowance = 0;
  std::uint64_t largest_message = 0;
  // The most the connection's address may hold; zero for no cap.
  std::uint64_t address_cap = 0;
};

// The share a message needs to read on: zero while what has arrived is
// within the allowance; past it, twice half as much again as has arrived
// (twice its whole size once its final frame has been announced), rounded
// up to a step of sixteen allowances (so a message of the largest size asks
// about a dozen times, not once a read). Never more than twice the largest
// message, the whole budget or its address's cap: a share at that ceiling
// covers any message, so that a message alone always gets through.
std::uint64_t message_share(const MessageView& message, const ShareLimits& limits,
                            std::uint64_t budget_total) noexcept;
// How much of a message a share covers: the allowance without one, half of
// it (the other half is room for the read buffer's copy as it grows), or
// all of any message at the ceiling.
std::uint64_t share_reach(std::uint64_t share, const ShareLimits& limits, std::uint64_t budget_total) noexcept;

class IncomingShares {
 public:
  // A wait's grant. The budget calls the wait's `granted` from whatever
  // thread gave bytes back; the connection then passes it to `take` on its
  // own thread, or, when `withdrawn` (the connection ended meanwhile), to
  // `give_back_withdrawn`.
  struct Grant {
    std::shared_ptr<IncomingBudget> budget;
    IncomingBudget::Holder holder;
    std::uint64_t bytes = 0;
    std::uint64_t ordinal = 0;
    bool withdrawn = false;
  };

  IncomingShares(std::shared_ptr<IncomingBudget> budget, std::shared_ptr<IncomingAddress> address,
                 ShareLimits limits) noexcept
      : budget_(std::move(budget)), address_(std::move(address)), limits_(limits) {}
  IncomingShares(const IncomingShares&) = delete;
  IncomingShares& operator=(const IncomingShares&) = delete;
  ~IncomingShares() { give_back_all(); }

  // What the connection does when the budget tells it to give way (see
  // IncomingHolder): it must end. Set before the first share is taken.
  void set_give_way(std::function<void()> give_way) { give_way_ = std::move(give_way); }

  // All the connection holds.
  std::uint64_t held() const noexcept { return held_; }
  // The share of `message`, zero when it holds none.
  std::uint64_t share_of(const MessageView& message) const noexcept {
    return current_ && current_->ordinal == message.ordinal ? current_->bytes : 0;
  }
  // Messages read whose share waits for them to be handled.
  std::size_t unhandled() const noexcept { return completed_.size(); }
  // A wait for a share is under way.
  bool waiting() const noexcept { return pending_ != nullptr; }
  // Moves whenever a connection of this one's address takes a share.
  std::uint64_t address_served() const noexcept { return address_->served(); }

  // Before a read that may bring `read_bytes`: how much of it may come
  // (the message's share covers it, or what was missing was free and is
  // taken); zero when the read must wait for a share.
  std::uint64_t readable(const MessageView& message, std::uint64_t read_bytes);
  // After `readable` said none: queues a wait for what is missing.
  void wait(const MessageView& message, std::function<void(std::shared_ptr<Grant>)> granted);
  // The grant of the wait under way has come: the message's share grows.
  void take(const Grant& grant);
  static void give_back_withdrawn(const Grant& grant);

  // After a read: a message that ended keeps its share until it is handled;
  // one whose final frame has been announced needs no more than its size.
  void follow(const MessageView& message);
  // The connection is done with the next data message it read (in the
  // order they came): the message's share goes back.
  void message_handled();
  // The connection ends: a wait is withdrawn and every share goes back.
  void give_back_all() noexcept;
  // While a wait is under way: the budget looks again at its line (see
  // IncomingBudget::reconsider).
  void reconsider() {
    if (pending_) budget_->reconsider();
  }

 private:
  struct Share {
    std::uint64_t ordinal = 0;
    std::uint64_t bytes = 0;
  };

  // What the message's share lacks to read on, zero when nothing does.
  std::uint64_t missing(const MessageView& message) const noexcept;
  // The connection's place at the budget, made when it first needs one:
  // most connections never send a message past the allowance.
  const IncomingBudget::Holder& holder();
  void add(std::uint64_t ordinal, std::uint64_t bytes);
  void release(std::uint64_t bytes) noexcept;

  std::shared_ptr<IncomingBudget> budget_;
  std::shared_ptr<IncomingAddress> address_;
  std::function<void()> give_way_;
  IncomingBudget::Holder holder_;
  ShareLimits limits_;
  std::uint64_t held_ = 0;
  std::optional<Share> current_;
  // In the order the messages came; a vector, as it rarely holds more than
  // one and costs nothing while empty.
  std::vector<Share> completed_;
  std::uint64_t handled_ = 0;
  std::shared_ptr<Grant> pending_;
};

}  // namespace orvel::net
