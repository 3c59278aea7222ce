// The Beast WebSocket test client's handshake and closing handshake, each
// run on the client's own io_context and given up at the wait limit by
// closing the socket.
#include <memory>
#include <stdexcept>

#include "ws_client_impl.hpp"

namespace orvel::net::testing {

WsClient::WsClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  error_code ec;
  impl_->socket().connect(loopback(port), ec);
  if (ec) throw std::runtime_error("connect failed: " + ec.message());
  impl_->ws.auto_fragment(false);
  impl_->ws.read_message_max(0);  // the server decides what it sends
  ec = run_bounded(impl_->io, impl_->socket(),
                   [&](auto handler) { impl_->ws.async_handshake("127.0.0.1", "/ws", handler); });
  if (ec) throw std::runtime_error("handshake failed: " + ec.message());
}

WsClient::~WsClient() = default;

bool WsClient::close() {
  return !run_bounded(impl_->io, impl_->socket(),
                      [&](auto handler) { impl_->ws.async_close(websocket::close_code::normal, handler); });
}

}  // namespace orvel::net::testing
