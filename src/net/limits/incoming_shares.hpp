// What one connection holds of the incoming budget: the share of the
// message arriving, and the shares of messages read but not yet handled.
// A share is earned by what has arrived: before a read that may bring
// more of a message past the allowance, the message's share grows to twice
// what it will then have received (what is received, and what is read from
// it before the received bytes go), never past twice what its frame headers
// have announced once its final frame is known, nor past twice the largest
// message. A client that announces a large frame and sends nothing holds
// nothing past its allowance. The share stays until the connection has
// handled the message, or until the connection ends.
//
// No socket here: the stream (net/transport/frame_limit_stream.hpp) asks before each
// read, waits when told to, and tells what it scanned and handled.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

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

// The share a message needs before a read that may bring `read_bytes` more:
// zero within the allowance; otherwise twice what it may then hold, rounded
// up to a step of sixteen allowances (so a message of the largest size asks
// about a hundred times, not once a read), and never more than the whole
// budget or its address's cap, so that a message alone always gets through.
std::uint64_t message_share(const MessageView& message, std::uint64_t read_bytes, const ShareLimits& limits,
                            std::uint64_t budget_total) noexcept;

class IncomingShares {
 public:
  // A wait's grant. The budget calls the wait's `granted` from whatever
  // thread gave bytes back; the connection then passes it to `take` on its
  // own thread, or, when `withdrawn` (the connection ended meanwhile), to
  // `give_back_withdrawn`.
  struct Grant {
    std::shared_ptr<IncomingBudget> budget;
    std::shared_ptr<IncomingAddress> address;
    IncomingBudget::Request request;
    std::uint64_t ordinal = 0;
    IncomingBudget::Ticket ticket = 0;
    bool withdrawn = false;
  };

  IncomingShares(std::shared_ptr<IncomingBudget> budget, std::shared_ptr<IncomingAddress> address,
                 ShareLimits limits) noexcept
      : budget_(std::move(budget)), address_(std::move(address)), limits_(limits) {}
  IncomingShares(const IncomingShares&) = delete;
  IncomingShares& operator=(const IncomingShares&) = delete;
  ~IncomingShares() { give_back_all(); }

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

  // Before a read that may bring `read_bytes`: true when it may go (the
  // message's share covers it, or what is missing was free and is taken).
  bool ready(const MessageView& message, std::uint64_t read_bytes);
  // After `ready` said no: queues a wait for what is missing.
  void wait(const MessageView& message, std::uint64_t read_bytes,
            std::function<void(std::shared_ptr<Grant>)> granted);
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

 private:
  struct Share {
    std::uint64_t ordinal = 0;
    std::uint64_t bytes = 0;
  };

  // What is missing for the read, zero when nothing is.
  std::uint64_t missing(const MessageView& message, std::uint64_t read_bytes) const noexcept;
  IncomingBudget::Request request(std::uint64_t bytes);
  void add(std::uint64_t ordinal, std::uint64_t bytes);
  void release(std::uint64_t bytes) noexcept;

  std::shared_ptr<IncomingBudget> budget_;
  std::shared_ptr<IncomingAddress> address_;
  ShareLimits limits_;
  std::uint64_t held_ = 0;
  // The connection's number among the holders, while it holds or asks.
  std::uint64_t holder_ = 0;
  std::optional<Share> current_;
  std::deque<Share> completed_;
  std::uint64_t handled_ = 0;
  std::shared_ptr<Grant> pending_;
};

}  // namespace orvel::net
