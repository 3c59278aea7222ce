// Reading the load generator's flags.
#include "load/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>

namespace orvel::load {

namespace {

// Serves the integer and double fields alike. The whole text must be consumed, so "", " 5", "+5"
// and "5x" fail, and a '-' fails for unsigned fields. For doubles, from_chars also accepts "inf"
// and "nan", which is why the real setters check isfinite.
template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  // The last colon splits host from port, so "[::1]:9000" gives host "::1" and port 9000. Text
  // with no colon, or with a port that does not parse or fit, fails; an empty host is kept as
  // given.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Endpoint endpoint;
  endpoint.host = std::string(text.substr(0, colon));
  if (endpoint.host.size() >= 2 && endpoint.host.front() == '[' && endpoint.host.back() == ']') {
    endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
  }
  if (!parse_number(text.substr(colon + 1), endpoint.port)) return std::nullopt;
  return endpoint;
}

// "a,b" gives {"a","b"} and "a,,b" keeps the empty middle part. "a," gives only {"a"}, and empty
// text gives no parts.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return parts;
}

std::size_t scaled(std::size_t count, double scale) {
  const double value = std::round(static_cast<double>(count) * scale);
  return value < 1.0 ? 1 : static_cast<std::size_t>(value);
}

}  // namespace

std::string usage() {
  return R"(orvel-load: measures orvel-server under load against a bare Beast server.

  --scenarios LIST        idle,round_trip,movement,knee,fanout,timed,slow_reader,storm,large_messages,hostile,
                          budget,unfinished,floods,log_flood,memory_return,
                          many_chat,many_holders,many_uploads,many_budget,many_floods,many_state,many_log,
                          many_files,leave_together,many_queues,lan_party,spread_floods
                          (default: the first eight)
  --runs N                runs of each scenario; the table shows the median (default 1)
  --seconds S             measured window of each phase (default 10)
  --warmup S              load before the window opens (default 2)
  --scale F               multiplies every connection count (0.05 for a quick smoke run)
  --server PATH           the orvel-server program (default: the one in this build)
  --baseline PATH         an earlier orvel-server program, measured in the same run before this one wherever
                          the game server is measured (round trip, movement, knee, closed-loop fan-out, idle,
                          storm, and the handful-of-clients scenarios)
  --bare PATH             the orvel-bare-server program (default: the one in this build)
  --content DIR           items.json and recipes.json for the server (default: the source tree's)
  --connect HOST:PORT     use a running game server instead of starting one
  --server-pid PID        its process, for the memory figures
  --server-cpus LIST      processors of the servers (default: the first half of ours)
  --load-cpus LIST        processors of the generator (default: the second half)
  --threads N             generator threads (default: one per generator processor)
  --bare-per-frame        add a row for the bare server writing one frame per write (it gathers by default)
  --keep                  keep the temporary folder (databases and server logs)
  --perf                  record the servers' call stacks over each window (perf-N.data in the kept folder)
  --futex                 count the servers' futex wake-ups and waits over each window (perf stat), per
                          unit of the row's rate
  sizes: --idle-connections N (10000) --connections N (1000) --timed-players N (500)
         --timed-actors N (50) --storm-connections N (5000) --storm-concurrency N (100)
         --open-concurrency N (64) --fanout-in-flight N (32) --movement-hz F (10)
         --movement-players LIST (250,1000,2000,4000) --fanout-connections LIST (1000,4000)
         --knee-from N (2000) --knee-step N (500) --knee-to N (10000) --knee-p99-ms F (20)
         --fanout-rate F deliveries/s of the open-loop fan-out (250000)
         --interest-radius N (1) --slow-rate F lines/s (50) --slow-seconds S (40)
  large messages: --large-players N (100) --large-player-hz F (10) --probe-hz F (5)
         --large-bytes N (67108848) --frame-bytes N (16777216) --settle-seconds S (3)
         --answer-timeout S (300) --memory-cap-mib N (8192: the server is killed past it)
         --address-space-gib N (16: RLIMIT_AS of their servers, 0 for none)
         --memory-reserve-mib N (3072: the server is killed when the machine has less available)
         --rss-trace PREFIX (each server's resident size every 20 ms into PREFIX-<n>.csv)
         --hostile-cases LIST (nested,arrays,arrays_two,arrays_three,state_flat,state_nested,chunks)
  a handful of clients (budget, unfinished, floods, log_flood, memory_return):
         --budget-senders LIST (4,16,32,64) --budget-bytes N (66060288)
         --unfinished-senders N (48) --unfinished-bytes N (50331648) --unfinished-wait S (60)
         --flood-seconds S (30) --reader-kib LIST (1024,2048,10240: the slow readers' KiB/s)
         --log-flood-seconds S (10) --continuous-senders N (32) --continuous-bytes N (15728640)
         --continuous-seconds S (15) --idle-counts LIST (2000,4064)
  --source-addresses N    the clients of the scenarios above come from 127.0.0.1 to 127.0.0.N in turn (default 1);
                          their game servers run with ORVEL_ADDRESS_LIMITS=off and no broadcast total either way
  --address-limits        the game servers of the scenarios above keep their per-address limits and their
                          broadcast total at the defaults (to show that play from one address, a LAN party, is
                          untouched)
  many connections from several addresses (the many_ scenarios; the servers' per-address
  limits at their defaults; attackers from 127.0.0.2 up, the players measuring them from 127.0.1.1 up):
         --chat-spreads LIST (300x1,250x8: connections per address x addresses) --chat-seconds S (20)
         --chat-line-hz F (100) --queue-spreads LIST (120x150) --queue-lines F (25: chat lines a second in all)
         --queue-seconds S (60) --holder-spreads LIST (8x1,8x8) --holder-seconds S (60)
         --trickle-seconds S (25) --holder-bytes N (1: what a holder sends of its frame at first)
         --trickle-bytes N (1: what it sends at each trickle) --holder-reconnect (a holder the server ends opens
         again and begins again) --budget-spread-senders N (64) --pair-seconds S (40)
         --invalid-connections N (400) --invalid-addresses N (8)
         --files-limit N (16000: the game servers' open-file limit in many_files)
         --files-spread PxA (105x160: attackers per address x addresses, more than the files; the generator's
         own limit on open files must hold them) --files-hold-seconds S (40)
  players leaving together (leave_together; the servers' per-address limits at their defaults):
         --leave-counts LIST (1000,5000,10000,18000: players who say hello and then all leave within a second)
         --leave-addresses N (200: the players come from 127.0.0.2 up) --leave-probe-hz F (10: a player from
         127.0.1.1 asks for `server_status` this often) --leave-movement (each also stores one movement first,
         in a chunk of the map, the players spread over its chunks, watching an empty chunk off the map)
  the broadcast total shared among addresses (lan_party, spread_floods; limits at the defaults):
         --lan-players N (40) --lan-seconds S (60) --lan-state-hz LIST (5,10)
         --spread-addresses LIST (64,250) --spread-chatters N (8) --spread-seconds S (20)
)";
}

// Flags are applied in the order given, and a repeated one overrides the earlier. --scale is only
// stored during the loop and is applied afterwards to the counts below, wherever it appears on the
// line.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  options.server_program = ORVEL_SERVER_PROGRAM;
  options.bare_program = ORVEL_BARE_PROGRAM;
  options.content_dir = std::string(ORVEL_SOURCE_DIR) + "/content";
  double scale = 1.0;

  using Setter = std::function<bool(std::string_view)>;
  // Every setter holds a reference to its field in `options`, which outlives the map; a setter
  // returns false to refuse its value.
  auto count = [](std::size_t& field) {
    return Setter([&field](std::string_view v) { return parse_number(v, field); });
  };
  // The list is cleared first, so a flag replaces the default list rather than adding to it. A
  // zero, an empty part or an empty list is refused.
  auto counts = [](std::vector<std::size_t>& field) {
    return Setter([&field](std::string_view v) {
      field.clear();
      for (const std::string& part : split(v)) {
        std::size_t value = 0;
        if (!parse_number(std::string_view(part), value) || value == 0) return false;
        field.push_back(value);
      }
      return !field.empty();
    });
  };
  // Only finite, non-negative values pass; flags that need a strictly positive value add their own
  // check.
  auto real = [](double& field) {
    return Setter(
        [&field](std::string_view v) { return parse_number(v, field) && std::isfinite(field) && field >= 0; });
  };
  auto text = [](std::string& field) {
    return Setter([&field](std::string_view v) {
      // Stored before the check, but an empty value still fails the parse.
      field = v;
      return !v.empty();
    });
  };
  auto cpus = [](CpuList& field) {
    return Setter([&field](std::string_view v) {
      auto list = parse_cpu_list(v);
      // On a bad list the field keeps its earlier value.
      if (list) field = std::move(*list);
      return list.has_value();
    });
  };
  auto spreads = [](std::vector<Options::Spread>& field) {
    return Setter([&field](std::string_view v) {
      field.clear();
      for (const std::string& part : split(v)) {
        // Each part is per_address, then 'x', then addresses; "250x8" means 250 connections from
        // each of 8 addresses. A missing 'x', a zero on either side, or more addresses than
        // max_spread_addresses refuses the whole list.
        const std::size_t times = part.find('x');
        Options::Spread spread;
        if (times == std::string::npos || !parse_number(std::string_view(part).substr(0, times), spread.per_address) ||
            !parse_number(std::string_view(part).substr(times + 1), spread.addresses) || spread.per_address == 0 ||
            spread.addresses == 0 || spread.addresses > max_spread_addresses) {
          return false;
        }
        field.push_back(spread);
      }
      return !field.empty();
    });
  };
  auto positive = [](std::size_t& field) {
    // Like count, but zero is refused.
    return Setter([&field](std::string_view v) { return parse_number(v, field) && field > 0; });
  };
  const std::map<std::string_view, Setter> valued{
      {"--scenarios",
       [&](std::string_view v) {
         // Each name must be in all_scenarios; duplicates pass and run twice.
         options.scenarios = split(v);
         return std::all_of(options.scenarios.begin(), options.scenarios.end(), [](const std::string& name) {
           return std::find(all_scenarios.begin(), all_scenarios.end(), name) != all_scenarios.end();
         });
       }},
      {"--runs", [&](std::string_view v) { return parse_number(v, options.runs) && options.runs >= 1; }},
      {"--seconds", real(options.seconds)},
      {"--warmup", real(options.warmup)},
      {"--scale", [&](std::string_view v) { return parse_number(v, scale) && scale > 0 && std::isfinite(scale); }},
      {"--server", text(options.server_program)},
      {"--baseline", text(options.baseline_program)},
      {"--bare", text(options.bare_program)},
      {"--content", text(options.content_dir)},
      {"--connect",
       [&](std::string_view v) {
         // A failed parse also clears any earlier --connect.
         options.connect = parse_endpoint(v);
         return options.connect.has_value();
       }},
      {"--server-pid", [&](std::string_view v) { return parse_number(v, options.server_pid); }},
      {"--server-cpus", cpus(options.server_cpus)},
      {"--load-cpus", cpus(options.load_cpus)},
      {"--threads", count(options.threads)},
      {"--idle-connections", count(options.idle_connections)},
      {"--connections", count(options.connections)},
      {"--timed-players", count(options.timed_players)},
      {"--timed-actors", count(options.timed_actors)},
      {"--storm-connections", count(options.storm_connections)},
      {"--storm-concurrency", count(options.storm_concurrency)},
      {"--open-concurrency", count(options.open_concurrency)},
      {"--fanout-in-flight", count(options.fanout_in_flight)},
      {"--movement-players", counts(options.movement_players)},
      {"--knee-from", [&](std::string_view v) { return count(options.knee_from)(v) && options.knee_from > 0; }},
      {"--knee-step", [&](std::string_view v) { return count(options.knee_step)(v) && options.knee_step > 0; }},
      {"--knee-to", count(options.knee_to)},
      {"--knee-p99-ms", [&](std::string_view v) { return real(options.knee_p99_ms)(v) && options.knee_p99_ms > 0; }},
      {"--fanout-connections", counts(options.fanout_connections)},
      {"--fanout-rate", [&](std::string_view v) { return real(options.fanout_rate)(v) && options.fanout_rate > 0; }},
      {"--movement-hz", [&](std::string_view v) { return real(options.movement_hz)(v) && options.movement_hz > 0; }},
      {"--interest-radius", [&](std::string_view v) { return parse_number(v, options.interest_radius); }},
      {"--slow-rate", [&](std::string_view v) { return real(options.slow_rate)(v) && options.slow_rate > 0; }},
      {"--slow-seconds", real(options.slow_seconds)},
      {"--large-players", count(options.large_players)},
      {"--large-player-hz",
       [&](std::string_view v) { return real(options.large_player_hz)(v) && options.large_player_hz > 0; }},
      {"--probe-hz", [&](std::string_view v) { return real(options.probe_hz)(v) && options.probe_hz > 0; }},
      {"--large-bytes", count(options.large_bytes)},
      {"--frame-bytes", [&](std::string_view v) { return count(options.frame_bytes)(v) && options.frame_bytes > 0; }},
      {"--settle-seconds", real(options.settle_seconds)},
      {"--answer-timeout", real(options.answer_timeout)},
      {"--memory-cap-mib",
       [&](std::string_view v) {
         std::uint64_t mib = 0;
         if (!parse_number(v, mib) || mib == 0) return false;
         // For example, 8192 MiB is 8,589,934,592 bytes; zero is refused.
         options.memory_cap = mib * 1024 * 1024;
         return true;
       }},
      {"--memory-reserve-mib",
       [&](std::string_view v) {
         std::uint64_t mib = 0;
         if (!parse_number(v, mib)) return false;
         // Zero is accepted here and means no reserve.
         options.memory_reserve = mib * 1024 * 1024;
         return true;
       }},
      {"--rss-trace", text(options.rss_trace)},
      {"--address-space-gib",
       [&](std::string_view v) {
         std::uint64_t gib = 0;
         if (!parse_number(v, gib)) return false;
         // For example, 16 GiB is 17,179,869,184 bytes. 0 passes, which usage gives as no limit.
         options.address_space_limit = gib * 1024 * 1024 * 1024;
         return true;
       }},
      {"--budget-senders", counts(options.budget_senders)},
      {"--budget-bytes", count(options.budget_bytes)},
      {"--unfinished-senders", count(options.unfinished_senders)},
      {"--unfinished-bytes", count(options.unfinished_bytes)},
      {"--unfinished-wait", real(options.unfinished_wait)},
      {"--flood-seconds", real(options.flood_seconds)},
      {"--reader-kib", counts(options.reader_kib_per_second)},
      {"--log-flood-seconds", real(options.log_flood_seconds)},
      {"--continuous-senders", count(options.continuous_senders)},
      {"--continuous-bytes", count(options.continuous_bytes)},
      {"--continuous-seconds", real(options.continuous_seconds)},
      {"--idle-counts", counts(options.idle_counts)},
      {"--source-addresses",
       [&](std::string_view v) {
         // N is the last octet of 127.0.0.N, so it ranges from 1 to 254.
         return parse_number(v, options.source_addresses) && options.source_addresses >= 1 &&
                options.source_addresses <= 254;
       }},
      {"--chat-spreads", spreads(options.chat_spreads)},
      {"--queue-spreads", spreads(options.queue_spreads)},
      {"--queue-lines", [&](std::string_view v) { return real(options.queue_lines)(v) && options.queue_lines > 0; }},
      {"--queue-seconds", real(options.queue_seconds)},
      {"--chat-seconds", real(options.chat_seconds)},
      {"--chat-line-hz", [&](std::string_view v) { return real(options.chat_line_hz)(v) && options.chat_line_hz > 0; }},
      {"--holder-spreads", spreads(options.holder_spreads)},
      {"--holder-seconds", real(options.holder_seconds)},
      {"--holder-bytes", positive(options.holder_bytes)},
      {"--trickle-bytes", positive(options.trickle_bytes)},
      {"--trickle-seconds",
       [&](std::string_view v) { return real(options.trickle_seconds)(v) && options.trickle_seconds > 0; }},
      {"--budget-spread-senders", positive(options.budget_spread_senders)},
      {"--pair-seconds", real(options.pair_seconds)},
      {"--files-limit",
       [&](std::string_view v) { return parse_number(v, options.files_limit) && options.files_limit >= 256; }},
      {"--files-spread",
       [&](std::string_view v) {
         std::vector<Options::Spread> one;
         // Exactly one spread is taken, so a list such as "1x1,2x2" is refused.
         if (!spreads(one)(v) || one.size() != 1) return false;
         options.files_spread = one.front();
         return true;
       }},
      {"--files-hold-seconds", real(options.files_hold_seconds)},
      {"--invalid-connections", positive(options.invalid_connections)},
      {"--invalid-addresses",
       [&](std::string_view v) {
         return positive(options.invalid_addresses)(v) && options.invalid_addresses <= max_spread_addresses;
       }},
      {"--leave-counts", counts(options.leave_counts)},
      {"--leave-addresses",
       [&](std::string_view v) { return positive(options.leave_addresses)(v) && options.leave_addresses <= 200; }},
      {"--leave-probe-hz",
       [&](std::string_view v) { return real(options.leave_probe_hz)(v) && options.leave_probe_hz > 0; }},
      {"--lan-players", positive(options.lan_players)},
      {"--lan-seconds", real(options.lan_seconds)},
      {"--lan-state-hz", counts(options.lan_state_hz)},
      {"--spread-addresses",
       [&](std::string_view v) {
         return counts(options.spread_addresses)(v) &&
                std::all_of(options.spread_addresses.begin(), options.spread_addresses.end(),
                            [](std::size_t n) { return n <= max_spread_addresses; });
       }},
      {"--spread-chatters", positive(options.spread_chatters)},
      {"--spread-seconds", real(options.spread_seconds)},
      {"--hostile-cases",
       [&](std::string_view v) {
         options.hostile_cases = split(v);
         return std::all_of(options.hostile_cases.begin(), options.hostile_cases.end(), [](const std::string& name) {
           return std::find(all_hostile_cases.begin(), all_hostile_cases.end(), name) != all_hostile_cases.end();
         });
       }},
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Switch flags take no value. --futex and --perf also keep the folder, since their output
    // files are written there.
    if (flag == "--bare-per-frame") {
      options.bare_per_frame = true;
    } else if (flag == "--holder-reconnect") {
      options.holder_reconnect = true;
    } else if (flag == "--address-limits") {
      options.address_limits = true;
    } else if (flag == "--leave-movement") {
      options.leave_movement = true;
    } else if (flag == "--keep") {
      options.keep_files = true;
    } else if (flag == "--futex") {
      options.count_futex = true;
      options.keep_files = true;
    } else if (flag == "--perf") {
      options.profile = true;
      options.keep_files = true;
    } else if (const auto setter = valued.find(flag); setter != valued.end()) {
      if (i + 1 >= argc) return std::unexpected("missing value of " + std::string(flag));
      // The next argument is taken as the value even when it starts with "--". For example,
      // "--runs --seconds" fails as a bad value of --runs.
      const std::string_view value = argv[++i];
      if (!setter->second(value))
        return std::unexpected("bad value of " + std::string(flag) + ": " + std::string(value));
    } else {
      return std::unexpected("unknown flag " + std::string(flag));
    }
  }

  // Only these counts scale; the concurrency and in-flight counts do not. For example, --scale
  // 0.05 turns a knee from 2000 to 10000 in steps of 500 into 100 to 500 in steps of 25.
  for (std::size_t* field : {&options.idle_connections, &options.connections, &options.timed_players,
                             &options.timed_actors, &options.storm_connections, &options.large_players,
                             &options.knee_from, &options.knee_step, &options.knee_to}) {
    *field = scaled(*field, scale);
  }
  for (std::vector<std::size_t>* list :
       {&options.movement_players, &options.fanout_connections, &options.leave_counts}) {
    for (std::size_t& n : *list) n = scaled(n, scale);
  }
  options.fanout_rate *= scale;  // the same lines per second
  // Done after scaling so the clamps hold for the scaled counts. Actors never outnumber players,
  // and the in-flight count stays between 1 and the connections, which scaled keeps at 1 or more.
  options.timed_actors = std::min(options.timed_actors, options.timed_players);
  options.fanout_in_flight = std::max<std::size_t>(1, std::min(options.fanout_in_flight, options.connections));
  // A zero given on the line becomes 1.
  options.storm_concurrency = std::max<std::size_t>(1, options.storm_concurrency);
  options.open_concurrency = std::max<std::size_t>(1, options.open_concurrency);

  // Half the processors for the servers, the other half for the generator.
  const CpuList mine = allowed_cpus();
  // Eight allowed processors, for example, give the servers the first four and the generator the
  // last four. When only one list is given, the other gets every allowed processor and may overlap
  // it. With fewer than two processors and neither list given, only the generator's list is
  // filled.
  if (options.server_cpus.empty() && options.load_cpus.empty() && mine.size() >= 2) {
    options.server_cpus.assign(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(mine.size() / 2));
    options.load_cpus.assign(mine.begin() + static_cast<std::ptrdiff_t>(mine.size() / 2), mine.end());
  } else if (options.load_cpus.empty()) {
    options.load_cpus = mine;
  } else if (options.server_cpus.empty()) {
    options.server_cpus = mine;
  }
  // Done after the processor lists are settled, so the default counts the generator's own
  // processors.
  if (options.threads == 0) options.threads = std::max<std::size_t>(1, options.load_cpus.size());
  return options;
}

}  // namespace orvel::load
