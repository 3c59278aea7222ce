// Scenarios of requests and their replies: `server_status` round trips as
// fast as they are answered (against the bare echo), and players moving at
// a fixed rate with their interest areas (reply latency).
#include <fmt/core.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <random>

#include "load/scenario.hpp"

namespace orvel::load {

namespace {

struct LatencySlot {
  Histogram latency;
  std::uint64_t count = 0;
  std::uint64_t lost = 0;
  std::uint64_t players = 0;
};

}  // namespace

Table run_round_trip(const Options& options, Servers& servers) {
  Table table = start_table("round trip",
                            fmt::format("{} connections, each sending `server_status` as soon as the last was answered",
                                        options.connections));
  const std::vector<ServerKind> kinds = servers.compared_kinds();
  BareFigures bare;
  for (const ServerKind kind : kinds) {
    servers.with(kind, [&](const LiveServer& server) {
      LoadRuntime runtime(options.threads);
      const OpenPlan plan = plan_for(server, options.connections, options.open_concurrency, "status-");
      Opened opened = open_clients(runtime, plan);

      std::vector<LatencySlot> slots(runtime.size());
      std::atomic<bool> running{true};
      Window window;
      auto driver = [&](std::shared_ptr<Client> client) -> asio::awaitable<void> {
        LatencySlot& slot = slots[client->thread_index()];
        while (running.load(std::memory_order_relaxed)) {
          const std::uint64_t id = client->next_request_id();
          const Clock::time_point sent = Clock::now();
          const auto answered = co_await client->exchange(server_status_frame(id), id, std::chrono::seconds(10));
          if (!answered) {
            ++slot.lost;
            co_return;
          }
          if (window.recording()) {
            slot.latency.record((*answered - sent).count());
            ++slot.count;
          }
        }
      };
      std::thread drivers([&] { run_drivers(opened.clients, driver, std::chrono::seconds(60)); });
      window.run(options.warmup, options.seconds, server);
      running.store(false);
      drivers.join();

      LatencySlot total;
      for (const LatencySlot& slot : slots) {
        total.latency.merge(slot.latency);
        total.count += slot.count;
        total.lost += slot.lost;
      }
      const double rate = static_cast<double>(total.count) / window.seconds();
      Row& row = table.row(server.name);
      row.add("round trips/s", rate);
      add_latency(row, total.latency);
      add_ratio(row, server, rate, window, bare);
      if (total.lost > 0) row.add("unanswered", static_cast<double>(total.lost));
      window.add_cpu_figures(row, rate);
      add_checks(row, close_clients(runtime, opened.clients));
      runtime.stop();
    });
  }
  table.goals.push_back(Goal{"orvel-server", "of bare per CPU-s", true, 0.9,
                             "round trips at least 0.9 of the bare echo per server processor second"});
  return table;
}

namespace {

struct Mover {
  protocol::ChunkCoord chunk;
  int local_x = 0;
  int local_z = 0;
  std::uint32_t sequence = 0;
  std::deque<std::pair<std::uint64_t, Clock::time_point>> pending;  // request id, intended send time
};

struct MovementFigures {
  double replies_per_second = 0.0;
  double mean_reply_bytes = 0.0;
};

// `players` movers against one server, each sending `movement_snapshot` at
// the rate, its reply latency taken from the instant it was meant to leave.
// The game server is told each mover's chunk and interest area first and
// answers with the players in view; the bare server answers every frame with
// its prepared reply of `reply_bytes`, in order (its replies carry no id).
MovementFigures move_players(const Options& options, const LiveServer& server, std::size_t players,
                             std::uint64_t reply_bytes, Row& row) {
  LoadRuntime runtime(options.threads);
  std::vector<Mover> movers(players);
  std::mt19937 random(12345);
  for (std::size_t i = 0; i < movers.size(); ++i) {
    const auto chunk = static_cast<int>(i % (world_chunks * world_chunks));
    movers[i].chunk = {chunk % world_chunks, chunk / world_chunks};
    movers[i].local_x = static_cast<int>(random() % chunk_tiles);
    movers[i].local_z = static_cast<int>(random() % chunk_tiles);
  }
  struct Slot {
    LatencySlot replies;
    std::uint64_t read_whole = 0;  // replies whose payload was read
    std::uint64_t bytes = 0;
  };
  std::vector<Slot> slots(runtime.size());
  Window window;

  OpenPlan plan = plan_for(server, players, options.open_concurrency, "mover-");
  if (!server.is_game()) plan.endpoint = server.reply_endpoint(reply_bytes);
  plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point at) {
    if (frame.kind != FrameKind::player_snapshots) return;
    Mover& mover = movers[client.index()];
    Slot& slot = slots[client.thread_index()];
    if (server.is_game()) {
      if (!frame.request_id) return;
      // A connection's replies come in the order of its requests.
      while (!mover.pending.empty() && mover.pending.front().first < *frame.request_id) {
        mover.pending.pop_front();
        if (window.recording()) ++slot.replies.lost;
      }
      if (mover.pending.empty() || mover.pending.front().first != *frame.request_id) return;
    } else if (mover.pending.empty()) {
      return;
    }
    if (window.recording()) {
      slot.replies.latency.record((at - mover.pending.front().second).count());
      ++slot.replies.count;
      if (frame.payload_read) {
        slot.replies.players += frame.players;
        ++slot.read_whole;
      }
      slot.bytes += frame.bytes;
    }
    mover.pending.pop_front();
  };
  // Stand in the chunk (the first snapshot is stored), take the interest
  // area and wait until all its terrain has arrived.
  if (server.is_game()) {
    plan.setup = [&](Client& client) -> asio::awaitable<bool> {
      Mover& mover = movers[client.index()];
      const protocol::Vec3Dto position{tile_centre(mover.chunk.x, mover.local_x), 0.0f,
                                       tile_centre(mover.chunk.z, mover.local_z)};
      std::uint64_t id = client.next_request_id();
      if (!co_await client.exchange(movement_frame(id, ++mover.sequence, position, mover.chunk), id,
                                    std::chrono::seconds(30))) {
        co_return false;
      }
      id = client.next_request_id();
      client.send(update_interest_frame(id, mover.chunk, options.interest_radius));
      id = client.next_request_id();
      co_return (co_await client.exchange(server_status_frame(id), id, std::chrono::seconds(60))).has_value();
    };
  }
  Opened opened = open_clients(runtime, plan);

  std::atomic<bool> running{true};
  std::uint64_t sent = 0;
  std::mutex sent_mutex;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.movement_hz));
  auto driver = [&](std::shared_ptr<Client> client) -> asio::awaitable<void> {
    Mover& mover = movers[client->index()];
    asio::steady_timer timer(client->executor());
    // Phases spread evenly over one period.
    Clock::time_point next =
        Clock::now() + period * static_cast<long>(client->index()) / static_cast<long>(movers.size());
    std::uint64_t mine = 0;
    while (running.load(std::memory_order_relaxed) && client->is_open()) {
      timer.expires_at(next);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      const float sway = static_cast<float>(mover.sequence % 8) * 0.1f;
      const protocol::Vec3Dto position{tile_centre(mover.chunk.x, mover.local_x) + sway, 0.0f,
                                       tile_centre(mover.chunk.z, mover.local_z)};
      const std::uint64_t id = client->next_request_id();
      mover.pending.emplace_back(id, next);
      client->send(movement_frame(id, ++mover.sequence, position, mover.chunk));
      if (window.recording()) ++mine;
      next += period;
    }
    const std::lock_guard lock(sent_mutex);
    sent += mine;
  };
  std::thread drivers([&] { run_drivers(opened.clients, driver, std::chrono::seconds(60)); });
  window.run(options.warmup, options.seconds, server);
  running.store(false);
  drivers.join();
  // Replies still on their way are not counted as lost.
  sleep_seconds(0.5);

  LatencySlot total;
  std::uint64_t bytes = 0;
  std::uint64_t read_whole = 0;
  runtime.on_every_thread([](std::size_t) {});
  for (const Slot& slot : slots) {
    total.latency.merge(slot.replies.latency);
    total.count += slot.replies.count;
    total.lost += slot.replies.lost;
    total.players += slot.replies.players;
    read_whole += slot.read_whole;
    bytes += slot.bytes;
  }
  MovementFigures figures;
  figures.replies_per_second = static_cast<double>(total.count) / window.seconds();
  figures.mean_reply_bytes = total.count == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(total.count);
  row.add("players", static_cast<double>(opened.opened));
  row.add("snapshots/s", static_cast<double>(sent) / window.seconds());
  row.add("replies/s", figures.replies_per_second);
  add_latency(row, total.latency);
  if (server.is_game()) {
    // Over the replies whose payload was read (every large one is not).
    row.add("players per reply",
            read_whole == 0 ? 0.0 : static_cast<double>(total.players) / static_cast<double>(read_whole), 1);
  }
  row.add("bytes per reply", figures.mean_reply_bytes);
  if (total.lost > 0) row.add("unanswered", static_cast<double>(total.lost));
  window.add_cpu_figures(row, figures.replies_per_second);
  add_checks(row, close_clients(runtime, opened.clients));
  runtime.stop();
  return figures;
}

}  // namespace

Table run_movement(const Options& options, Servers& servers) {
  std::string counts;
  for (const std::size_t players : options.movement_players) counts += (counts.empty() ? "" : ", ") + count_text(players);
  Table table = start_table(
      "movement",
      fmt::format("{} players spread over the default map, interest radius {}, each sending `movement_snapshot` at "
                  "{} Hz; the yardstick is the bare server answering each snapshot with one prepared reply of the "
                  "game server's mean reply size at that count",
                  counts, options.interest_radius, options.movement_hz));
  table.row_header = "players: server";
  for (const std::size_t players : options.movement_players) {
    const std::string game_row = count_text(players) + ": orvel-server";
    const std::string bare_row = count_text(players) + ": bare echo of a same-size reply";
    MovementFigures game;
    double game_per_cpu = 0.0;
    servers.with(ServerKind::game, [&](const LiveServer& server) {
      Row& row = table.row(game_row);
      game = move_players(options, server, players, 0, row);
      game_per_cpu = row.get("per server CPU-s").value_or(0.0);
    });
    if (game.mean_reply_bytes <= 0) continue;
    servers.with(ServerKind::bare, [&](const LiveServer& server) {
      Row& row = table.row(bare_row);
      move_players(options, server, players, static_cast<std::uint64_t>(std::llround(game.mean_reply_bytes)), row);
      const double bare_per_cpu = row.get("per server CPU-s").value_or(0.0);
      if (bare_per_cpu > 0 && game_per_cpu > 0) {
        table.row(game_row).add("of bare per CPU-s", game_per_cpu / bare_per_cpu, 2);
      }
    });
    table.goals.push_back(Goal{game_row, "p99 ms", false, 20.0,
                               fmt::format("movement reply p99 under 20 ms at {} players", count_text(players))});
    if (players == 1'000 || players == 4'000) {
      const double share = players == 1'000 ? 0.6 : 0.4;
      table.goals.push_back(Goal{game_row, "of bare per CPU-s", true, share,
                                 fmt::format("movement at {} players at least {} of the same-size echo per server "
                                             "processor second",
                                             count_text(players), share)});
    }
  }
  return table;
}

}  // namespace orvel::load
