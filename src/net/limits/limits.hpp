// The limits of a WebSocket connection: the size of what a client may send,
// the write buffer, how far a connection may fall behind in reading what the
// server sends it, how long a peer may leave a ping unanswered or a message
// unfinished, how much of the server's incoming budget a message may use
// before it asks for its share and how fast it must then arrive, and how
// fast a connection may make the server send to everybody.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "net/limits/broadcast_pace.hpp"
#include "net/limits/incoming_budget.hpp"
#include "net/limits/outgoing_memory.hpp"

namespace orvel::net {

// A received message may be at most 64 MiB, a received frame at most 16 MiB;
// outgoing data is written through a 128 KiB buffer.
inline constexpr std::uint64_t max_message_bytes = std::uint64_t{64} * 1024 * 1024;
inline constexpr std::uint64_t max_frame_bytes = std::uint64_t{16} * 1024 * 1024;
inline constexpr std::size_t write_buffer_bytes = 128 * 1024;

struct ConnectionLimits {
  // Past either of these the connection is treated as a failed send: its
  // socket is shut and its session ends.
  // Output queued for the connection and not yet written to its socket.
  std::uint64_t max_unsent_bytes = std::uint64_t{64} * 1024 * 1024;
  // Time a write may wait on the socket without any byte leaving.
  std::chrono::milliseconds write_stall_timeout{30'000};
  // What every connection's queue holds, in all (see net/limits/outgoing_memory.hpp):
  // past it the queues furthest behind are cut, as above.
  std::uint64_t outgoing_budget_bytes = default_outgoing_budget_bytes();

  // A peer that vanished without a FIN or a reset leaves nothing to read and
  // nothing to fail. After this long without a byte from the client it is
  // pinged; when nothing at all has come after as long again, not even the
  // pong, the connection is closed (a receive error). A client that answers
  // pings may stay silent for as long as it likes.
  std::chrono::milliseconds silence_before_ping{60'000};

  // Client message bytes the server holds at once across every connection
  // (see net/limits/incoming_budget.hpp), and what a message may hold of it before
  // it waits for its share.
  std::uint64_t incoming_budget_bytes = default_incoming_budget_bytes();
  std::uint64_t unbudgeted_message_bytes = 64 * 1024;
  // A message the client began must keep arriving: when the server has
  // waited this long for its next byte, the connection is closed (a receive
  // error), pings answered or not.
  std::chrono::milliseconds message_progress_timeout{30'000};
  // A message holding a share of the incoming budget must arrive at this
  // rate on average, after a grace, with a slack of the progress limit (see
  // RateWatch in net/limits/progress_watch.hpp); otherwise the connection is closed
  // as for a message that stopped arriving. Zero for no minimum.
  std::uint64_t share_minimum_rate = 16 * 1024;
  std::chrono::milliseconds share_rate_grace{5'000};
  // How long a share may go without growing before its connection is slow
  // enough to give way to an address holding less (see
  // net/limits/incoming_budget.hpp).
  std::chrono::milliseconds share_patience = IncomingBudget::default_patience;

  // What one connection's chat lines and entity-state echoes may make the
  // server send to each player (see net/limits/broadcast_pace.hpp).
  BroadcastBudget broadcast_budget{};
};

}  // namespace orvel::net
