// The wait of a broadcast for its pace, on the connection's worker.
#include "net/limits/broadcast_gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvel::net {

namespace asio = boost::asio;

asio::awaitable<bool> BroadcastGate::admit(std::uint64_t lines, std::uint64_t bytes) {
  if (closed_) co_return false;
  const auto now = BroadcastPace::Clock::now();
  const auto at = admit_broadcast(own_, address_, lines, bytes, now);
  if (at > now) {
    timer_.expires_at(at);
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return !closed_;
}

void BroadcastGate::owe(std::uint64_t lines, std::uint64_t bytes) {
  admit_broadcast(own_, address_, lines, bytes, BroadcastPace::Clock::now());
}

void BroadcastGate::close() noexcept {
  closed_ = true;
  timer_.cancel();
}

}  // namespace orvel::net
