// Where a connection's handlers wait before a broadcast leaves: the
// connection's own pace and its address's, and the timer that holds the
// handler (and so the connection's reading) until both allow it.
#pragma once

#include <cstdint>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/limits/broadcast_pace.hpp"

namespace orvel::net {

class BroadcastGate {
 public:
  // `address` is the pace shared by the address's connections; it outlives
  // the gate (the connection holds its address's account).
  BroadcastGate(const boost::asio::any_io_executor& executor, BroadcastBudget own, SharedBroadcastPace& address)
      : timer_(executor), own_(own), address_(address) {}

  // Waits until a broadcast of `lines` messages of `bytes` bytes in all may
  // leave, booked as leaving then. False when the connection ended
  // meanwhile: nothing is to be sent for it.
  boost::asio::awaitable<bool> admit(std::uint64_t lines, std::uint64_t bytes);
  // What a broadcast turned out to cost beyond what it was admitted for:
  // booked, owed by the broadcasts after it.
  void owe(std::uint64_t lines, std::uint64_t bytes);
  // The connection ends: a wait ends at once and nothing is admitted after.
  void close() noexcept;

 private:
  boost::asio::steady_timer timer_;
  BroadcastPace own_;
  SharedBroadcastPace& address_;
  bool closed_ = false;
};

}  // namespace orvel::net
