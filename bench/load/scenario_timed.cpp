// Timed actions: players of whom some run timed actions back to back; every
// connection receives every action's progress and completion. Measured at
// every receiver: how late each progress message is against the progress it
// reports, and how long after the action's duration its completion arrives,
// both counted from the moment the actor sent its request.
#include <fmt/core.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "load/scenario.hpp"

namespace orvel::load {

namespace {

// Actions are looked up by their number modulo 65536, so action 65537 shares slot 1 with action 1;
// the later action_started overwrites the earlier figures.
constexpr std::size_t ring_size = 1 << 16;

// Timing of one action, filled in by every receiver on action_started and read on its progress and
// completion. It is atomic because receivers run on different runtime threads; requested_ns of 0
// means no start has been seen in this slot.
struct ActionTimes {
  std::atomic<std::int64_t> requested_ns{0};  // when its actor sent the request
  std::atomic<std::int64_t> duration_ns{0};
};

// One acting player's tile corner and tallies. requested_ns is atomic because the actor's loop
// writes it and any receiver's handler reads it; completed and failed are changed only by the
// actor's own client.
struct Actor {
  protocol::ChunkCoord chunk;
  protocol::GridCoord corner;
  std::atomic<std::int64_t> requested_ns{0};
  std::uint64_t current = 0;  // its running action's number; touched on its thread only
  bool refused = false;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
};

// Figures kept per runtime thread and indexed by the client's thread, so handlers record without
// locks; they are merged once the clients stop.
struct TimedSlot {
  Histogram progress_late;
  Histogram completion_late;
  std::uint64_t progress = 0;
  std::uint64_t unmatched = 0;
};

// "timed-<n>" for the actors' names.
std::optional<std::size_t> actor_of(std::string_view character_id, std::size_t actors) {
  // Accepts only the prefix followed by digits that fill the rest and fall below `actors`: with 5
  // actors, "timed-7", "timed-3x" and "timed-" all give nullopt.
  constexpr std::string_view prefix = "timed-";
  if (!character_id.starts_with(prefix)) return std::nullopt;
  std::size_t index = 0;
  const std::string_view digits = character_id.substr(prefix.size());
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc{} || end != digits.data() + digits.size() || index >= actors) return std::nullopt;
  return index;
}

}  // namespace

Table run_timed(const Options& options, Servers& servers) {
  Table table = start_table(
      "timed actions",
      fmt::format(
          "{} players, of whom {} lower and raise a corner of their tile in timed actions back to back; every message "
          "goes to every player",
          options.timed_players, options.timed_actors));
  servers.with(ServerKind::game, [&](const LiveServer& server) {
    LoadRuntime runtime(options.threads);
    auto times = std::make_unique<std::array<ActionTimes, ring_size>>();
    std::vector<Actor> actors(options.timed_actors);
    // Chunks are filled in turn; once every chunk has an actor, the next layer moves the corner 3
    // cells along. Actor world_chunks²+2 lands in chunk cell 2 with corner {7,4}. After 64 layers
    // the corners repeat.
    for (std::size_t a = 0; a < actors.size(); ++a) {
      // Each actor on a tile of its own, away from the chunk edges.
      const auto cell = static_cast<int>(a % (world_chunks * world_chunks));
      const auto layer = static_cast<int>(a / (world_chunks * world_chunks));
      actors[a].chunk = {cell % world_chunks, cell / world_chunks};
      actors[a].corner = {4 + 3 * (layer % 8), 4 + 3 * (layer / 8 % 8)};
    }
    std::vector<TimedSlot> slots(runtime.size());
    Window window;

    OpenPlan plan = plan_for(server, options.timed_players, options.open_concurrency, "timed-");
    // Runs for every frame on the receiving client's thread; `at` is the frame's arrival time.
    plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point at) {
      const std::int64_t at_ns = at.time_since_epoch().count();
      TimedSlot& slot = slots[client.thread_index()];
      // The first opened clients, one per actor, are the actors.
      const bool is_actor = client.index() < actors.size();
      if (frame.kind == FrameKind::response && is_actor && frame.ok == false) {
        // The actor's own request was refused before it started.
        actors[client.index()].refused = true;
        client.signal().fire();
        return;
      }
      // Frames without a parseable action instance are ignored.
      const auto number = action_number(frame.action_instance_id);
      if (!number) return;
      ActionTimes& action = (*times)[*number % ring_size];
      switch (frame.kind) {
        case FrameKind::action_started: {
          // Every receiver sees this before the action's progress and writes
          // the same figures.
          const auto actor = actor_of(frame.character_id, actors.size());
          if (!actor) return;
          action.requested_ns.store(actors[*actor].requested_ns.load());
          // A missing duration counts as 0 s.
          action.duration_ns.store(static_cast<std::int64_t>(frame.duration_seconds.value_or(0.0) * 1e9));
          // Only the actor's own client records the running action, so the completion check below
          // stays on that client's thread.
          if (*actor == client.index()) actors[*actor].current = *number;
          return;
        }
        case FrameKind::action_progress: {
          if (!window.recording()) return;
          const std::int64_t requested = action.requested_ns.load();
          const double progress = frame.progress.value_or(1.0);
          // Progress for a slot whose start was never seen cannot be timed and is only counted.
          if (requested == 0) {
            ++slot.unmatched;
            return;
          }
          // The last progress message is clamped to 1 and says nothing of
          // when it was meant to leave.
          if (progress >= 1.0) return;
          // For example, with the request at 1.0 s, a 2 s duration and progress 0.25, the progress
          // is due at 1.5 s; arriving at 1.52 s records 20 ms late.
          const auto due =
              requested + static_cast<std::int64_t>(progress * static_cast<double>(action.duration_ns.load()));
          slot.progress_late.record(at_ns - due);
          ++slot.progress;
          return;
        }
        case FrameKind::action_completed:
        case FrameKind::action_failed: {
          const std::int64_t requested = action.requested_ns.load();
          // A 2 s action requested at t whose completion arrives at t+2.1 s is recorded 100 ms
          // late; a failure is measured the same way.
          if (window.recording() && requested != 0) {
            slot.completion_late.record(at_ns - (requested + action.duration_ns.load()));
          }
          // Matching `current` keeps the completions of other actors' actions, which every player
          // receives, from counting or waking this actor.
          if (is_actor && actors[client.index()].current == *number) {
            Actor& actor = actors[client.index()];
            ++(frame.kind == FrameKind::action_completed ? actor.completed : actor.failed);
            actor.current = 0;
            client.signal().fire();
          }
          return;
        }
        default:
          return;
      }
    };
    // The actors stand on their tile first (the first snapshot is stored).
    plan.setup = [&](Client& client) -> asio::awaitable<bool> {
      if (client.index() >= actors.size()) co_return true;
      const Actor& actor = actors[client.index()];
      const protocol::Vec3Dto position{tile_centre(actor.chunk.x, actor.corner.x), 0.0f,
                                       tile_centre(actor.chunk.z, actor.corner.z)};
      const std::uint64_t id = client.next_request_id();
      // Setup succeeds only if the movement request is answered within 30 s.
      co_return (co_await client.exchange(movement_frame(id, 1, position, actor.chunk), id, std::chrono::seconds(30)))
          .has_value();
    };
    Opened opened = open_clients(runtime, plan);

    ClientLoops acting;
    // Null entries are clients that did not open; they get no loop.
    for (std::size_t a = 0; a < actors.size() && a < opened.clients.size(); ++a) {
      const auto client = opened.clients[a];
      if (!client) continue;
      acting.spawn(client->executor(), [&, client, a]() -> asio::awaitable<void> {
        Actor& actor = actors[a];
        asio::steady_timer pause(client->executor());
        // Starts spread over one progress cycle.
        pause.expires_after(std::chrono::milliseconds(static_cast<long>(a * 100 / actors.size())));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        bool lower = true;
        while (acting.running() && client->is_open()) {
          const protocol::TargetRef target{
              protocol::TargetRef::Corner{std::string(world_id), actor.chunk, actor.corner}};
          // Both are reset before sending, so a quick refusal or action_started sees this
          // request's values.
          actor.refused = false;
          actor.requested_ns.store(now_ns());
          const std::uint64_t id = client->next_request_id();
          client->send(action_frame(id, lower ? "lower_corner" : "raise_corner", target));
          // Woken by completion, failure or refusal, or else after 30 s.
          co_await client->signal().wait(Clock::now() + std::chrono::seconds(30));
          // After a refusal, a 100 ms pause keeps the loop from resending at once.
          if (actor.refused) {
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
          }
          // Lowering and raising alternate, so the corner keeps returning to its height.
          lower = !lower;
        }
      });
    }
    // Handlers record only while the window records, after the warmup.
    window.run(options.warmup, options.seconds, server);
    acting.stop(runtime, std::chrono::seconds(60));

    TimedSlot total;
    for (const TimedSlot& slot : slots) {
      total.progress_late.merge(slot.progress_late);
      total.completion_late.merge(slot.completion_late);
      total.progress += slot.progress;
      total.unmatched += slot.unmatched;
    }
    std::uint64_t completed = 0;
    std::uint64_t failed = 0;
    for (const Actor& actor : actors) {
      completed += actor.completed;
      failed += actor.failed;
    }
    Row& row = table.row(server.name);
    row.add("players", static_cast<double>(opened.opened));
    row.add("completed", static_cast<double>(completed));
    row.add("failed", static_cast<double>(failed));
    // Progress messages counted over every receiver per measured second.
    row.add("progress deliveries/s", static_cast<double>(total.progress) / window.seconds());
    add_latency(row, total.progress_late, "progress late ");
    add_latency(row, total.completion_late, "completion late ");
    // Shown only when some progress could not be matched to a start.
    if (total.unmatched > 0) row.add("progress of unknown actions", static_cast<double>(total.unmatched));
    window.add_cpu_figures(row, static_cast<double>(total.progress) / window.seconds());
    add_checks(row, close_clients(runtime, opened.clients));
    runtime.stop();
  });
  // Goals are p99 upper bounds in milliseconds for the server named here.
  table.goals.push_back(
      Goal{"orvel-server", "progress late p99 ms", false, 50.0, "progress messages p99 under 50 ms late"});
  table.goals.push_back(Goal{"orvel-server", "completion late p99 ms", false, 150.0,
                             "action_completed p99 under 150 ms beyond the duration"});
  return table;
}

}  // namespace orvel::load
