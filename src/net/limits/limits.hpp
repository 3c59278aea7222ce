// Every limit the server keeps to, in one place: what one connection may do
// (ConnectionLimits), what the connections of one address may do together
// (AddressLimits), and the server's totals over every connection
// (ServerLimits). Plain values with their defaults; the server options carry
// them to the classes beside this header, one per bound (the accounts, the
// budgets and shares, the paces, the watches). Fixed for every server and
// so not here: the sizes of a message, a frame and the write buffer
// (net/limits/message_sizes.hpp, included below) and the log's lines per
// second of each kind (net/limits/line_limits.hpp).
#pragma once

#include <chrono>
#include <cstdint>

#include "net/limits/message_sizes.hpp"

namespace orvel::net {

// What a sender's broadcasts may make the server send to every player: a
// connection's own (ConnectionLimits::broadcast_budget) and all an
// address's connections together (AddressLimits), each kept by a pace (see
// net/limits/broadcast_pace.hpp).
struct BroadcastBudget {
  // Per second; zero leaves that measure unlimited.
  std::uint64_t lines_per_second = 100;
  std::uint64_t bytes_per_second = 512 * 1024;
  // What may leave at once on a whole allowance: one ordinary large state
  // (a few MiB) and a second of a client's lines. Each line at once is an
  // entry in every player's queue, so a burst of lines from several clients
  // together is what the outgoing memory holds before anyone has read.
  std::uint64_t burst_lines = 200;
  std::uint64_t burst_bytes = std::uint64_t{4} * 1024 * 1024;
};

// What every connection together may make the server send to each player,
// by default: a reader at 2 MiB/s keeps up with all of it at once (a MiB of
// texts and a thousand frame heads of up to 10 bytes a second, with half its
// rate left for its own replies), and a LAN party of 40 players behind one
// address, each chatting and sending ten small states a second (420 lines),
// fits twice over. The burst is a second of lines and one ordinary large
// state (a few MiB). It holds up to default_broadcast_full_rate_players.
inline constexpr BroadcastBudget default_broadcast_total{1000, 1024 * 1024, 1000, 4 * 1024 * 1024};
// Up to 500 connections the total is half a million deliveries a second (a
// line to one player is one), what four processors carry to 18,000 players
// that never read with room for the others' requests (docs/performance.md,
// "The outgoing total holds"); beyond, the same half million shared among
// them (28 lines a second among 18,000).
inline constexpr std::uint64_t default_broadcast_full_rate_players = 500;

struct ConnectionLimits {
  // Past either of these the connection is treated as a failed send: its
  // socket is shut and its session ends.
  // Output queued for the connection and not yet written to its socket.
  std::uint64_t max_unsent_bytes = std::uint64_t{64} * 1024 * 1024;
  // Time a write may wait on the socket without any byte leaving.
  std::chrono::milliseconds write_stall_timeout{30'000};
  // What the kernel holds of the connection's output that has not left
  // (TCP_NOTSENT_LOWAT): past it the socket takes no more and the rest waits
  // in the connection's queue, counted in the outgoing total. Bytes on their
  // way, not yet acknowledged, do not count, so a far reader's rate is not
  // held back; a peer that reads nothing costs the kernel this, its own
  // window and the segment being filled (tens of KB) instead of a send
  // buffer grown to megabytes. Zero leaves the kernel's own bound.
  std::uint32_t socket_unsent_bytes = 16 * 1024;

  // A peer that vanished without a FIN or a reset leaves nothing to read and
  // nothing to fail. After this long without a byte from the client it is
  // pinged; when nothing at all has come after as long again, not even the
  // pong, the connection is closed (a receive error). A client that answers
  // pings may stay silent for as long as it likes.
  std::chrono::milliseconds silence_before_ping{60'000};
  // Once a close frame has come or gone, the closing handshake ends within
  // this long whatever the peer does: one that keeps its socket open after
  // it is closed all the same, as its close frame would have closed it.
  std::chrono::milliseconds close_timeout{5'000};

  // What a message may hold of the server's incoming budget
  // (ServerLimits::incoming_budget_bytes) before it waits for its share.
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
  std::chrono::milliseconds share_patience{3'000};

  // What one connection's chat lines and entity-state echoes may make the
  // server send to each player (see net/limits/broadcast_pace.hpp).
  BroadcastBudget broadcast_budget{};
};

struct AddressLimits {
  // Off: every connection is an address of its own and is never refused.
  bool per_address = true;
  // Connections one address holds at once; zero for no limit. A LAN party of
  // 40 players behind one NAT address, each with a second connection open
  // while it reconnects, stays well inside.
  std::uint32_t max_connections = 128;
  // How fast an address may open connections: on average per second, after a
  // burst (a whole LAN party reconnecting after a restart); zero for no
  // limit.
  std::uint32_t connects_per_second = 16;
  std::uint32_t connect_burst = 128;
  // A ceiling on what all the address's connections together may make the
  // server send to every player (chat lines, entity-state echoes), per
  // second; zero for none, the default. The server's total, divided fairly
  // among the addresses that broadcast (net/limits/broadcast_shares.hpp), is
  // the bound: an address alone may use all of it, so a LAN party behind
  // one address never waits for a part of its own.
  std::uint64_t broadcast_lines_per_second = 0;
  std::uint64_t broadcast_bytes_per_second = 0;
  // And at once, on a whole allowance: the same burst as one connection's
  // (BroadcastBudget).
  std::uint64_t broadcast_burst_lines = 200;
  std::uint64_t broadcast_burst_bytes = std::uint64_t{4} * 1024 * 1024;
  // The most of the server's incoming budget the address's messages hold
  // at once.
  std::uint64_t incoming_bytes = std::uint64_t{256} * 1024 * 1024;

  // Not a limit of one address: the total of the server, which the
  // addresses share and which the accounts keep (see
  // net/limits/connection_seats.hpp).
  // The open connections of every address together. Zero in the server's
  // options for what the file limit leaves (seats_for_file_limit), which
  // is also the most it may be set to; zero in the accounts for no total.
  // With the per-address limits off, every connection is an address of its
  // own: at the total a newcomer is refused and nobody gives way.
  std::uint32_t max_server_connections = 0;
};

// The budgets a server gets unless told otherwise, reckoned from the
// machine's memory where each bound is kept (incoming_budget.cpp,
// outgoing_memory.cpp): 1 GiB, or a quarter of the machine's memory when
// that is less, but never under two of the largest messages; the outgoing
// budget the same as the incoming.
std::uint64_t default_incoming_budget_bytes() noexcept;
std::uint64_t default_outgoing_budget_bytes() noexcept;

struct ServerLimits {
  // What every connection's queue holds, in all (see net/limits/outgoing_memory.hpp):
  // past it the queues furthest behind are cut, their connections ended as
  // for a failed send.
  std::uint64_t outgoing_budget_bytes = default_outgoing_budget_bytes();
  // Client message bytes the server holds at once across every connection
  // (see net/limits/incoming_budget.hpp).
  std::uint64_t incoming_budget_bytes = default_incoming_budget_bytes();
  // What every connection together may make the server send to each player
  // (chat lines, entity-state echoes), divided fairly among the addresses
  // that broadcast (net/limits/broadcast_shares.hpp).
  BroadcastBudget broadcast_total = default_broadcast_total;
  // The players the total holds its rates for. Each broadcast goes to every
  // player, so what it costs the server grows with them: beyond this many, a
  // broadcast counts against the total once for every this many players
  // (counted in proportion), and the total's rates fall as the players grow.
  // Zero: a broadcast counts once, however many players it goes to.
  std::uint64_t broadcast_full_rate_players = default_broadcast_full_rate_players;
};

}  // namespace orvel::net
