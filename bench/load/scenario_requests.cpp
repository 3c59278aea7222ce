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

// One per runtime thread. Every client driven on a thread writes only the slot of that thread
// index. The slots are summed only once the drivers have joined. `players` is filled only by the
// movement scenario, as the players listed in its replies.
struct LatencySlot {
  Histogram latency;
  std::uint64_t count = 0;
  std::uint64_t lost = 0;
  std::uint64_t players = 0;
};

}  // namespace

// For each compared server, this opens the planned connections and runs a closed loop of
// `server_status` exchanges on each one. Only the exchanges answered inside the window's recording
// span are counted. The result is one row per server: rate, latency, ratio to the bare echo, CPU
// figures and close checks.
Table run_round_trip(const Options& options, Servers& servers) {
  Table table = start_table("round trip",
                            fmt::format("{} connections, each sending `server_status` as soon as the last was answered",
                                        options.connections));
  const std::vector<ServerKind> kinds = servers.compared_kinds();
  // Declared once for the whole loop over kinds, so whatever `add_ratio` keeps in it stays
  // available to the rows of later servers.
  BareFigures bare;
  for (const ServerKind kind : kinds) {
    servers.with(kind, [&](const LiveServer& server) {
      LoadRuntime runtime(options.threads);
      const OpenPlan plan = plan_for(server, options.connections, options.open_concurrency, "status-");
      Opened opened = open_clients(runtime, plan);

      std::vector<LatencySlot> slots(runtime.size());
      std::atomic<bool> running{true};
      Window window;
      // Closed loop: the next request goes out only once the last is answered, so the rate is
      // bounded by the reply latency. An exchange unanswered within 10 s counts one loss and ends
      // this client's driver, so that connection sends nothing more for the rest of the run.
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
          // Warmup exchanges still run but are not counted. The latency is the answer's arrival
          // time minus the send time, in clock ticks.
          if (window.recording()) {
            slot.latency.record((*answered - sent).count());
            ++slot.count;
          }
        }
      };
      // The drivers run on their own thread while this one runs the warmup and measuring window.
      std::thread drivers([&] { run_drivers(opened.clients, driver, std::chrono::seconds(60)); });
      window.run(options.warmup, options.seconds, server);
      // Each driver notices the flag only after its current exchange, so `join` can wait up to
      // that exchange's 10 s timeout.
      running.store(false);
      drivers.join();

      LatencySlot total;
      for (const LatencySlot& slot : slots) {
        total.latency.merge(slot.latency);
        total.count += slot.count;
        total.lost += slot.lost;
      }
      // Counted round trips over the window's recorded seconds. For example, 600,000 over 10 s
      // gives 60,000/s.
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
  // Checked against the row named `orvel-server` only, so it applies only when a compared server
  // has that name.
  table.goals.push_back(Goal{"orvel-server", "of bare per CPU-s", true, 0.9,
                             "round trips at least 0.9 of the bare echo per server processor second"});
  return table;
}

namespace {

// One per player. Its chunk and tile are fixed for the run. `sequence` counts the movement frames
// it has sent. `pending` is filled by the driver and emptied, oldest first, by the reply handler.
struct Mover {
  protocol::ChunkCoord chunk;
  int local_x = 0;
  int local_z = 0;
  std::uint32_t sequence = 0;
  std::deque<std::pair<std::uint64_t, Clock::time_point>> pending;  // request id, intended send time
};

// Returned to `run_movement` and `run_knee`. The rates use the window's recorded seconds.
// `unanswered` counts the pending requests that were overtaken by a later reply.
struct MovementFigures {
  std::size_t opened = 0;  // players connected
  double snapshots_per_second = 0.0;
  double replies_per_second = 0.0;
  double mean_reply_bytes = 0.0;
  double p99_ms = 0.0;
  std::uint64_t unanswered = 0;

  // Every player connected, every snapshot answered at the rate it was
  // sent, the answers' p99 under the bound.
  bool kept_up(std::size_t players, double p99_bound_ms) const {
    // For example, 1,000 players at 10 Hz send 10,000 snapshots/s, so at least 9,900 replies/s are
    // needed. The `snapshots_per_second > 0` term keeps a run that sent nothing from counting as
    // kept up.
    return opened == players && unanswered == 0 && replies_per_second >= 0.99 * snapshots_per_second &&
           snapshots_per_second > 0 && p99_ms < p99_bound_ms;
  }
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
  // A fixed seed gives the same tiles in every run, so the game servers and the bare echo see the
  // same placement at a given count.
  std::mt19937 random(12345);
  for (std::size_t i = 0; i < movers.size(); ++i) {
    // Players are dealt to chunks in turn, row by row. If `world_chunks` were 4, player 5 would
    // get chunk 5, which is (1, 1), and player 16 would wrap back to (0, 0).
    const auto chunk = static_cast<int>(i % (world_chunks * world_chunks));
    movers[i].chunk = {chunk % world_chunks, chunk / world_chunks};
    movers[i].local_x = static_cast<int>(random() % chunk_tiles);
    movers[i].local_z = static_cast<int>(random() % chunk_tiles);
  }
  // Per runtime thread, like `LatencySlot`, and written only by the handlers that run on that
  // thread.
  struct Slot {
    LatencySlot replies;
    std::uint64_t read_whole = 0;  // replies whose payload was read
    std::uint64_t bytes = 0;
  };
  std::vector<Slot> slots(runtime.size());
  Window window;

  OpenPlan plan = plan_for(server, players, options.open_concurrency, "mover-");
  // The bare server is reached at an endpoint whose prepared reply is `reply_bytes` long. The game
  // servers ignore `reply_bytes` (0 is passed for them).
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
      // A reply whose id is not at the front, such as one for a setup exchange when nothing is
      // pending, is ignored.
      if (mover.pending.empty() || mover.pending.front().first != *frame.request_id) return;
    } else if (mover.pending.empty()) {
      return;
    }
    if (window.recording()) {
      // Measured from the intended send time, not the actual one, so the generator's own lateness
      // counts in the latency.
      slot.replies.latency.record((at - mover.pending.front().second).count());
      ++slot.replies.count;
      // The player count is summed only over replies whose payload was read, while the byte count
      // covers every counted reply.
      if (frame.payload_read) {
        slot.replies.players += frame.players;
        ++slot.read_whole;
      }
      slot.bytes += frame.bytes;
    }
    // Popped even outside the window, so the queue stays aligned with the replies still to come.
    mover.pending.pop_front();
  };
  // Stand in the chunk (the first snapshot is stored), take the interest
  // area and wait until all its terrain has arrived.
  if (server.is_game()) {
    // Three steps, in this order. First, one movement exchange (up to 30 s) places the player.
    // Then the interest update is sent without waiting for its answer. Last, a `server_status`
    // exchange (up to 60 s) decides whether setup succeeded.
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
  // For example, 10 Hz gives a 100 ms period.
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.movement_hz));
  auto driver = [&](std::shared_ptr<Client> client) -> asio::awaitable<void> {
    Mover& mover = movers[client->index()];
    asio::steady_timer timer(client->executor());
    // Phases spread evenly over one period.
    Clock::time_point next =
        Clock::now() + period * static_cast<long>(client->index()) / static_cast<long>(movers.size());
    std::uint64_t mine = 0;
    // Stops on the flag or when the connection has closed. A closed connection's pending entries
    // stay unmatched.
    while (running.load(std::memory_order_relaxed) && client->is_open()) {
      timer.expires_at(next);
      // `as_tuple` makes a failed or cancelled wait return instead of throwing, and the loop goes
      // on.
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      // Cycles through 0.0 to 0.7 over eight sequences, so consecutive snapshots report different
      // positions.
      const float sway = static_cast<float>(mover.sequence % 8) * 0.1f;
      const protocol::Vec3Dto position{tile_centre(mover.chunk.x, mover.local_x) + sway, 0.0f,
                                       tile_centre(mover.chunk.z, mover.local_z)};
      const std::uint64_t id = client->next_request_id();
      // Stores `next`, the time the snapshot was due, which the handler uses as the latency start.
      mover.pending.emplace_back(id, next);
      client->send(movement_frame(id, ++mover.sequence, position, mover.chunk));
      // Only snapshots sent while recording count, to match the replies counted in the same span.
      if (window.recording()) ++mine;
      // A fixed schedule: a late wake does not shift later sends. A timer whose expiry has already
      // passed completes at once, so a late driver catches up by sending back to back.
      next += period;
    }
    // Each driver adds its count once, at its end, under the mutex.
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
  // An empty task runs on every runtime thread before the slots written by handlers on those
  // threads are read.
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
  figures.opened = opened.opened;
  figures.snapshots_per_second = static_cast<double>(sent) / window.seconds();
  figures.replies_per_second = static_cast<double>(total.count) / window.seconds();
  // No counted replies gives 0, which `run_movement` and `run_knee` take as no measured reply
  // size.
  figures.mean_reply_bytes = total.count == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(total.count);
  figures.p99_ms = milliseconds(total.latency.percentile(0.99));
  figures.unanswered = total.lost;
  row.add("players", static_cast<double>(opened.opened));
  row.add("snapshots/s", figures.snapshots_per_second);
  row.add("replies/s", figures.replies_per_second);
  add_latency(row, total.latency);
  if (server.is_game()) {
    // Over the replies whose payload was read (every large one is not).
    row.add("players per reply",
            read_whole == 0 ? 0.0 : static_cast<double>(total.players) / static_cast<double>(read_whole), 1);
  }
  row.add("bytes per reply", figures.mean_reply_bytes);
  if (total.lost > 0) row.add("unanswered", static_cast<double>(total.lost));
  // CPU figures per reply, so the game servers and the bare echo compare per answered snapshot.
  window.add_cpu_figures(row, figures.replies_per_second);
  add_checks(row, close_clients(runtime, opened.clients));
  runtime.stop();
  return figures;
}

}  // namespace

namespace {

// Game and bare rows share the "count: " prefix, so they group by player count.
std::string game_row_name(std::size_t players, const LiveServer& server) {
  return count_text(players) + ": " + server.name;
}
std::string bare_row_name(std::size_t players) { return count_text(players) + ": bare echo of a same-size reply"; }

}  // namespace

// For each player count, every game server runs first, then the bare echo, with the mean reply
// size of the first game server that measured one. Each game row then gets its CPU efficiency as a
// share of the echo's.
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
    // The game servers first: the first one's reply size is the yardstick's.
    std::vector<std::string> game_rows;
    double reply_bytes = 0.0;
    for (const ServerKind kind : servers.game_kinds()) {
      servers.with(kind, [&](const LiveServer& server) {
        game_rows.push_back(game_row_name(players, server));
        const MovementFigures game = move_players(options, server, players, 0, table.row(game_rows.back()));
        // Only the first positive mean is kept. Later game servers' sizes do not change the
        // yardstick.
        if (reply_bytes <= 0) reply_bytes = game.mean_reply_bytes;
      });
    }
    // No game server gave a reply size, so there is no echo run and no goals for this count.
    if (reply_bytes <= 0) continue;
    servers.with(ServerKind::bare, [&](const LiveServer& server) {
      Row& row = table.row(bare_row_name(players));
      // Rounded to whole bytes: 1,834.6 becomes 1,835.
      move_players(options, server, players, static_cast<std::uint64_t>(std::llround(reply_bytes)), row);
      const double bare_per_cpu = row.get("per server CPU-s").value_or(0.0);
      for (const std::string& game_row : game_rows) {
        const double game_per_cpu = table.row(game_row).get("per server CPU-s").value_or(0.0);
        // A missing "per server CPU-s" reads as 0, and then no ratio is added.
        if (bare_per_cpu > 0 && game_per_cpu > 0) {
          // For example, a game server at 40,000 per CPU-s against an echo at 50,000 gives 0.80.
          table.row(game_row).add("of bare per CPU-s", game_per_cpu / bare_per_cpu, 2);
        }
      }
    });
    const std::string game_row = count_text(players) + ": orvel-server";
    table.goals.push_back(Goal{game_row, "p99 ms", false, 20.0,
                               fmt::format("movement reply p99 under 20 ms at {} players", count_text(players))});
    // The efficiency goals exist only at these two counts, at 0.6 and 0.7 of the echo.
    if (players == 1'000 || players == 4'000) {
      const double share = players == 1'000 ? 0.6 : 0.7;
      table.goals.push_back(Goal{game_row, "of bare per CPU-s", true, share,
                                 fmt::format("movement at {} players at least {} of the same-size echo per server "
                                             "processor second",
                                             count_text(players), share)});
    }
    if (players == 4'000 && options.count_futex) {
      table.goals.push_back(Goal{game_row, "futex wakes / unit", false, 0.05,
                                 "futex wake-ups per movement reply at 4,000 players under 0.05"});
    }
  }
  return table;
}

// The largest player count at which each server keeps up (every snapshot
// answered at the rate, p99 under the bound), stepping up from `knee_from`:
// at each count the game servers, then the bare echo of the first game
// server's reply size there, each server until it first falls behind. Once
// no game server runs any more the echo's reply size is the last measured
// one grown with the count (a reply lists the players of the area and every
// id, both in proportion to the players).
Table run_knee(const Options& options, Servers& servers) {
  Table table = start_table(
      "movement knee",
      fmt::format("players spread over the default map from {} in steps of {} (to {} at most), interest radius {}, "
                  "each sending `movement_snapshot` at {} Hz; a server keeps up at a count when every player "
                  "connected and every snapshot was answered at the rate with p99 under {} ms, and its knee is the "
                  "last count before the first it did not keep up at; the bare echo answers with one prepared reply "
                  "of the game server's mean reply size at that count",
                  count_text(options.knee_from), count_text(options.knee_step), count_text(options.knee_to),
                  options.interest_radius, options.movement_hz, options.knee_p99_ms));
  table.row_header = "players: server";
  // Per-server progress through the counts. Once `rising` is false, the server is not run again.
  struct Climb {
    ServerKind kind;
    std::string name;
    bool rising = true;
    std::size_t knee = 0;
    std::string knee_row;    // the row of the last count it kept up at
    std::string missed_row;  // the row of the first count it did not
  };
  std::vector<Climb> climbs;
  // The game servers come before the bare echo, so at each count the echo runs after a game server
  // may have set `reply_bytes`.
  for (const ServerKind kind : servers.game_kinds()) climbs.push_back(Climb{kind, server_name(kind), true, 0, {}, {}});
  climbs.push_back(Climb{ServerKind::bare, "bare echo of a same-size reply", true, 0, {}, {}});
  double bytes_per_player = 0.0;
  // For example, from 1,000 in steps of 500 to 3,000 gives 1,000, 1,500, 2,000, 2,500 and 3,000.
  for (std::size_t players = options.knee_from; players <= options.knee_to; players += options.knee_step) {
    bool any = false;
    double reply_bytes = 0.0;
    for (Climb& climb : climbs) {
      if (!climb.rising) continue;
      const bool bare = climb.kind == ServerKind::bare;
      // When no game server measured a size at this count, the last measured bytes per player are
      // scaled. For example, 2,000 bytes at 4,000 players gives 0.5 per player, so 2,500 bytes at
      // 5,000. If no size was ever measured, this stays 0 and the echo is skipped.
      if (bare && reply_bytes <= 0) reply_bytes = bytes_per_player * static_cast<double>(players);
      if (bare && reply_bytes <= 0) continue;
      any = true;
      servers.with(climb.kind, [&](const LiveServer& server) {
        const std::string row_name = bare ? bare_row_name(players) : game_row_name(players, server);
        Row& row = table.row(row_name);
        const MovementFigures figures = move_players(
            options, server, players, bare ? static_cast<std::uint64_t>(std::llround(reply_bytes)) : 0, row);
        // Only the first game server with a positive mean sets this count's size, and it refreshes
        // the per-player rate used at later counts.
        if (!bare && reply_bytes <= 0 && figures.mean_reply_bytes > 0) {
          reply_bytes = figures.mean_reply_bytes;
          bytes_per_player = reply_bytes / static_cast<double>(players);
        }
        if (figures.kept_up(players, options.knee_p99_ms)) {
          climb.knee = players;
          climb.knee_row = row_name;
        } else {
          climb.rising = false;
          climb.missed_row = row_name;
        }
      });
    }
    // Nothing ran at this count: every climb had stopped, or only the echo was left with no reply
    // size.
    if (!any) break;
  }
  // The knee rows: each server's knee with the figures of that count.
  double bare_knee = 0.0;
  for (const Climb& climb : climbs) {
    if (climb.kind == ServerKind::bare) bare_knee = static_cast<double>(climb.knee);
  }
  // They come first, so that their columns do too.
  std::vector<Row> knees;
  for (const Climb& climb : climbs) {
    // `knee_row` stays empty if the server never kept up, and `missed_row` stays empty if it never
    // fell behind before `knee_to`.
    const Row* at_knee = table.find_row(climb.knee_row);
    const Row* missed = table.find_row(climb.missed_row);
    Row knee{"knee: " + climb.name, {}};
    knee.add("knee players", static_cast<double>(climb.knee));
    if (at_knee != nullptr) {
      const std::pair<const char*, int> figures[] = {
          {"p99 ms", 2}, {"server CPUs", 2}, {"per server CPU-s", 0}, {"load", 1}};
      for (const auto& [figure, precision] : figures) {
        if (const auto value = at_knee->get(figure)) knee.add(figure, *value, precision);
      }
    }
    if (missed != nullptr) {
      knee.add("first missed at", static_cast<double>(climb.knee + options.knee_step));
      if (const auto value = missed->get("p99 ms")) knee.add("p99 ms there", *value, 1);
    }
    if (climb.kind != ServerKind::bare && bare_knee > 0) {
      // For example, a knee of 3,500 against the echo's 5,000 gives 0.70. There is no ratio when
      // the echo never kept up.
      knee.add("of bare knee", static_cast<double>(climb.knee) / bare_knee, 2);
    }
    knees.push_back(std::move(knee));
  }
  // Inserted in `climbs` order, with the game servers before the echo.
  table.rows.insert(table.rows.begin(), knees.begin(), knees.end());
  table.goals.push_back(Goal{"knee: orvel-server", "of bare knee", true, 0.8,
                             "movement knee at least 0.8 of the bare echo's knee"});
  table.goals.push_back(Goal{"knee: orvel-server", "knee players", true, 4'000.0,
                             "movement knee at least 4,000 players"});
  return table;
}

}  // namespace orvel::load
