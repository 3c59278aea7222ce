// What the WebSocket test client sends: texts whole or in frames, binary
// messages, pings and pongs, each within the client's deadline.
#include <algorithm>

#include "test_client_impl.hpp"

namespace orvel::net::testing {

// The stream's message mode is set before each write, since binary and text sends share one
// stream.
bool TestClient::send_text(std::string_view text) {
  impl_->ws.text(true);
  return !run_until(impl_->io, impl_->socket(), Deadline(deadline_, "a text message to be sent"), [&](auto handler) {
    impl_->ws.async_write(asio::buffer(text.data(), text.size()), handler);
  });
}

bool TestClient::send_binary(std::string_view data) {
  impl_->ws.binary(true);
  return !run_until(impl_->io, impl_->socket(), Deadline(deadline_, "a binary message to be sent"),
                    [&](auto handler) { impl_->ws.async_write(asio::buffer(data.data(), data.size()), handler); });
}

// With the stream's auto-fragmenting off, each async_write_some is one frame, and only the final
// frame carries the last flag. For 10 bytes in frames of 4, the frames are 4, 4 and 2, and the
// last flag is set on the 2. The do-while sends one empty final frame for an empty text.
bool TestClient::send_text_in_frames(std::string_view text, std::size_t frame_bytes) {
  impl_->ws.text(true);
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(frame_bytes, text.size() - at);
    const bool last = at + size == text.size();
    const error_code ec =
        run_until(impl_->io, impl_->socket(), Deadline(deadline_, "a frame to be sent"), [&](auto handler) {
          impl_->ws.async_write_some(last, asio::buffer(text.data() + at, size), handler);
        });
    if (ec) return false;
    at += size;
  } while (at < text.size());
  return true;
}

// A ping with an empty payload; true when it was written before the deadline.
bool TestClient::ping() {
  return !run_until(impl_->io, impl_->socket(), Deadline(deadline_, "a ping to be sent"),
                    [&](auto handler) { impl_->ws.async_ping({}, handler); });
}

// An empty-payload pong that answers no ping, each within a fresh deadline.
bool TestClient::pong() {
  return !run_until(impl_->io, impl_->socket(), Deadline(deadline_, "a pong to be sent"),
                    [&](auto handler) { impl_->ws.async_pong({}, handler); });
}

}  // namespace orvel::net::testing
