// What the WebSocket test client reads: the next text message before a
// deadline, and the end of the connection.
#include <boost/beast/core/buffers_to_string.hpp>

#include "test_client_impl.hpp"

namespace orvel::net::testing {

std::optional<std::string> TestClient::read(const Deadline& until) {
  for (;;) {
    impl_->buffer.clear();
    const error_code ec = run_until(impl_->io, impl_->socket(), until,
                                    [&](auto handler) { impl_->ws.async_read(impl_->buffer, handler); });
    if (ec) return std::nullopt;
    if (impl_->ws.got_text()) return beast::buffers_to_string(impl_->buffer.data());
  }
}

TestClient::Ending TestClient::wait_end() {
  const Deadline until(deadline_, "the end of the connection");
  for (;;) {
    impl_->buffer.clear();
    const error_code ec = run_until(impl_->io, impl_->socket(), until,
                                    [&](auto handler) { impl_->ws.async_read(impl_->buffer, handler); });
    if (ec == websocket::error::closed) return Ending::close_frame;
    if (ec) return Ending::dropped;
  }
}

}  // namespace orvel::net::testing
