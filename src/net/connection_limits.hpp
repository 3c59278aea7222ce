// How far a connection may fall behind in reading what the server sends it
// before the server gives up on it: past either limit the connection is
// treated as a failed send, its socket is shut and its session ends.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvel::net {

struct ConnectionLimits {
  // Output queued for the connection and not yet written to its socket.
  std::uint64_t max_unsent_bytes = std::uint64_t{64} * 1024 * 1024;
  // Time a write may wait on the socket without any byte leaving.
  std::chrono::milliseconds write_stall_timeout{30'000};
};

}  // namespace orvel::net
