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

inline const std::vector<std::string> all_scenarios{"idle",  "round_trip",  "movement", "fanout",
                                                    "timed", "slow_reader", "storm"};

struct Options {
  std::vector<std::string> scenarios = all_scenarios;
  std::string server_program;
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
  bool bare_gather = false;  // a row for the bare server writing in gather writes
  bool keep_files = false;
  bool profile = false;  // perf record of each server over each window

  // Sizes; --scale multiplies every count.
  std::size_t idle_connections = 10'000;
  std::size_t connections = 1'000;
  std::size_t timed_players = 500;
  std::size_t timed_actors = 50;
  std::size_t storm_connections = 5'000;
  std::size_t storm_concurrency = 100;
  std::size_t open_concurrency = 64;
  std::size_t fanout_in_flight = 32;
  double movement_hz = 10.0;
  std::uint32_t interest_radius = 1;
  double slow_rate = 50.0;  // chat lines per second in the slow-reader scenario
  double slow_seconds = 40.0;
};

std::expected<Options, std::string> parse_options(int argc, char** argv);
std::string usage();

}  // namespace orvel::load
