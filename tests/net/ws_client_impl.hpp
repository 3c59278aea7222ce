// The Beast WebSocket test client's connection, shared by its files: the
// handshake and the closing handshake (ws_client_support.cpp), sending
// (ws_client_send_support.cpp) and reading (ws_client_read_support.cpp).
// Beast's client operations compiled in one unit took 1.9 GB of compiler
// memory with the sanitizers.
#pragma once

#include "bounded_io.hpp"
#include "server_test_support.hpp"

namespace orvel::net::testing {

struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;

  tcp::socket& socket() { return ws.next_layer(); }
};

}  // namespace orvel::net::testing
