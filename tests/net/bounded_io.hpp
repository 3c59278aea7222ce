// What the test clients share: an operation run on the client's own
// io_context until its deadline, and the server's loopback address. Only
// the support files that bring in Asio include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/transport/beast.hpp"
#include "read_deadline.hpp"

namespace orvel::net::testing {

// Starts an operation with a handler taking (error_code, std::size_t) or
// (error_code) and runs the context until it completes. When the deadline
// passes first the socket is closed, the operation ends aborted, and
// ReadTimeout is thrown with what the deadline waits for.
template <class Start>
error_code run_until(asio::io_context& io, tcp::socket& socket, const Deadline& deadline, Start start,
                     std::size_t* transferred = nullptr) {
  bool done = false;
  error_code result;
  start([&](error_code ec, std::size_t n = 0) {
    done = true;
    result = ec;
    if (transferred != nullptr) *transferred = n;
  });
  io.restart();
  const auto left = deadline.at - std::chrono::steady_clock::now();
  if (left > decltype(left)::zero()) {
    io.run_for(left);
  } else {
    io.poll();
  }
  if (!done) {
    error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    deadline.fail();
  }
  return result;
}

inline tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Opens `socket` and, when a source address is given (127.0.0.2 and up are
// other clients to the server), binds it there before it connects.
inline error_code open_from(tcp::socket& socket, std::string_view source_address) {
  error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec && !source_address.empty()) {
    socket.bind({asio::ip::make_address(std::string(source_address), ec), 0}, ec);
  }
  return ec;
}

}  // namespace orvel::net::testing
