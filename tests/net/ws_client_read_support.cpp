// What the Beast WebSocket test client reads: the next text message, the
// next reply past the periodic broadcasts, the end of the connection.
#include <chrono>
#include <optional>
#include <string>

#include <boost/beast/core/buffers_to_string.hpp>

#include "ws_client_impl.hpp"

namespace orvel::net::testing {

std::optional<std::string> WsClient::read() {
  for (;;) {
    impl_->buffer.clear();
    const error_code ec =
        run_bounded(impl_->io, impl_->socket(), [&](auto handler) { impl_->ws.async_read(impl_->buffer, handler); });
    if (ec) return std::nullopt;
    if (impl_->ws.got_text()) return beast::buffers_to_string(impl_->buffer.data());
  }
}

std::optional<std::string> WsClient::read_reply() {
  // Broadcasts keep coming while the wanted message does not: the wait is
  // bounded as a whole.
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = read();
    if (!text || !is_periodic_broadcast(parse_json(*text))) return text;
  }
  return std::nullopt;
}

bool WsClient::wait_closed() {
  for (;;) {
    impl_->buffer.clear();
    const error_code ec =
        run_bounded(impl_->io, impl_->socket(), [&](auto handler) { impl_->ws.async_read(impl_->buffer, handler); });
    if (ec == asio::error::timed_out) return false;
    if (ec) return true;
  }
}

}  // namespace orvel::net::testing
