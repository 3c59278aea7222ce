// What the Beast WebSocket test client sends: texts whole or in frames,
// binary messages, pings and pongs.
#include <algorithm>

#include "ws_client_impl.hpp"

namespace orvel::net::testing {

// The text flag stays set on the stream after this call, which is why each send method sets its
// own mode before writing. The result is true when run_bounded gives back no error.
bool WsClient::send_text(std::string_view text) {
  impl_->ws.text(true);
  return !run_bounded(impl_->io, impl_->socket(), [&](auto handler) {
    impl_->ws.async_write(asio::buffer(text.data(), text.size()), handler);
  });
}

bool WsClient::send_binary(std::string_view data) {
  impl_->ws.binary(true);
  return !run_bounded(impl_->io, impl_->socket(), [&](auto handler) {
    impl_->ws.async_write(asio::buffer(data.data(), data.size()), handler);
  });
}

// Sends the text as one message in pieces of at most frame_bytes, and only the piece that reaches
// the end is marked final. For example, 10 bytes with frame_bytes 4 go out as 4, 4 and 2. For
// empty text the do-while still sends one empty final piece. A piece that fails stops the rest.
bool WsClient::send_text_in_frames(std::string_view text, std::size_t frame_bytes) {
  impl_->ws.text(true);
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(frame_bytes, text.size() - at);
    const bool last = at + size == text.size();
    const error_code ec = run_bounded(impl_->io, impl_->socket(), [&](auto handler) {
      impl_->ws.async_write_some(last, asio::buffer(text.data() + at, size), handler);
    });
    if (ec) return false;
    at += size;
  } while (at < text.size());
  return true;
}

bool WsClient::ping() {
  return !run_bounded(impl_->io, impl_->socket(), [&](auto handler) { impl_->ws.async_ping({}, handler); });
}

bool WsClient::pong() {
  return !run_bounded(impl_->io, impl_->socket(), [&](auto handler) { impl_->ws.async_pong({}, handler); });
}

}  // namespace orvel::net::testing
