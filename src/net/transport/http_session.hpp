// The HTTP side of the server: one task per accepted TCP connection serving
// HTTP/1.1 requests on the two routes until the connection closes or is
// upgraded, and the set of open HTTP connections that the graceful stop
// drains.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "net/transport/beast.hpp"
#include "net/transport/refusal_answers.hpp"
#include "net/server_options.hpp"
#include "net/state/server_state.hpp"

namespace orvel::net {

// Requests whose header is larger are refused; a request must arrive within
// the read timeout, and an idle persistent connection is closed after it.
inline constexpr std::uint32_t max_request_header_bytes = 8 * 1024;
inline constexpr std::uint64_t max_request_body_bytes = 64 * 1024;
inline constexpr std::chrono::seconds http_read_timeout{30};
inline constexpr std::chrono::seconds http_write_timeout{30};

// The open HTTP connections. A WebSocket connection leaves the set once its
// upgrade has been answered.
class HttpConnections {
 public:
  // Registers a connection with the hook that asks it to finish (called
  // from any thread). None once the stop has begun.
  std::optional<std::uint64_t> add(std::function<void()> finish);
  void remove(std::uint64_t key);
  // Refuses new connections and asks every open one to finish.
  void stop_all();
  // Blocks until `stop_all` has run and the last connection has gone.
  void wait_until_empty();

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  std::unordered_map<std::uint64_t, std::function<void()>> open_;
  std::uint64_t next_key_ = 0;
  bool stopping_ = false;
};

// What every HTTP connection is served with.
struct HttpServing {
  ServerState state;
  std::shared_ptr<const ServerOptions> options;
  std::shared_ptr<HttpConnections> connections;
  // What a connection its address's limits refuse is answered.
  std::shared_ptr<RefusalAnswers> refusals;
};

// Serves an accepted socket as a task on the socket's own worker. A socket
// that arrives after the stop began is closed at once.
void start_http_session(tcp::socket socket, std::shared_ptr<const HttpServing> serving);

}  // namespace orvel::net
