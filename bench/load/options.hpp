// The load generator's command line: which scenarios, against which
// servers, how big and how long.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "load/client.hpp"
#include "load/processes.hpp"

namespace orvel::load {

inline const std::vector<std::string> all_scenarios{
    "idle",           "round_trip", "movement", "knee",       "fanout", "timed",     "slow_reader",  "storm",
    "large_messages", "hostile",    "budget",   "unfinished", "floods", "log_flood", "memory_return",
    "many_chat",      "many_holders", "many_uploads", "many_budget", "many_floods", "many_state", "many_log",
    "many_files",     "leave_together", "many_queues",  "lan_party",   "spread_floods"};
// The run without --scenarios leaves out the large messages: each sends
// 64 MiB messages to fresh servers and one that builds trees of them takes
// gigabytes, which is not to be done by accident on a shared machine, and
// their figures are of another kind than the rates and latencies of the rest.
inline const std::vector<std::string> default_scenarios{"idle",   "round_trip",  "movement", "knee",
                                                        "fanout", "timed",       "slow_reader", "storm"};

// The hostile messages, one fresh server each (see run_hostile).
inline const std::vector<std::string> all_hostile_cases{"nested",     "arrays",       "arrays_two", "arrays_three",
                                                        "state_flat", "state_nested", "chunks"};

struct Options {
  std::vector<std::string> scenarios = default_scenarios;
  std::string server_program;
  // An earlier game server program measured beside the first in the same
  // run: empty for none.
  std::string baseline_program;
  std::string bare_program;
  std::string content_dir;
  // A game server that is already running: the generator starts none.
  std::optional<Endpoint> connect;
  pid_t server_pid = 0;  // its process, for the memory figures
  int runs = 1;
  double seconds = 10.0;  // measured window of each phase
  double warmup = 2.0;
  std::size_t threads = 0;  // generator threads; its processors by default
  CpuList server_cpus;
  CpuList load_cpus;
  bool bare_per_frame = false;  // a row for the bare server writing one frame per write
  bool keep_files = false;
  // The scenarios that open many connections from one address run their
  // game servers with the per-address limits and the broadcast total off
  // unless this is set.
  bool address_limits = false;
  bool profile = false;  // perf record of each server over each window
  bool count_futex = false;  // perf stat of each server's futex wake-ups and waits over each window

  // Sizes; --scale multiplies every count.
  std::size_t idle_connections = 10'000;
  std::size_t connections = 1'000;
  std::size_t timed_players = 500;
  std::size_t timed_actors = 50;
  std::size_t storm_connections = 5'000;
  std::size_t storm_concurrency = 100;
  std::size_t open_concurrency = 64;
  std::size_t fanout_in_flight = 32;
  // The movement scenario's player counts, each against a bare server that
  // answers with a prepared reply of the game server's reply size.
  std::vector<std::size_t> movement_players{250, 1'000, 2'000, 4'000};
  // The knee: player counts from `knee_from` up in steps of `knee_step`
  // (to `knee_to` at most), each server until it first fails to answer
  // every snapshot at the rate with p99 under `knee_p99_ms`.
  std::size_t knee_from = 2'000;
  std::size_t knee_step = 500;
  std::size_t knee_to = 10'000;
  double knee_p99_ms = 20.0;
  // The fan-out scenario's connection counts; each is run closed loop (a
  // line sent when one has reached everyone) and open loop at a fixed rate.
  std::vector<std::size_t> fanout_connections{1'000, 4'000};
  // The open-loop fan-out's deliveries per second (lines/s times connections).
  double fanout_rate = 250'000.0;
  double movement_hz = 10.0;
  std::uint32_t interest_radius = 1;
  double slow_rate = 50.0;  // chat lines per second in the slow-reader scenario
  double slow_seconds = 40.0;

  // The large and hostile messages.
  std::size_t large_players = 100;
  double large_player_hz = 10.0;  // each player's one-chunk load_chunks
  double probe_hz = 5.0;          // the hostile cases' probing clients
  // Each large message is this long in all: the server's 64 MiB message
  // limit, less a little.
  std::size_t large_bytes = std::size_t{64} * 1024 * 1024 - 16;
  std::size_t frame_bytes = std::size_t{16} * 1024 * 1024;  // the server's frame limit
  double settle_seconds = 3.0;  // once the server is quiet after the last answer, before "after"
  double answer_timeout = 300.0;
  // Past this resident size the server is killed and the case reported over it.
  std::uint64_t memory_cap = std::uint64_t{8} * 1024 * 1024 * 1024;
  std::uint64_t address_space_limit = std::uint64_t{16} * 1024 * 1024 * 1024;
  // The server is killed too when the machine has less than this left: other
  // work shares it.
  std::uint64_t memory_reserve = std::uint64_t{3} * 1024 * 1024 * 1024;
  std::string rss_trace;  // a file prefix: each server's resident size samples as CSV
  std::vector<std::string> hostile_cases = all_hostile_cases;

  // What a handful of clients may cost the others (scenarios budget,
  // unfinished, floods, log_flood, memory_return), measured against the game
  // server and, when given, the baseline build (baseline_program).
  std::vector<std::size_t> budget_senders{4, 16, 32, 64};
  std::size_t budget_bytes = std::size_t{63} * 1024 * 1024;
  std::size_t unfinished_senders = 48;
  std::size_t unfinished_bytes = std::size_t{48} * 1024 * 1024;
  double unfinished_wait = 60.0;  // seconds after the last byte sent until the end is waited for
  double flood_seconds = 30.0;
  std::vector<std::size_t> reader_kib_per_second{1024, 2048, 10240};
  double log_flood_seconds = 10.0;
  std::size_t continuous_senders = 32;
  std::size_t continuous_bytes = std::size_t{15} * 1024 * 1024;
  double continuous_seconds = 15.0;
  std::vector<std::size_t> idle_counts{2000, 4064};

  // The scenarios before this one open their clients from 127.0.0.1; with
  // more than one address they are spread over 127.0.0.1 to .N.
  std::size_t source_addresses = 1;

  // Many connections from several addresses (scenarios many_chat,
  // many_holders, many_floods, many_log), against servers with their
  // per-address limits at the defaults. Each case is connections per
  // address times addresses.
  struct Spread {
    std::size_t per_address = 0;
    std::size_t addresses = 0;
  };
  std::vector<Spread> chat_spreads{{300, 1}, {250, 8}};
  double chat_seconds = 20.0;
  double chat_line_hz = 100.0;  // each chatting connection's lines a second, at most
  // Chatters that never read, as many as the files allow, against the
  // outgoing total (many_queues).
  std::vector<Spread> queue_spreads{{120, 150}};
  // Their chat lines a second in all (each chatter one in turn): few
  // enough that the server fans them out to every player as they come, so
  // that what piles up is what the chatters do not read.
  double queue_lines = 25.0;
  double queue_seconds = 60.0;
  std::vector<Spread> holder_spreads{{8, 1}, {8, 8}};
  double holder_seconds = 60.0;  // how long the holders hold before they leave
  double trickle_seconds = 25.0;  // a holder's byte every so often
  // What a holder sends of its frame at first, and at each trickle.
  std::size_t holder_bytes = 1;
  std::size_t trickle_bytes = 1;
  // A holder the server ends opens again and begins again, until the
  // holders leave.
  bool holder_reconnect = false;
  std::size_t budget_spread_senders = 64;  // the budget case of many_holders, over 8 addresses
  double pair_seconds = 40.0;  // fresh pairs of 40 MiB echoes
  std::size_t invalid_connections = 400;
  std::size_t invalid_addresses = 8;
  // Files full from many addresses (scenario many_files): the game servers
  // run with this limit on open files, and the attackers open more than it
  // (the generator's own limit must hold them all).
  std::uint64_t files_limit = 16'000;
  Spread files_spread{105, 160};
  double files_hold_seconds = 40.0;  // how long the attackers hold before they leave

  // Players who said hello leaving together (scenario leave_together): each
  // count of players, spread over this many addresses from 127.0.0.2 up.
  std::vector<std::size_t> leave_counts{1'000, 5'000, 10'000, 18'000};
  std::size_t leave_addresses = 200;
  double leave_probe_hz = 10.0;
  // Each also stores one movement first, so that it is in the player list.
  bool leave_movement = false;

  // The broadcast total shared among addresses (scenarios lan_party and
  // spread_floods), against servers with their per-address limits at the
  // defaults.
  std::size_t lan_players = 40;
  double lan_seconds = 60.0;
  std::vector<std::size_t> lan_state_hz{5, 10};  // each player's small states a second, a case each
  std::vector<std::size_t> spread_addresses{64, 250};
  std::size_t spread_chatters = 8;  // per address, in the chat floods
  double spread_seconds = 20.0;
};

std::expected<Options, std::string> parse_options(int argc, char** argv);
std::string usage();

}  // namespace orvel::load
