// The WebSocket test client's connection: the upgrade and the greeting, and
// the closing handshake, each within the client's deadline.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "server_test_support.hpp"
#include "test_client_impl.hpp"

namespace orvel::net::testing {

TestClient::TestClient(std::uint16_t port, std::chrono::milliseconds length, std::string_view source_address)
    : impl_(std::make_unique<Impl>()), deadline_(length) {
  error_code ec = open_from(impl_->socket(), source_address);
  if (!ec) impl_->socket().connect(loopback(port), ec);
  if (ec) throw std::runtime_error("connect failed: " + ec.message());
  impl_->ws.auto_fragment(false);
  impl_->ws.read_message_max(0);  // the server decides what it sends
  ec = run_until(impl_->io, impl_->socket(), Deadline(deadline_, "the WebSocket upgrade"),
                 [&](auto handler) { impl_->ws.async_handshake("127.0.0.1", "/ws", handler); });
  if (ec) throw std::runtime_error("handshake failed: " + ec.message());
  // The greeting is queued once the connection is registered: read, it
  // shows that every broadcast from now on reaches this client.
  for (const char* type : {"world_time", "world_weather"}) {
    const auto text = read(Deadline(deadline_, std::string("the greeting's ") + type));
    if (!text) throw std::runtime_error("the connection ended before its greeting");
    greeting_.push_back(parse_json(*text));
    EXPECT_EQ(greeting_.back().at("type"), type) << *text;
    EXPECT_TRUE(greeting_.back().at("request_id").is_null()) << *text;
  }
}

TestClient::~TestClient() = default;

bool TestClient::close() {
  return !run_until(impl_->io, impl_->socket(), Deadline(deadline_, "the server's close frame"),
                    [&](auto handler) { impl_->ws.async_close(websocket::close_code::normal, handler); });
}

}  // namespace orvel::net::testing
