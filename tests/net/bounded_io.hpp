// What the test clients share: an operation run on the client's own
// io_context and bounded by the wait limit, and the server's loopback
// address. Only the support files that bring in Asio include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/beast.hpp"
#include "server_test_support.hpp"

namespace orvel::net::testing {

// Starts an operation with a handler taking (error_code, std::size_t) or
// (error_code), runs the context until it completes, and closes the socket
// when the wait limit passes first (the operation then ends aborted).
template <class Start>
error_code run_bounded(asio::io_context& io, tcp::socket& socket, Start start, std::size_t* transferred = nullptr) {
  bool done = false;
  error_code result;
  start([&](error_code ec, std::size_t n = 0) {
    done = true;
    result = ec;
    if (transferred != nullptr) *transferred = n;
  });
  io.restart();
  io.run_for(wait_limit);
  if (!done) {
    error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    result = asio::error::timed_out;
  }
  return result;
}

inline tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

}  // namespace orvel::net::testing
