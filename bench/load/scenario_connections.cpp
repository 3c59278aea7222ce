// Scenarios of connections alone: many idle ones (memory per connection),
// a storm of new ones (upgrades and greetings per second), and players who
// said hello leaving together (what their ends cost the server and those
// who stay).
#include <fmt/core.h>

#include <algorithm>

#include "load/scenario.hpp"
#include "load/watching.hpp"

namespace orvel::load {

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

// Adapts server_status_frame to the request-maker Players takes. The second argument is ignored.
std::string status_request(std::uint64_t request_id, std::size_t) { return server_status_frame(request_id); }

// The players who have not seen the server end their connection yet, and
// the last end seen.
struct Ended {
  // Players still open, as the last ended time is only updated from closed ones.
  std::size_t open = 0;
  // The latest closed_at among closed players. It stays at the epoch if none has closed.
  Clock::time_point last{};
};

// Each runtime thread inspects only its own clients and writes only its own entry. The totals are
// then summed, and the latest end taken, after on_every_thread returns.
Ended ends_seen(LoadRuntime& runtime, const std::vector<std::shared_ptr<Client>>& clients) {
  std::vector<Ended> per_thread(runtime.size());
  runtime.on_every_thread([&](std::size_t thread) {
    Ended& ended = per_thread[thread];
    for (const auto& client : clients) {
      if (!client || client->thread_index() != thread) continue;
      if (client->is_open()) {
        ++ended.open;
      } else {
        ended.last = std::max(ended.last, client->closed_at());
      }
    }
  });
  Ended total;
  for (const Ended& ended : per_thread) {
    total.open += ended.open;
    total.last = std::max(total.last, ended.last);
  }
  return total;
}

void leave_case(Table& table, const Options& options, const LiveServer& server, std::size_t count) {
  LoadRuntime runtime(options.threads);
  OpenPlan probe_plan = plan_for(server, 1, 1, "probe-");
  // The probe connects from its own loopback source, apart from the leavers' addresses.
  probe_plan.sources = {loopback_address(1, 0)};
  Opened probe = open_clients(runtime, probe_plan);
  OpenPlan plan = plan_for(server, count, options.open_concurrency, "leaver-");
  // Leavers are spread over options.leave_addresses loopback sources.
  plan.sources = loopback_addresses(0, 2, options.leave_addresses);
  plan.timeout = std::chrono::seconds(60);
  if (options.leave_movement) {
    // In the player list: a movement in a chunk of the map, each chunk
    // holding a share of the players, while watching a chunk off the map
    // (no terrain, nobody in it), so that each reply lists the player and
    // the ids alone.
    plan.setup = [](Client& client) -> asio::awaitable<bool> {
      const auto index = static_cast<std::int32_t>(client.index());
      // Players are spread over a square of chunks by index. Example: with 12 chunks a side,
      // client 30 goes to chunk (6, 2), since 30 % 12 = 6 and 30 / 12 % 12 = 2.
      const protocol::ChunkCoord chunk{index % world_chunks, index / world_chunks % world_chunks};
      std::uint64_t id = client.next_request_id();
      // The interest is set first, to a chunk far off the map. Either exchange that gets no answer
      // within 60 s fails the setup for that player.
      if (!co_await client.exchange(update_interest_frame(id, {-1000, -1000}, 0), id, std::chrono::seconds(60))) {
        co_return false;
      }
      id = client.next_request_id();
      const protocol::Vec3Dto position{tile_centre(chunk.x, 0), 0.0f, tile_centre(chunk.z, 0)};
      co_return (co_await client.exchange(movement_frame(id, 1, position, chunk), id, std::chrono::seconds(60)))
          .has_value();
    };
  }
  Opened leavers = open_clients(runtime, plan);
  // The probe starts asking for status now, so its waits cover the settling, the leaving and the
  // second after.
  Players probing(probe.clients, options.leave_probe_hz, status_request);
  // With --perf, the server is profiled from here until every end is seen
  // (perf takes a moment to start).
  std::unique_ptr<Profiler> profiler;
  if (!server.profile_path.empty()) profiler = Profiler::start(server.pid, server.profile_path, allowed_cpus());
  // Whatever the server does after the hellos settles first; then what it
  // spends at rest with everyone open, taken off what the ends cost.
  sleep_seconds(2.0);
  // Taken after the two-second settle. rest is the server's CPU use over the following second with
  // every leaver still open.
  const double load = load_average_one_minute();
  const double rest = cpu_rate(server.pid, 1.0);

  const double cpu_before = cpu_seconds(server.pid);
  const Clock::time_point from = Clock::now();
  // Each client's leave is called on that client's own runtime thread.
  runtime.on_every_thread([&](std::size_t thread) {
    for (const auto& client : leavers.clients) {
      if (client && client->thread_index() == thread) client->leave();
    }
  });
  // The time the leave calls themselves took across all threads, not when the server ended the
  // connections.
  const double left_within = ms_between(from, Clock::now()) / 1000.0;
  Ended ended = ends_seen(runtime, leavers.clients);
  // Polls every 20 ms until every leaver has seen its end, giving up after 300 s.
  while (ended.open > 0 && Clock::now() - from < std::chrono::seconds(300)) {
    sleep_seconds(0.02);
    ended = ends_seen(runtime, leavers.clients);
  }
  const Clock::time_point to = Clock::now();
  // The CPU spent at rest over the same span is taken off. Example: 3.0 s used over 5 s with a
  // rest rate of 0.2 CPUs leaves 3.0 - 1.0 = 2.0 s charged to the ends.
  const double cpu = cpu_seconds(server.pid) - cpu_before - rest * ms_between(from, to) / 1000.0;
  if (profiler) profiler->stop();
  // The probe's requests due up to a second after the last end count too.
  sleep_seconds(1.0);
  probing.stop();

  Row& row = table.row(fmt::format("{}: {}", count_text(count), server.name));
  row.add("opened", static_cast<double>(leavers.opened));
  row.add("open s", leavers.seconds, 1);
  row.add("left within s", left_within, 2);
  row.add("last ended s", ms_between(from, ended.last) / 1000.0, 2);
  if (ended.open > 0) row.add("not ended", static_cast<double>(ended.open));
  // Per opened leaver, in microseconds. Example: 2.0 s over 10,000 leavers is 200 µs.
  row.add("CPU per ended us", leavers.opened == 0 ? 0.0 : cpu / static_cast<double>(leavers.opened) * 1e6, 1);
  row.add("rest CPUs", rest, 2);
  // Only waits due from the first leave call to a second after the last end are counted.
  const Histogram waits = probing.waits(from, to + std::chrono::seconds(1));
  row.add("status p99 ms", milliseconds(waits.percentile(0.99)), 0);
  row.add("status max ms", milliseconds(waits.max()), 0);
  if (probing.unanswered() > 0) row.add("status unanswered", static_cast<double>(probing.unanswered()));
  row.add("load", load, 1);
  close_clients(runtime, leavers.clients);
  close_clients(runtime, probe.clients);
  runtime.stop();
}

}  // namespace

Table run_idle(const Options& options, Servers& servers) {
  Table table = start_table(
      "idle connections",
      fmt::format("{} connections, each greeted and (game server) after its hello", options.idle_connections));
  const std::vector<ServerKind> kinds = servers.compared_kinds();
  for (const ServerKind kind : kinds) {
    servers.with(kind, [&](const LiveServer& server) {
      LoadRuntime runtime(options.threads);
      // The server is given half a second before its baseline resident size is read.
      sleep_seconds(0.5);
      const std::uint64_t base = server.pid != 0 ? resident_bytes(server.pid) : 0;
      const OpenPlan plan = plan_for(server, options.idle_connections, options.open_concurrency, "idle-");
      Opened opened = open_clients(runtime, plan);
      // Whatever the server does after a greeting settles first.
      sleep_seconds(1.0);
      const std::uint64_t loaded = server.pid != 0 ? resident_bytes(server.pid) : 0;
      Row& row = table.row(server.name);
      row.add("open", static_cast<double>(opened.opened));
      row.add("failed", static_cast<double>(opened.failed));
      row.add("opened/s", static_cast<double>(opened.opened) / opened.seconds);
      if (server.pid != 0) {
        row.add("RSS before MiB", static_cast<double>(base) / mebibyte, 1);
        row.add("RSS open MiB", static_cast<double>(loaded) / mebibyte, 1);
        // The growth is divided by the connections opened and by 1024. Example: growth from 50 MiB
        // to 150 MiB over 10,000 connections is 104,857,600 / 10,000 / 1024 = 10.24 KiB. Doubles
        // keep a shrinking size from wrapping.
        const double per = opened.opened == 0 ? 0.0
                                              : (static_cast<double>(loaded) - static_cast<double>(base)) /
                                                    static_cast<double>(opened.opened) / 1024.0;
        row.add("KiB per connection", per, 1);
      }
      add_checks(row, close_clients(runtime, opened.clients));
      runtime.stop();
    });
  }
  table.goals.push_back(Goal{"orvel-server", "KiB per connection", false, 64.0, "idle connection under 64 KiB"});
  return table;
}

Table run_storm(const Options& options, Servers& servers) {
  Table table = start_table("connect storm",
                            fmt::format("{} connections, {} opening at a time; each is upgraded, greeted and closed",
                                        options.storm_connections, options.storm_concurrency));
  const std::vector<ServerKind> kinds = servers.compared_kinds();
  BareFigures bare;
  for (const ServerKind kind : kinds) {
    servers.with(kind, [&](const LiveServer& server) {
      LoadRuntime runtime(options.threads);
      OpenPlan plan = plan_for(server, options.storm_connections, options.storm_concurrency, "");
      // Each connection is closed as soon as it is greeted, so the rate measures opening and
      // greeting alone.
      plan.close_at_once = true;
      Opened opened = open_clients(runtime, plan);
      runtime.stop();
      // Greeted connections per second of the opening, which add_ratio compares with the bare
      // server's figure in `bare`.
      const double rate = static_cast<double>(opened.opened) / opened.seconds;
      Row& row = table.row(server.name);
      row.add("greeted/s", rate);
      row.add("failed", static_cast<double>(opened.failed));
      add_latency(row, opened.latency);
      const Window unmeasured;  // no processor figures: the rate alone is compared
      add_ratio(row, server, rate, unmeasured, bare);
    });
  }
  return table;
}

Table run_leave_together(const Options& options, Servers& servers) {
  Table table = start_table(
      "players leaving together",
      fmt::format("players from {} addresses (127.0.0.2 up) open and say hello; once settled, each ends its side of "
                  "the connection (a FIN, no close frame) within \"left within s\" of the start, and reads on until "
                  "the server ends its side: \"last ended s\" is the last such end from the start; \"CPU per "
                  "ended\" is the server's processor time from the start until every end was seen, less what it spends "
                  "at rest with everyone open (\"rest CPUs\", over a second before), per player; a player from "
                  "127.0.1.1 asks for `server_status` {:g} times a second (its waits from when each was due, until a "
                  "second after the last end); per-address limits at the server's defaults; {}{}",
                  options.leave_addresses, options.leave_probe_hz, server_setting(options),
                  options.leave_movement
                      ? "; each player has also stored one movement (the players spread over the map's 144 chunks, "
                        "each watching a chunk off the map)"
                      : ""));
  table.row_header = "players: server";
  // For each player count, every game server kind runs leave_case, each adding its own row.
  for (const std::size_t count : options.leave_counts) {
    for (const ServerKind kind : servers.game_kinds()) {
      servers.with(kind, [&](const LiveServer& server) { leave_case(table, options, server, count); }, false, true);
    }
  }
  table.notes.push_back(
      "Targets: at 18,000 players the longest `server_status` wait at most 1 s, and the CPU per ended player within "
      "twice its figure at 1,000");
  return table;
}

}  // namespace orvel::load
