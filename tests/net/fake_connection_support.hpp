// Test helpers of the network state without sockets: connections registered
// with their own outgoing queue, whose messages the test takes itself, and a
// coroutine run to its end on a context of the test's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/state/server_state.hpp"

namespace orvel::net::testing {

// Runs the coroutine on a fresh io_context until it has finished.
template <class T>
T run_to_end(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      boost::asio::detached);
  io.run();
  return std::move(*result);
}

// The anchor that puts a fresh clock at `days` world days now (1800 s a day).
std::chrono::steady_clock::time_point anchor_for_day(double days);

// A registered connection, as a session registers one, optionally having
// said hello as `character`.
class FakeConnection {
 public:
  FakeConnection(const ServerState& state, std::optional<std::string> character);
  ~FakeConnection();
  FakeConnection(const FakeConnection&) = delete;
  FakeConnection& operator=(const FakeConnection&) = delete;

  ConnectionId id() const noexcept { return id_; }
  // The texts queued since the last call, oldest first.
  std::vector<std::string> take();

 private:
  ServerState state_;
  ConnectionId id_;
  boost::asio::io_context io_;
  std::shared_ptr<OutQueue> queue_;
};

// The "type" and the "sequence" of an envelope's text.
std::string type_of(const std::string& text);
std::uint64_t sequence_of(const std::string& text);

}  // namespace orvel::net::testing
