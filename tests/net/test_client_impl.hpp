// The WebSocket test client's connection, shared by its files: connecting
// and the closing handshake (test_client_support.cpp), sending
// (test_client_send_support.cpp) and reading (test_client_read_support.cpp);
// the waits on messages are in test_client_messages_support.cpp. Beast's
// client operations compiled in one unit took 1.9 GB of compiler memory
// with the sanitizers.
#pragma once

#include "bounded_io.hpp"
#include "test_client_support.hpp"

namespace orvel::net::testing {

struct TestClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;

  tcp::socket& socket() { return ws.next_layer(); }
};

}  // namespace orvel::net::testing
