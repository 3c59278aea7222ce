// The broadcast total and its division among addresses: a LAN party behind
// one address that moves, chats and sends small states, whose movement must
// not wait behind its broadcasts; and floods of states or chat lines spread
// over many addresses, against a player reading at 2 (and 10) MiB/s and one
// asking for the server's status ten times a second. The servers run with
// their per-address limits at their defaults; the party and the flooders
// come from 127.0.0.2 up, the players who measure them from 127.0.1.1 up.
#include <fmt/core.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "load/abuse.hpp"

namespace orvel::load {

namespace {

// With `as_tuple`, awaited operations return their error in a tuple instead of throwing.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kib = 1024;
// Used for the rate-limited readers and for the chatters that never read, so the server's sends to
// them back up sooner.
constexpr int slow_receive_buffer = 64 * 1024;
// Request ids the scenario's own sends carry, apart from those of the
// exchanges (which count up from 1).
constexpr std::uint64_t chat_id = 900'000'000;
constexpr std::uint64_t state_id = 900'000'001;
// States each flooding connection keeps unanswered.
constexpr std::size_t flood_in_flight = 4;

std::string player_source(std::size_t index) { return loopback_address(1, index); }
// For example, 2,500 ms gives 2.5 s.
double seconds_between(Clock::time_point from, Clock::time_point to) { return ms_between(from, to) / 1000.0; }

// A party member's movement: its own spot in the middle chunk, swaying.
std::string party_movement(std::uint64_t request_id, std::size_t index) {
  const protocol::ChunkCoord chunk{6, 6};
  const float sway = static_cast<float>(request_id % 8) * 0.1f;
  // 16 x 16 distinct tiles in the chunk: member 17 stands on (1, 1), and member 256 wraps back to
  // (0, 0). The movement sequence is the request id itself.
  const protocol::Vec3Dto position{tile_centre(chunk.x, static_cast<int>(index % 16)) + sway, 0.0f,
                                   tile_centre(chunk.z, static_cast<int>(index / 16 % 16))};
  return movement_frame(request_id, static_cast<std::uint32_t>(request_id), position, chunk);
}

// The member index is ignored: every prober sends the same kind of request.
std::string status_request(std::uint64_t request_id, std::size_t) { return server_status_frame(request_id); }

// A player that reads everything, counting the broadcasts it receives.
struct Watcher {
  std::atomic<std::uint64_t> lines{0};
  std::atomic<std::uint64_t> states{0};
  std::atomic<std::uint64_t> bytes{0};
  Opened opened;

  Watcher(LoadRuntime& runtime, const LiveServer& server, std::size_t address, double read_rate = 0.0) {
    OpenPlan plan = plan_for(server, 1, 1, "watcher-");
    plan.sources = {player_source(address)};
    // A rate of 0 reads without a limit and keeps the default receive buffer.
    if (read_rate > 0) {
      plan.read_rate = read_rate;
      plan.receive_buffer = slow_receive_buffer;
    }
    plan.handler = [this](Client&, const ServerFrame& frame, Clock::time_point) {
      if (frame.request_id) return;
      if (frame.kind == FrameKind::chat_message) lines.fetch_add(1, std::memory_order_relaxed);
      if (frame.kind == FrameKind::world_delta) states.fetch_add(1, std::memory_order_relaxed);
      bytes.fetch_add(frame.bytes, std::memory_order_relaxed);
    };
    opened = open_clients(runtime, plan);
  }
  // True once its one connection counts as cut.
  bool cut() const { return count_cut(opened.clients) > 0; }
};

void party_case(Table& table, const Options& options, const LiveServer& server, std::size_t state_hz) {
  LoadRuntime runtime(options.threads);
  Watcher watcher(runtime, server, 0);
  OpenPlan plan = plan_for(server, options.lan_players, options.lan_players, "lan-");
  // One address for the whole party, so the server's per-address limits apply to all of it
  // together.
  plan.sources = spread_addresses(1);
  plan.retries = 2;
  Opened party = open_clients(runtime, plan);
  // The pause comes before the load average is sampled, once the party has connected.
  sleep_seconds(1.0);
  const double load = load_average_one_minute();

  // Movement at 10 Hz, each answer waited for (its wait counted from when it
  // was due); a line every 2 s and small states at their rate, sent as they
  // fall due, phases spread over the party.
  Players moving(party.clients, options.movement_hz, party_movement);
  // Each frame is built once and shared, so every member sends the same buffer.
  const auto line = std::make_shared<const std::string>(chat_frame(chat_id, "on my way to the mine, wait for me"));
  const auto state = std::make_shared<const std::string>(
      entity_state_frame(state_id, "door-7", R"({"open":true,"angle":90.0,"by":"lan"})"));
  std::atomic<std::uint64_t> sent{0};
  ClientLoops loops;
  const auto line_period = std::chrono::seconds(2);
  // For example, 5 states/s gives 200 ms.
  const auto state_period = seconds_of(1.0 / static_cast<double>(state_hz));
  ProcessorUse processors{server.pid};
  const Clock::time_point from = Clock::now();
  for (const auto& member : party.clients) {
    if (!member) continue;
    // Phases spread over the 2 s line period. With 50 members, member 25 sends its first line at 1
    // s and its first state at 0.5 s.
    const auto phase =
        seconds_of(2.0 * static_cast<double>(member->index()) / static_cast<double>(options.lan_players));
    loops.spawn(member->executor(), [&, member, phase]() -> asio::awaitable<void> {
      asio::steady_timer timer(member->executor());
      Clock::time_point next_line = from + phase;
      Clock::time_point next_state = from + phase / 2;
      std::uint64_t mine = 0;
      while (loops.running() && member->is_open()) {
        // Sleeps until the earlier of the two due times. Both are checked after each wake, so one
        // wake can send both.
        timer.expires_at(std::min(next_line, next_state));
        co_await timer.async_wait(nothrow);
        const Clock::time_point now = Clock::now();
        if (now >= next_line) {
          member->send(line);
          ++mine;
          // Each one advances by a whole period, so a late member sends one per wake and catches
          // up over the immediate wakes that follow.
          next_line += line_period;
        }
        if (now >= next_state) {
          member->send(state);
          ++mine;
          next_state += state_period;
        }
      }
      // Counts every line and state sent from `from` on, with no warmup excluded, to match the
      // rate taken over `from` to `to`.
      sent.fetch_add(mine);
    });
  }
  sleep_seconds(options.lan_seconds);
  const Clock::time_point to = Clock::now();
  // CPU use stops at `to`, before the loops wind down, so it covers the same span as the rates.
  processors.stop();
  loops.stop(runtime, std::chrono::seconds(10));
  moving.stop();

  Row& row = table.row(fmt::format("{} players, {} states/s each: {}", party.opened, state_hz, server.name));
  const double seconds = seconds_between(from, to);
  const Histogram waits = moving.waits(from, to);
  row.add("movement p50 ms", milliseconds(waits.percentile(0.5)), 1);
  row.add("movement p99 ms", milliseconds(waits.percentile(0.99)), 1);
  row.add("movement max ms", milliseconds(waits.max()), 0);
  // Only the run's last 10 s, to show whether the movement waits settled or grew by the end.
  const Histogram last = moving.waits(to - std::chrono::seconds(10), to);
  row.add("last 10 s p99 ms", milliseconds(last.percentile(0.99)), 1);
  if (moving.unanswered() > 0) row.add("movement unanswered", static_cast<double>(moving.unanswered()));
  row.add("players cut", static_cast<double>(count_cut(party.clients)));
  row.add("broadcasts sent/s", static_cast<double>(sent.load()) / seconds, 0);
  row.add("lines seen/s", static_cast<double>(watcher.lines.load()) / seconds, 0);
  row.add("states seen/s", static_cast<double>(watcher.states.load()) / seconds, 0);
  processors.add(row);
  row.add("load", load, 1);
  finish(runtime, {&party.clients, &watcher.opened.clients});
}

// Floods spread over many addresses: back-to-back states (each connection
// keeping four unanswered) or chatters that never read.
struct SpreadFlood {
  enum class Kind : std::uint8_t { states, chat } kind;
  std::size_t addresses;
  std::size_t per_address;
};

std::string flood_name(const SpreadFlood& flood) {
  return flood.kind == SpreadFlood::Kind::states
             ? fmt::format("256 KiB states, {} x {} addresses", flood.per_address, flood.addresses)
             : fmt::format("chat, {} x {} addresses", flood.per_address, flood.addresses);
}

void spread_case(Table& table, const Options& options, const LiveServer& server, const SpreadFlood& flood) {
  constexpr std::uint64_t flood_id = 7;
  LoadRuntime runtime(options.threads);
  // Address indexes 0 and 1 read at 2 and 10 MiB/s. Index 2 is the status prober.
  Watcher slow(runtime, server, 0, 2.0 * 1024 * 1024);
  Watcher fast(runtime, server, 1, 10.0 * 1024 * 1024);
  OpenPlan status_plan = plan_for(server, 1, 1, "status-");
  status_plan.sources = {player_source(2)};
  Opened status = open_clients(runtime, status_plan);
  MemoryWatch memory(server.pid, options);

  const bool states = flood.kind == SpreadFlood::Kind::states;
  const auto text = std::make_shared<const std::string>(
      states ? large_entity_state_frame(flood_id, LargeValue::empty_arrays, 256 * kib)
             : chat_frame(flood_id, std::string(64, 'c')));
  std::atomic<bool> flooding{true};
  std::atomic<std::uint64_t> answered{0};
  // The flood connections open 64 at a time.
  OpenPlan plan = plan_for(server, flood.addresses * flood.per_address, 64, states ? "" : "chat-");
  plan.sources = spread_addresses(flood.addresses);
  plan.retries = 2;
  plan.timeout = std::chrono::seconds(10);
  if (states) {
    // Each answer sends the next state while the flood lasts.
    plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point) {
      if (frame.kind != FrameKind::response || frame.request_id != flood_id) return;
      answered.fetch_add(1, std::memory_order_relaxed);
      if (flooding.load(std::memory_order_relaxed)) client.send(text);
    };
  } else {
    plan.receive_buffer = slow_receive_buffer;
    // The chatters stop reading during setup, so the server's writes to them fill their small
    // receive buffer.
    plan.setup = [](Client& client) -> asio::awaitable<bool> {
      client.stop_reading();
      co_return true;
    };
  }
  Opened flooders = open_clients(runtime, plan);
  sleep_seconds(options.warmup);
  const double load = load_average_one_minute();

  // Asks for `server_status` ten times a second.
  Players probing(status.clients, 10.0, status_request);
  ProcessorUse processors{server.pid};
  const Clock::time_point from = Clock::now();
  ClientLoops loops;
  for (const auto& flooder : flooders.clients) {
    if (!flooder) continue;
    if (states) {
      // The first four states go out on the flooder's own executor. After that, the handler keeps
      // each connection's count topped up.
      asio::post(flooder->executor(), [flooder, text] {
        for (std::size_t i = 0; i < flood_in_flight; ++i) flooder->send(text);
      });
      continue;
    }
    // A line whenever the last has been written, at most the chat rate.
    loops.spawn(flooder->executor(), [&, flooder]() -> asio::awaitable<void> {
      // The count `send_as_read` returns is added to `answered`, which the row reports as lines
      // sent.
      answered.fetch_add(co_await send_as_read(flooder, text, seconds_of(1.0 / options.chat_line_hz),
                                               [&loops] { return loops.running(); }));
    });
  }
  sleep_seconds(options.spread_seconds);
  // Cleared before `to`, so answers arriving later no longer trigger another state.
  flooding.store(false);
  const Clock::time_point to = Clock::now();
  processors.stop();
  loops.stop(runtime, std::chrono::seconds(10));
  probing.stop();
  memory.stop();

  Row& row = table.row(fmt::format("{}: {}", flood_name(flood), server.name));
  const double seconds = seconds_between(from, to);
  row.add("opened", static_cast<double>(flooders.opened));
  row.add(states ? "states answered/s" : "lines sent/s", static_cast<double>(answered.load()) / seconds, 0);
  for (const Watcher* reader : {&slow, &fast}) {
    const std::string name = reader == &slow ? "2 MiB/s" : "10 MiB/s";
    const std::vector<ClientState> state = client_states(runtime, reader->opened.clients);
    // Cut when the reader's connection is no longer open. The time is measured from the flood's
    // start and clamped at 0 for a cut before it.
    const bool cut = !state.empty() && !state.front().open;
    row.add(fmt::format("{} reader cut at s", name),
            cut ? std::max(0.0, seconds_between(from, state.front().closed_at)) : 0.0, 1);
    row.add(fmt::format("{} reader KiB/s", name), static_cast<double>(reader->bytes.load()) / 1024.0 / seconds, 0);
  }
  const Histogram waits = probing.waits(from, to);
  row.add("status p99 ms", milliseconds(waits.percentile(0.99)), 0);
  row.add("status max ms", milliseconds(waits.max()), 0);
  // Without the flood's first two seconds, when every flooder's first
  // messages arrive at once.
  const Histogram settled = probing.waits(from + std::chrono::seconds(2), to);
  row.add("status max ms after 2 s", milliseconds(settled.max()), 0);
  // From when each was sent: the server's part, without the generator's
  // own lateness in sending.
  const Histogram round_trips = probing.waits(from, to, true);
  row.add("status round trip p99 ms", milliseconds(round_trips.percentile(0.99)), 0);
  row.add("status round trip max ms", milliseconds(round_trips.max()), 0);
  if (probing.unanswered() > 0) row.add("status unanswered", static_cast<double>(probing.unanswered()));
  row.add("peak MiB", mib(memory.peak_since(from)), 0);
  row.add("machine's TCP peak MiB", mib(memory.tcp_peak_since(from)), 0);
  processors.add(row);
  row.add("load", load, 1);
  finish(runtime, {&flooders.clients, &slow.opened.clients, &fast.opened.clients, &status.clients});
}

}  // namespace

Table run_lan_party(const Options& options, Servers& servers) {
  std::string rates;
  for (const std::size_t hz : options.lan_state_hz) rates += fmt::format("{}{}", rates.empty() ? "" : " and ", hz);
  Table table = start_table(
      "a LAN party behind one address",
      fmt::format("{} players from 127.0.0.2 each send a `movement_snapshot` at {} Hz (each once the last is "
                  "answered, its wait counted from when it was due), a chat line every 2 s and an "
                  "`entity_state_update` of a small state {} times a second, for {} s; a player from 127.0.1.1 "
                  "reads everything; per-address limits at the server's defaults; {}",
                  options.lan_players, options.movement_hz, rates, options.lan_seconds, server_setting(options)));
  table.row_header = "party: server";
  for (const std::size_t hz : options.lan_state_hz) {
    for (const ServerKind kind : servers.game_kinds()) {
      // Every game server runs at each state rate, one case at a time.
      servers.with(kind, [&](const LiveServer& server) { party_case(table, options, server, hz); }, true, true);
    }
  }
  table.notes.push_back("Target: movement p99 at most 100 ms over the whole run, nobody cut");
  return table;
}

Table run_spread_floods(const Options& options, Servers& servers) {
  Table table = start_table(
      "floods spread over many addresses",
      fmt::format("connections from 127.0.0.2 up (then 127.0.2.1 up) flood for {} s: one per address sending "
                  "256 KiB `entity_state_update`s back to back, {} unanswered each, or {} per address each sending a "
                  "chat line of 64 characters whenever the last has been written (at most {} a second) and never "
                  "reading; players from 127.0.1.1 and .2 read at 2 and 10 MiB/s with a 64 KiB receive buffer, one "
                  "from 127.0.1.3 asks for `server_status` every 0.1 s (its waits from when each was due); \"cut at "
                  "s\" 0 when not cut; per-address limits at the server's defaults; {}",
                  options.spread_seconds, flood_in_flight, options.spread_chatters, options.chat_line_hz,
                  server_setting(options)));
  table.row_header = "flood: server";
  std::vector<SpreadFlood> floods;
  for (const std::size_t addresses : options.spread_addresses) {
    // The state floods come first, with one connection per address, then the chat floods with
    // `spread_chatters` per address.
    floods.push_back(SpreadFlood{SpreadFlood::Kind::states, addresses, 1});
  }
  for (const std::size_t addresses : options.spread_addresses) {
    floods.push_back(SpreadFlood{SpreadFlood::Kind::chat, addresses, options.spread_chatters});
  }
  for (const SpreadFlood& flood : floods) {
    for (const ServerKind kind : servers.game_kinds()) {
      servers.with(kind, [&](const LiveServer& server) { spread_case(table, options, server, flood); }, true, true);
    }
  }
  table.notes.push_back("Targets: the 2 MiB/s reader not cut, `server_status` waits at most 1 s");
  return table;
}

}  // namespace orvel::load
