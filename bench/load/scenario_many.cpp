// What a client may cost the others when it opens many connections, from one
// address or several: chat from hundreds of connections that never read,
// messages begun and held a byte at a time, slow honest uploads, echo floods
// and fresh pairs of large echoes, one large state and its sender's next
// movement, invalid frames from hundreds of connections, connections opened
// and reset as fast as they go, and more connections than the server has
// files, idle or slow, around one player's hello. The servers run with their
// per-address limits at their defaults; the hostile connections come from
// 127.0.0.2 up, the players who measure them from 127.0.1.1 up, each a peer
// of its own to the server.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "load/abuse.hpp"

namespace orvel::load {

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kib = 1024;
constexpr std::size_t mib_bytes = 1024 * 1024;
constexpr int slow_receive_buffer = 64 * 1024;
constexpr double slow_reader_rate = 2.0 * 1024 * 1024;

std::vector<std::string> attacker_addresses(std::size_t count) { return spread_addresses(count); }
std::string player_address(std::size_t index) { return loopback_address(1, index); }
// The probing players, one address each, from 127.0.1.<first + 1> on.
std::vector<std::string> probe_addresses(const Options& options, std::size_t first) {
  return loopback_addresses(1, first + 1, std::max<std::size_t>(1, options.server_cpus.size()));
}

double seconds_between(Clock::time_point from, Clock::time_point to) { return ms_between(from, to) / 1000.0; }

// The bytes the clients have read so far, each read on its own thread.
std::uint64_t bytes_read_by(LoadRuntime& runtime, const std::vector<std::shared_ptr<Client>>& clients) {
  std::atomic<std::uint64_t> bytes{0};
  runtime.on_every_thread([&](std::size_t thread) {
    for (const auto& client : clients) {
      if (client && client->thread_index() == thread) bytes.fetch_add(client->bytes_read());
    }
  });
  return bytes.load();
}

std::string spread_text(const Options::Spread& spread) {
  return spread.addresses == 1 ? fmt::format("{} from one address", spread.per_address)
                               : fmt::format("{} x {} addresses", spread.per_address, spread.addresses);
}

// A plan for hostile connections: spread over the addresses in turn, tried
// again when a limit refuses them (as a determined client would), and given
// up on sooner than a player.
OpenPlan hostile_plan(const LiveServer& server, std::size_t count, std::size_t addresses, std::string_view hello) {
  OpenPlan plan = plan_for(server, count, std::min<std::size_t>(count, 64), hello);
  plan.sources = attacker_addresses(addresses);
  plan.retries = 2;
  plan.timeout = std::chrono::seconds(10);
  return plan;
}

// One player from its own address.
Opened open_player(LoadRuntime& runtime, const LiveServer& server, std::size_t address, std::string_view hello,
                   double read_rate = 0.0) {
  OpenPlan plan = plan_for(server, 1, 1, hello);
  plan.sources = {player_address(address)};
  if (read_rate > 0) {
    plan.read_rate = read_rate;
    plan.receive_buffer = slow_receive_buffer;
  }
  return open_clients(runtime, plan);
}

// Whether the server cut the client off, and when, in seconds from `from`.
void add_cut(Row& row, std::string_view name, LoadRuntime& runtime, const std::vector<std::shared_ptr<Client>>& clients,
             Clock::time_point from) {
  const std::vector<ClientState> states = client_states(runtime, clients);
  const bool cut = !states.empty() && !states.front().open;
  row.add(fmt::format("{} cut", name), cut ? 1.0 : 0.0);
  if (cut) row.add(fmt::format("{} cut at s", name), seconds_between(from, states.front().closed_at), 1);
}

// Seconds until something happened, from a client's thread: negative until then.
struct Instant {
  std::atomic<double> seconds{-1.0};
  void mark(Clock::time_point from, Clock::time_point at) { seconds.store(seconds_between(from, at)); }
  bool done() const { return seconds.load() >= 0; }
};

std::string status_request(std::uint64_t request_id, std::size_t) { return server_status_frame(request_id); }

constexpr std::string_view send_error_needle = "reason=send_error";

// How often each chatter of a case speaks (or how many lines a second they
// say in all, one after the other), how often the status player asks, and
// for how long they chat.
struct ChatPace {
  double line_hz;
  double status_hz;
  double seconds;
  double lines_in_all = 0.0;

  double each_hz(const Options::Spread& spread) const {
    return lines_in_all > 0 ? lines_in_all / static_cast<double>(spread.per_address * spread.addresses) : line_hz;
  }
  std::string text() const {
    return lines_in_all > 0 ? fmt::format("{:g} times a second in all, one after the other", lines_in_all)
                            : fmt::format("at most {:g} times a second (whenever its last line has been written)",
                                          line_hz);
  }
};

// Chatters that never read, a player asking for `server_status` and one
// reading at 2 MiB/s: a row "spread: server" with the lines, what a player
// is sent, the resident size over idle and over the open connections, the
// waits, the cuts and the log lines.
void chat_case(Table& table, const Options& options, const LiveServer& server, const Options::Spread& spread,
               ChatPace pace) {
  LoadRuntime runtime(options.threads);
  MemoryWatch watch(server.pid, options);
  Opened observer = open_player(runtime, server, 0, "observer-");
  Opened reader = open_player(runtime, server, 1, "reader-", slow_reader_rate);
  sleep_seconds(1.0);
  const std::uint64_t idle = watch.latest();
  const double load = load_average_one_minute();
  const LogSize log_before = log_size(server.log_path, send_error_needle);

  OpenPlan plan = hostile_plan(server, spread.per_address * spread.addresses, spread.addresses, "chat-");
  plan.receive_buffer = slow_receive_buffer;
  // They read their hello's answer and nothing more.
  plan.setup = [](Client& client) -> asio::awaitable<bool> {
    client.stop_reading();
    co_return true;
  };
  const Clock::time_point opening = Clock::now();
  Opened chatters = open_clients(runtime, plan);
  // What the open connections hold of their own, before any chat.
  const std::uint64_t open = watch.latest();
  Players observing(observer.clients, pace.status_hz, status_request);
  const std::uint64_t tcp_open = tcp_memory_bytes();

  // Each sends a line at the allowed rate whenever the last has been written:
  // as fast as the server reads them.
  const auto line = std::make_shared<const std::string>(chat_frame(9, std::string(64, 'c')));
  const auto period = seconds_of(1.0 / pace.each_hz(spread));
  std::atomic<bool> chatting{true};
  std::atomic<std::uint64_t> lines{0};
  Countdown stopped(chatters.opened);
  ProcessorUse processors{server.pid};
  const Clock::time_point from = Clock::now();
  const std::uint64_t observed_before = bytes_read_by(runtime, observer.clients);
  const auto count = static_cast<long>(std::max<std::size_t>(1, chatters.clients.size()));
  for (const auto& chatter : chatters.clients) {
    if (!chatter) continue;
    // Their first lines spread evenly over one period, not all at once.
    const Clock::time_point first = from + period * static_cast<long>(chatter->index()) / count;
    asio::co_spawn(
        chatter->executor(),
        [chatter, line, period, first, &chatting, &lines]() -> asio::awaitable<void> {
          lines.fetch_add(co_await send_as_read(
              chatter, line, period, [&chatting] { return chatting.load(std::memory_order_relaxed); }, first));
        },
        [&stopped](std::exception_ptr) { stopped.arrive(); });
  }
  sleep_seconds(pace.seconds);
  chatting.store(false);
  const Clock::time_point to = Clock::now();
  processors.stop();
  const std::uint64_t observed = bytes_read_by(runtime, observer.clients) - observed_before;
  stopped.wait_for(std::chrono::seconds(30));
  const LogSize log_after = log_size(server.log_path, send_error_needle);
  observing.stop();
  const std::uint64_t peak = watch.peak_since(opening);
  const std::uint64_t end = watch.latest();
  watch.stop();

  Row& row = table.row(fmt::format("{}: {}", spread_text(spread), server.name));
  const double seconds = seconds_between(from, to);
  row.add("opened", static_cast<double>(chatters.opened));
  row.add("open s", chatters.seconds, 1);
  row.add("lines/s", static_cast<double>(lines.load()) / seconds, 0);
  // What every player is sent: the broadcasts as one that reads them all
  // receives them.
  row.add("a player's KiB/s", static_cast<double>(observed) / 1024.0 / seconds, 0);
  row.add("idle MiB", mib(idle), 0);
  row.add("open over idle MiB", mib(open > idle ? open - idle : 0), 0);
  row.add("peak over idle MiB", mib(peak > idle ? peak - idle : 0), 0);
  const std::uint64_t chat_peak = watch.peak_since(from);
  row.add("chat peak over open MiB", mib(chat_peak > open ? chat_peak - open : 0), 0);
  if (watch.killed()) {
    row.add(watch.killed_at_cap() ? fmt::format("killed past {} MiB at s", options.memory_cap / mib_bytes)
                                  : std::string("killed for the machine at s"),
            seconds_between(from, watch.killed_at()), 1);
  } else {
    row.add("end over idle MiB", mib(end > idle ? end - idle : 0), 0);
  }
  const Histogram waits = observing.waits(from, to);
  row.add("status p99 ms", milliseconds(waits.percentile(0.99)), 0);
  row.add("status max ms", milliseconds(waits.max()), 0);
  // From when each was sent: the server's part, without the generator's
  // own lateness in sending.
  const Histogram round_trips = observing.waits(from, to, true);
  row.add("status round trip p99 ms", milliseconds(round_trips.percentile(0.99)), 0);
  row.add("status round trip max ms", milliseconds(round_trips.max()), 0);
  // The waits while the chatters' sockets fill (the first 10 s) and after.
  const auto filled = from + std::chrono::seconds(10);
  row.add("status p99 ms, first 10 s", milliseconds(observing.waits(from, filled).percentile(0.99)), 0);
  row.add("status p99 ms, after", milliseconds(observing.waits(filled, to).percentile(0.99)), 0);
  if (observing.unanswered() > 0) row.add("status unanswered", static_cast<double>(observing.unanswered()));
  processors.add(row);
  // Every socket of the machine: the server's and the generator's ends.
  row.add("TCP at open MiB", mib(tcp_open), 0);
  row.add("TCP peak MiB", mib(watch.tcp_peak_since(from)), 0);
  add_cut(row, "2 MiB/s reader", runtime, reader.clients, from);
  add_cut(row, "status player", runtime, observer.clients, from);
  // The chatters read nothing, so they do not see their end: the server's
  // lines say it (as many as its log limits let through).
  row.add("send_error lines", static_cast<double>(log_after.matching - log_before.matching));
  row.add("log lines/s", static_cast<double>(log_after.lines - log_before.lines) / seconds, 0);
  row.add("load", load, 1);
  finish(runtime, {&chatters.clients, &observer.clients, &reader.clients});
}

void holder_case(Table& table, const Options& options, const LiveServer& server, const Options::Spread& spread) {
  LoadRuntime runtime(options.threads);
  OpenPlan honest_plan = plan_for(server, 2, 2, "honest-");
  honest_plan.sources = {player_address(0), player_address(1)};
  Opened honest = open_clients(runtime, honest_plan);
  Probe probe(runtime, server, options, probe_addresses(options, 2));
  const OpenPlan holder_plan =
      hostile_plan(server, spread.per_address * spread.addresses, spread.addresses, "");
  Opened holders = open_clients(runtime, holder_plan);
  const double load = load_average_one_minute();

  // A text frame of 16 MiB that is not the last of its message, its first
  // bytes, and then more every so often; opened again and begun again when
  // the server ends it, if the holders reconnect. Each slot holds the
  // holder's latest connection, written on its thread.
  const std::string head =
      client_frame_head(false, 0x01, options.frame_bytes) + "{" + std::string(options.holder_bytes - 1, ' ');
  const std::string trickle_text(options.trickle_bytes, ' ');
  const auto trickle = seconds_of(options.trickle_seconds);
  std::atomic<bool> holding{true};
  std::atomic<std::uint64_t> reopened{0};
  std::vector<std::shared_ptr<Client>> latest = holders.clients;
  Countdown held(holders.opened);
  for (std::size_t i = 0; i < holders.clients.size(); ++i) {
    const auto& holder = holders.clients[i];
    if (!holder) continue;
    Endpoint endpoint = holder_plan.endpoint;
    endpoint.source = holder_plan.sources[i % holder_plan.sources.size()];
    asio::co_spawn(
        holder->executor(),
        [&, endpoint, &slot = latest[i]]() -> asio::awaitable<void> {
          asio::steady_timer timer(slot->executor());
          while (holding.load()) {
            const std::shared_ptr<Client> client = slot;
            client->send_raw(head);
            Clock::time_point next = Clock::now() + trickle;
            while (holding.load() && client->is_open()) {
              timer.expires_after(std::chrono::milliseconds(200));
              co_await timer.async_wait(nothrow);
              if (Clock::now() < next) continue;
              client->send_raw(trickle_text);
              next += trickle;
            }
            if (!holding.load() || !options.holder_reconnect) break;
            // Refused or not, it tries again at once, as a determined
            // client would.
            auto fresh = std::make_shared<Client>(runtime.context(client->thread_index()), client->thread_index(),
                                                  client->index());
            if (co_await fresh->open(endpoint, {}, std::chrono::seconds(10))) {
              reopened.fetch_add(1);
              slot = std::move(fresh);
            } else {
              fresh->close();
              timer.expires_after(std::chrono::milliseconds(100));
              co_await timer.async_wait(nothrow);
            }
          }
        },
        [&held](std::exception_ptr) { held.arrive(); });
  }
  sleep_seconds(2.0);

  const std::array<std::size_t, 2> sizes{mib_bytes, 5 * mib_bytes};
  std::array<Instant, 2> answered;
  const Clock::time_point sent = Clock::now();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto client = honest.clients[i];
    if (!client) continue;
    client->set_frame_limit(options.frame_bytes);
    asio::co_spawn(
        client->executor(),
        [client, bytes = sizes[i], sent, &answer = answered[i], &options]() -> asio::awaitable<void> {
          const auto at = co_await client->exchange(large_entity_state_frame(1'000'000, LargeValue::empty_arrays, bytes),
                                                    1'000'000, seconds_of(options.holder_seconds + 120.0));
          if (at) answer.mark(sent, *at);
        },
        asio::detached);
  }
  const auto all_answered = [&] { return answered[0].done() && answered[1].done(); };
  while (!all_answered() && Clock::now() - sent < seconds_of(options.holder_seconds)) sleep_seconds(0.2);
  const std::vector<ClientState> holder_states = client_states(runtime, holders.clients);
  std::size_t holders_cut = 0;
  for (const ClientState& state : holder_states) holders_cut += state.open ? 0 : 1;
  const std::uint64_t reopened_then = reopened.load();
  // The holders leave; what was still waiting may go on.
  const Clock::time_point left = Clock::now();
  holding.store(false);
  held.wait_for(std::chrono::seconds(15));
  close_clients(runtime, holders.clients);
  close_clients(runtime, latest);
  while (!all_answered() && Clock::now() - left < std::chrono::seconds(60)) sleep_seconds(0.2);
  const Clock::time_point to = Clock::now();
  probe.stop();

  Row& row = table.row(fmt::format("{}: {}", spread_text(spread), server.name));
  row.add("holders", static_cast<double>(holders.opened));
  row.add("cut by the server", static_cast<double>(holders_cut));
  if (options.holder_reconnect) row.add("reopened", static_cast<double>(reopened_then));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = fmt::format("{} MiB answered s", sizes[i] / mib_bytes);
    if (answered[i].done()) {
      row.add(name, answered[i].seconds.load(), 1);
    } else {
      row.add(fmt::format("{} MiB unanswered", sizes[i] / mib_bytes), 1.0);
    }
  }
  row.add("holders left at s", seconds_between(sent, left), 1);
  probe.add_waits(row, sent, to);
  row.add("load", load, 1);
  finish(runtime, {&honest.clients, &probe.opened.clients});
}

// What the attackers of the files case did: connections open now, made in
// all, and ended by the server while they held.
struct SlowCounts {
  std::atomic<std::size_t> open{0};
  std::atomic<std::uint64_t> made{0};
  std::atomic<std::uint64_t> ended{0};
};

// One attacker's place: a connection that sends the start of an upgrade
// request and then a header line every `trickle`, never its end; looked at
// every half second, and opened again 0.1 s after the server ends it (or
// refuses it), until `holding` is false.
asio::awaitable<void> slowloris(Endpoint endpoint, Clock::duration trickle, const std::atomic<bool>& holding,
                                SlowCounts& counts) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  const std::string head = "GET /ws HTTP/1.1\r\nHost: " + endpoint.host + "\r\n";
  static const std::string line = "X-Slow: 1\r\n";
  while (holding.load(std::memory_order_relaxed)) {
    asio::ip::tcp::socket socket(executor);
    if (co_await connect_raw(socket, endpoint, std::chrono::seconds(10))) {
      boost::system::error_code ec;
      socket.non_blocking(true, ec);
      socket.write_some(asio::buffer(head), ec);
      counts.made.fetch_add(1);
      counts.open.fetch_add(1);
      Clock::time_point next = Clock::now() + trickle;
      while (!ec && holding.load(std::memory_order_relaxed)) {
        pause.expires_after(std::chrono::milliseconds(500));
        co_await pause.async_wait(nothrow);
        char byte = 0;
        socket.read_some(asio::buffer(&byte, 1), ec);
        if (ec != asio::error::would_block) {
          // Ended, or answered: either way no longer a slow request.
          if (holding.load()) counts.ended.fetch_add(1);
          break;
        }
        ec = {};
        if (Clock::now() < next) continue;
        socket.write_some(asio::buffer(line), ec);
        if (ec == asio::error::would_block) ec = {};
        next += trickle;
      }
      counts.open.fetch_sub(1);
    }
    boost::system::error_code ignored;
    socket.close(ignored);
    pause.expires_after(std::chrono::milliseconds(100));
    co_await pause.async_wait(nothrow);
  }
}

// The server's files filled from many addresses, as idle upgraded
// connections or as slow requests that reconnect; then a player from an
// address of its own connects and says hello, while they hold on.
void files_case(Table& table, const Options& options, const LiveServer& server, bool slow) {
  LoadRuntime runtime(options.threads);
  const Options::Spread spread = options.files_spread;
  const std::size_t count = spread.per_address * spread.addresses;
  const double load = load_average_one_minute();
  const LogSize log_before = log_size(server.log_path, "accept failed");
  const std::vector<std::string> sources = attacker_addresses(spread.addresses);
  std::atomic<bool> holding{true};
  SlowCounts slow_counts;
  Countdown slow_done(slow ? count : 0);
  Opened idle;
  const Clock::time_point opening = Clock::now();
  if (slow) {
    for (std::size_t i = 0; i < count; ++i) {
      Endpoint endpoint = server.endpoint();
      endpoint.source = sources[i % sources.size()];
      asio::co_spawn(runtime.context(i % runtime.size()),
                     slowloris(endpoint, seconds_of(10.0), holding, slow_counts),
                     [&slow_done](std::exception_ptr) { slow_done.arrive(); });
    }
    // Until every place has made its first connection, or none has for 2 s.
    std::uint64_t seen = 0;
    Clock::time_point grew = Clock::now();
    while (slow_counts.made.load() < count && Clock::now() - grew < std::chrono::seconds(2)) {
      sleep_seconds(0.2);
      if (slow_counts.made.load() != seen) {
        seen = slow_counts.made.load();
        grew = Clock::now();
      }
    }
  } else {
    OpenPlan plan = hostile_plan(server, count, spread.addresses, "");
    // More than the files: those past them wait once, briefly, all at once.
    plan.concurrency = 256;
    plan.retries = 0;
    plan.timeout = std::chrono::seconds(5);
    idle = open_clients(runtime, plan);
  }
  const double open_seconds = seconds_between(opening, Clock::now());
  sleep_seconds(2.0);
  const auto idle_open = [&] {
    std::size_t open = 0;
    for (const ClientState& state : client_states(runtime, idle.clients)) open += state.open ? 1 : 0;
    return open;
  };
  const std::size_t held = slow ? slow_counts.open.load() : idle_open();
  const std::uint64_t server_files = server.pid != 0 ? open_files(server.pid) : 0;
  const std::uint64_t ended_before = slow_counts.ended.load();

  // The player tries as a client would, once a second, for as long as the
  // attackers hold and a minute after.
  OpenPlan player_plan = plan_for(server, 1, 1, "player-");
  player_plan.sources = {player_address(0)};
  player_plan.retries = static_cast<int>(options.files_hold_seconds) + 60;
  player_plan.timeout = seconds_of(options.files_hold_seconds + 60.0);
  Instant answered;
  Opened player;
  const Clock::time_point sent = Clock::now();
  std::thread player_thread([&] {
    player = open_clients(runtime, player_plan);
    if (player.opened == 1) answered.mark(sent, Clock::now());
  });
  while (!answered.done() && Clock::now() - sent < seconds_of(options.files_hold_seconds)) sleep_seconds(0.1);
  // Two seconds more, for the attackers to see what the player's seat cost them.
  if (answered.done()) sleep_seconds(2.0);
  const Clock::time_point left = Clock::now();
  const std::size_t cut = slow ? static_cast<std::size_t>(slow_counts.ended.load() - ended_before) : held - idle_open();
  holding.store(false);
  close_clients(runtime, idle.clients);
  slow_done.wait_for(std::chrono::seconds(30));
  player_thread.join();
  const LogSize log_after = log_size(server.log_path, "accept failed");

  Row& row = table.row(fmt::format("{}, {} x {} addresses: {}", slow ? "slow requests, reconnecting" : "idle upgraded",
                                   spread.per_address, spread.addresses, server.name));
  row.add("attackers connected", static_cast<double>(held));
  row.add("server files", static_cast<double>(server_files));
  row.add("open s", open_seconds, 1);
  if (answered.done()) {
    row.add("hello answered ms", answered.seconds.load() * 1000.0, 1);
  } else {
    row.add("hello unanswered", 1.0);
  }
  row.add("attacker connections ended while holding", static_cast<double>(cut));
  row.add("attackers left at s", seconds_between(sent, left), 1);
  row.add("\"accept failed\" lines", static_cast<double>(log_after.matching - log_before.matching));
  row.add("load", load, 1);
  finish(runtime, {&player.clients});
}

// The chat cases of `spreads` at `pace`, each on a fresh server of every
// game kind.
Table chat_table(const Options& options, Servers& servers, std::string title,
                 const std::vector<Options::Spread>& spreads, ChatPace pace, std::string targets) {
  Table table = start_table(
      std::move(title),
      fmt::format("connections from 127.0.0.2 up say hello and then send chat lines of 64 characters {} for {} "
                  "s, never reading, with a 64 KiB receive buffer; a player from 127.0.1.1 asks for `server_status` "
                  "every {:g} s (its "
                  "waits from when each was due), one from 127.0.1.2 reads at 2 MiB/s with a 64 KiB receive buffer; "
                  "\"idle\" is the resident size before the chatters open, the peak is from their first connect; "
                  "\"open\" is the resident size once they are open and before they chat (what the connections hold "
                  "of their own), the chat peak is from the first line; per-address limits at the server's "
                  "defaults; {}",
                  pace.text(), pace.seconds, 1.0 / pace.status_hz, server_setting(options)));
  table.row_header = "connections: server";
  for (const Options::Spread& spread : spreads) {
    for (const ServerKind kind : servers.game_kinds()) {
      servers.with(kind, [&](const LiveServer& server) { chat_case(table, options, server, spread, pace); }, true,
                   true);
    }
  }
  table.notes.push_back(std::move(targets));
  return table;
}

}  // namespace

Table run_many_chat(const Options& options, Servers& servers) {
  return chat_table(options, servers, "chat from many connections that never read", options.chat_spreads,
                    {options.chat_line_hz, 5.0, options.chat_seconds},
                    "Targets: 300 from one address at most 512 MiB over idle, `server_status` never over 1 s, the "
                    "2 MiB/s reader not cut; 250 x 8 addresses at most 1.5 GiB over idle, the reader not cut");
}

Table run_many_queues(const Options& options, Servers& servers) {
  return chat_table(
      options, servers, "chat to many connections that never read: the outgoing total", options.queue_spreads,
      {0.0, 10.0, options.queue_seconds, options.queue_lines},
      "Targets: the chat peak over open at most the outgoing budget (1 GiB by default) and 128 MiB, `server_status` "
      "never over 2 s. Each chatter needs a file in the generator and one in the server: raise the soft limit "
      "(`ulimit -n`) in the shell that runs it");
}

Table run_many_holders(const Options& options, Servers& servers) {
  Table table = start_table(
      "messages held a byte at a time",
      fmt::format("holders from 127.0.0.2 up each send the head of a {}-byte text frame that is not the last of its "
                  "message, {} byte(s) of it, and then {} more every {} s{}; 2 s later players from 127.0.1.1 and "
                  "127.0.1.2 send an `entity_state_update` of 1 MiB and of 5 MiB; the holders leave once both are "
                  "answered or after {} s; \"answered s\" is from the send; one player per server processor from "
                  "127.0.1.3 up asks for a chunk at {} Hz; per-address limits at the server's defaults; {}",
                  options.frame_bytes, options.holder_bytes, options.trickle_bytes, options.trickle_seconds,
                  options.holder_reconnect ? ", opening again and beginning again whenever the server ends one" : "",
                  options.holder_seconds, options.probe_hz, server_setting(options)));
  table.row_header = "holders: server";
  for (const Options::Spread& spread : options.holder_spreads) {
    for (const ServerKind kind : servers.game_kinds()) {
      servers.with(kind, [&](const LiveServer& server) { holder_case(table, options, server, spread); }, true, true);
    }
  }
  table.notes.push_back(
      "Targets: both messages answered within 15 s while the holders hold; from 64 and 250 addresses, reconnecting, "
      "the 1 MiB message within 5 s");
  return table;
}

Table run_many_uploads(const Options& options, Servers& servers) {
  constexpr std::size_t uploads = 8;
  constexpr std::size_t upload_bytes = 2 * mib_bytes;
  constexpr std::size_t piece_bytes = 10 * kib;  // every 0.1 s: 100 KiB/s
  constexpr std::size_t other_bytes = 200 * kib;
  Table table = start_table(
      "slow fragmented uploads",
      fmt::format("{} connections, one each from 127.0.0.2 up, each send a `request_action` of {} in frames of {} "
                  "KiB every 0.1 s, the last frame final; 3 s in, a player from 127.0.1.1 sends a `request_action` "
                  "of {} KiB and a `server_status` right behind it (\"s\" from the send); one player per server "
                  "processor from 127.0.1.2 up asks for a chunk at {} Hz; per-address limits at the server's "
                  "defaults; {}",
                  uploads, mib_text(upload_bytes), piece_bytes / kib, other_bytes / kib, options.probe_hz,
                  server_setting(options)));
  const std::string upload = large_action_frame(1'000'000, LargeValue::empty_arrays, upload_bytes);
  const auto other_text = std::make_shared<const std::string>(
      large_action_frame(5, LargeValue::empty_arrays, other_bytes));
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          LoadRuntime runtime(options.threads);
          std::array<Instant, uploads> upload_answers;
          Clock::time_point from{};
          OpenPlan plan = hostile_plan(server, uploads, uploads, "upload-");
          plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point at) {
            if (frame.kind == FrameKind::response && frame.request_id == 1'000'000)
              upload_answers[client.index()].mark(from, at);
          };
          Opened uploaders = open_clients(runtime, plan);
          Instant other_answer;
          Instant status_answer;
          Clock::time_point other_sent{};
          OpenPlan other_plan = plan_for(server, 1, 1, "other-");
          other_plan.sources = {player_address(0)};
          other_plan.handler = [&](Client&, const ServerFrame& frame, Clock::time_point at) {
            if (frame.kind == FrameKind::response && frame.request_id == 5) other_answer.mark(other_sent, at);
            if (frame.kind == FrameKind::server_status && frame.request_id == 6) status_answer.mark(other_sent, at);
          };
          Opened other = open_clients(runtime, other_plan);
          Probe probe(runtime, server, options, probe_addresses(options, 1));
          sleep_seconds(options.warmup);
          const double load = load_average_one_minute();
          from = Clock::now();
          runtime.on_every_thread([](std::size_t) {});
          for (const auto& uploader : uploaders.clients) {
            if (!uploader) continue;
            asio::co_spawn(
                uploader->executor(),
                [uploader, &upload, piece = piece_bytes]() -> asio::awaitable<void> {
                  asio::steady_timer timer(uploader->executor());
                  Clock::time_point due = Clock::now();
                  for (std::size_t at = 0; at < upload.size() && uploader->is_open(); at += piece) {
                    const std::size_t length = std::min(piece, upload.size() - at);
                    const bool last = at + length == upload.size();
                    uploader->send_raw(client_frame_head(last, at == 0 ? 0x01 : 0x00, length) +
                                       upload.substr(at, length));
                    due += std::chrono::milliseconds(100);
                    timer.expires_at(due);
                    co_await timer.async_wait(nothrow);
                  }
                },
                asio::detached);
          }
          sleep_seconds(3.0);
          if (const auto& client = other.clients[0]) {
            asio::post(client->executor(), [&, client] {
              other_sent = Clock::now();
              client->send(other_text);
              client->send(server_status_frame(6));
            });
          }
          const double upload_seconds =
              static_cast<double>(upload.size()) / static_cast<double>(piece_bytes) * 0.1;
          const auto done = [&] {
            if (!other_answer.done() || !status_answer.done()) return false;
            return std::all_of(upload_answers.begin(), upload_answers.end(),
                               [](const Instant& answer) { return answer.done(); });
          };
          while (!done() && Clock::now() - from < seconds_of(upload_seconds + 60.0)) sleep_seconds(0.2);
          const Clock::time_point to = Clock::now();
          probe.stop();

          Row& row = table.row(server.name);
          if (other_answer.done()) {
            row.add("200 KiB answered s", other_answer.seconds.load(), 2);
          } else {
            row.add("200 KiB unanswered", 1.0);
          }
          if (status_answer.done()) row.add("status behind it s", status_answer.seconds.load(), 2);
          std::size_t answered = 0;
          double last = 0.0;
          for (const Instant& answer : upload_answers) {
            if (!answer.done()) continue;
            ++answered;
            last = std::max(last, answer.seconds.load());
          }
          row.add("uploads opened", static_cast<double>(uploaders.opened));
          row.add("uploads answered", static_cast<double>(answered));
          row.add("last upload answered s", last, 1);
          probe.add_waits(row, from, to);
          row.add("load", load, 1);
          finish(runtime, {&uploaders.clients, &other.clients, &probe.opened.clients});
        },
        true, true);
  }
  table.notes.push_back("Target: the 200 KiB message answered in under 1 s");
  return table;
}

Table run_many_budget(const Options& options, Servers& servers) {
  Table table = start_table(
      "many large messages at once from several addresses",
      fmt::format("{} connections over 8 addresses (127.0.0.2 to .9) each send one `request_action` of {} at the "
                  "same moment, in frames of at most {} bytes, and await the answer; one player per server "
                  "processor from 127.0.1.1 up asks for a chunk at {} Hz; resident size sampled every 20 ms, "
                  "\"after\" {} s after the server has gone quiet; per-address limits at the server's defaults; {}",
                  options.budget_spread_senders, mib_text(options.budget_bytes), options.frame_bytes, options.probe_hz,
                  options.settle_seconds, server_setting(options)));
  table.row_header = "senders: server";
  const Sources sources{attacker_addresses(8), {}, probe_addresses(options, 0)};
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          run_budget_case(table, options, server, options.budget_spread_senders, sources, "over 8 addresses");
        },
        true, true);
  }
  table.notes.push_back(
      "Target: every message answered and the peak under the incoming budget (1 GiB by default) plus 512 MiB");
  return table;
}

namespace {

// Fresh pairs of connections from one address, each sending one large echo
// and leaving once it is answered (or after 20 s), one pair after another.
void pairs_case(Table& table, const Options& options, const LiveServer& server) {
  const std::array<std::size_t, 2> reader_kib{10 * 1024, 2 * 1024};
  const auto text = std::make_shared<const std::string>(
      large_entity_state_frame(1'000'000, LargeValue::empty_arrays, 40 * mib_bytes));
  LoadRuntime runtime(options.threads);
  std::vector<std::shared_ptr<Client>> readers;
  for (std::size_t r = 0; r < reader_kib.size(); ++r) {
    Opened reader = open_player(runtime, server, r, "", static_cast<double>(reader_kib[r]) * 1024.0);
    readers.push_back(reader.clients[0]);
  }
  Probe probe(runtime, server, options, probe_addresses(options, reader_kib.size()));
  sleep_seconds(options.warmup);
  const double load = load_average_one_minute();
  const Clock::time_point from = Clock::now();
  std::size_t rounds = 0;
  std::size_t answered = 0;
  while (Clock::now() - from < seconds_of(options.pair_seconds)) {
    Opened pair = open_clients(runtime, hostile_plan(server, 2, 1, "pair-"));
    for (const auto& client : pair.clients) {
      if (client) client->set_frame_limit(options.frame_bytes);
    }
    std::vector<std::shared_ptr<Client>> open;
    for (const auto& client : pair.clients) {
      if (client) open.push_back(client);
    }
    for (const auto& answer : exchange_all(open, text, std::chrono::seconds(20))) answered += answer ? 1 : 0;
    close_clients(runtime, pair.clients);
    ++rounds;
  }
  const Clock::time_point to = Clock::now();
  probe.stop();

  Row& row = table.row(fmt::format("fresh pairs of 40 MiB echoes from one address: {}", server.name));
  row.add("rounds", static_cast<double>(rounds));
  row.add("echoes answered", static_cast<double>(answered));
  const std::vector<ClientState> states = client_states(runtime, readers);
  for (std::size_t r = 0; r < readers.size(); ++r) {
    row.add(fmt::format("{:g} MiB/s reader cut at s", static_cast<double>(reader_kib[r]) / 1024.0),
            states[r].open ? 0.0 : std::max(0.0, seconds_between(from, states[r].closed_at)), 1);
  }
  probe.add_waits(row, from, to);
  row.add("peak MiB", mib(probe.watch->peak_since(from)), 0);
  row.add("load", load, 1);
  finish(runtime, {&readers, &probe.opened.clients});
}

}  // namespace

Table run_many_floods(const Options& options, Servers& servers) {
  Table table = start_table(
      "echo floods from many connections of one address",
      fmt::format("16 connections from 127.0.0.2 flood 256 KiB `entity_state_update` echoes for {} s, each keeping "
                  "four unanswered, against a reader from 127.0.1.1 at 2 MiB/s; then fresh pairs of connections from "
                  "127.0.0.2 each send one 40 MiB echo (frames of {} bytes) and leave once it is answered, pair after "
                  "pair for {} s, against readers from 127.0.1.1 and .2 at 10 and 2 MiB/s; readers have a 64 KiB "
                  "receive buffer; \"cut at s\" 0 when not cut; one player per server processor from 127.0.1.3 up "
                  "asks for a chunk at {} Hz; per-address limits at the server's defaults; {}",
                  options.flood_seconds, options.frame_bytes, options.pair_seconds, options.probe_hz,
                  server_setting(options)));
  table.row_header = "flood: server";
  const FloodCase flood{"16 connections of one address, 256 KiB echoes back to back", FloodCase::Kind::echo, 16, 4,
                        256 * kib};
  const Sources sources{attacker_addresses(1), {player_address(0)}, probe_addresses(options, 2)};
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          run_flood_case(table, options, server, flood, {2048}, options.flood_seconds, sources);
        },
        true, true);
  }
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(kind, [&](const LiveServer& server) { pairs_case(table, options, server); }, true, true);
  }
  table.notes.push_back("Target: the 2 MiB/s reader not cut in either flood");
  return table;
}

Table run_many_state(const Options& options, Servers& servers) {
  constexpr double before_seconds = 3.0;
  constexpr double after_seconds = 5.0;
  constexpr std::size_t state_bytes = 3 * mib_bytes / 2;
  Table table = start_table(
      "one large state and its sender's movement",
      fmt::format("a player from 127.0.0.2 sends a `movement_snapshot` every 0.1 s, each once the last is answered "
                  "(its wait counted from when it was due), for {} s, then one `entity_state_update` of 1.5 MiB, and "
                  "movement again for {} s; a player from 127.0.1.1 reads everything; per-address limits at the "
                  "server's defaults; {}",
                  before_seconds, after_seconds, server_setting(options)));
  const auto state = std::make_shared<const std::string>(
      large_entity_state_frame(1'000'000, LargeValue::empty_arrays, state_bytes));
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          LoadRuntime runtime(options.threads);
          Opened watcher = open_player(runtime, server, 0, "watcher-");
          Instant state_answer;
          Clock::time_point state_sent{};
          OpenPlan plan = hostile_plan(server, 1, 1, "mover-");
          plan.handler = [&](Client&, const ServerFrame& frame, Clock::time_point at) {
            if (frame.kind == FrameKind::response && frame.request_id == 1'000'000) state_answer.mark(state_sent, at);
          };
          Opened mover = open_clients(runtime, plan);
          sleep_seconds(1.0);
          const double load = load_average_one_minute();
          struct Wait {
            Clock::time_point due;
            double ms = 0.0;
          };
          std::vector<Wait> waits;
          std::size_t unanswered = 0;
          Countdown done(1);
          const auto client = mover.clients[0];
          if (client) {
            asio::co_spawn(
                client->executor(),
                [&, client]() -> asio::awaitable<void> {
                  const protocol::ChunkCoord chunk{6, 6};
                  const auto period = std::chrono::milliseconds(100);
                  asio::steady_timer timer(client->executor());
                  const Clock::time_point start = Clock::now();
                  Clock::time_point due = start;
                  bool state_gone = false;
                  std::uint32_t sequence = 0;
                  while (Clock::now() - start < seconds_of(before_seconds + after_seconds) && client->is_open()) {
                    if (!state_gone && Clock::now() - start >= seconds_of(before_seconds)) {
                      state_gone = true;
                      state_sent = Clock::now();
                      client->send(state);
                      due = state_sent;
                    }
                    timer.expires_at(due);
                    co_await timer.async_wait(nothrow);
                    const float sway = static_cast<float>(sequence % 8) * 0.1f;
                    const protocol::Vec3Dto position{tile_centre(chunk.x, 3) + sway, 0.0f, tile_centre(chunk.z, 3)};
                    const std::uint64_t id = client->next_request_id();
                    const auto at = co_await client->exchange(movement_frame(id, ++sequence, position, chunk), id,
                                                              std::chrono::seconds(10));
                    if (at) {
                      waits.push_back(Wait{due, ms_between(due, *at)});
                    } else {
                      ++unanswered;
                    }
                    due = std::max(due + period, Clock::now());
                  }
                },
                [&done](std::exception_ptr) { done.arrive(); });
            done.wait_for(seconds_of(before_seconds + after_seconds + 60.0));
          }
          runtime.on_every_thread([](std::size_t) {});
          Row& row = table.row(server.name);
          double before_max = 0.0;
          double after_max = 0.0;
          std::optional<double> first_after;
          for (const Wait& wait : waits) {
            if (wait.due < state_sent) {
              before_max = std::max(before_max, wait.ms);
              continue;
            }
            if (!first_after) first_after = wait.ms;
            after_max = std::max(after_max, wait.ms);
          }
          row.add("movement max ms before", before_max, 1);
          if (first_after) row.add("next movement after the state ms", *first_after, 1);
          row.add("movement max ms after", after_max, 1);
          if (unanswered > 0) row.add("movement unanswered", static_cast<double>(unanswered));
          if (state_answer.done()) row.add("state answered ms", state_answer.seconds.load() * 1000.0, 1);
          row.add("load", load, 1);
          finish(runtime, {&mover.clients, &watcher.clients});
        },
        true, true);
  }
  table.notes.push_back("Target: the movement after the state held under 100 ms");
  return table;
}

namespace {

// Loops that connect, upgrade, read the greeting and close as fast as they
// go, `loops` from each of `sources`, for the log flood's time, and the
// server's log lines counted over it. With `honest`, a player from
// 127.0.1.1 connects once the churn is under way and leaves before it ends:
// are its "accepted" and "disconnected" lines there?
void churn_case(Table& table, const Options& options, const LiveServer& server,
                const std::vector<std::string>& sources, std::size_t loops, bool honest, const std::string& name) {
  LoadRuntime runtime(options.threads);
  std::atomic<bool> churning{true};
  std::atomic<std::uint64_t> opened{0};
  std::atomic<std::uint64_t> refused{0};
  sleep_seconds(1.0);
  const double load = load_average_one_minute();
  const LogSize before = log_size(server.log_path);
  const Clock::time_point from = Clock::now();
  const std::size_t churners = sources.size() * loops;
  Countdown done(churners);
  for (std::size_t i = 0; i < churners; ++i) {
    const std::size_t thread = i % runtime.size();
    Endpoint endpoint = server.endpoint();
    endpoint.source = sources[i % sources.size()];
    asio::co_spawn(
        runtime.context(thread),
        [&, thread, i, endpoint]() -> asio::awaitable<void> {
          while (churning.load(std::memory_order_relaxed)) {
            auto client = std::make_shared<Client>(runtime.context(thread), thread, i);
            const bool ok = co_await client->open(endpoint, {}, std::chrono::seconds(5));
            (ok ? opened : refused).fetch_add(1);
            client->close();
          }
        },
        [&done](std::exception_ptr) { done.arrive(); });
  }
  bool honest_opened = false;
  if (honest) {
    sleep_seconds(options.log_flood_seconds / 4);
    Endpoint endpoint = server.endpoint();
    endpoint.source = player_address(0);
    auto player = std::make_shared<Client>(runtime.context(0), 0, churners);
    Countdown player_done(1);
    asio::co_spawn(
        runtime.context(0),
        [&]() -> asio::awaitable<void> { honest_opened = co_await player->open(endpoint, {}, std::chrono::seconds(10)); },
        [&player_done](std::exception_ptr) { player_done.arrive(); });
    player_done.wait_for(std::chrono::seconds(15));
    sleep_seconds(options.log_flood_seconds / 2);
    asio::post(runtime.context(0), [player] { player->close(); });
    sleep_seconds(options.log_flood_seconds / 4);
  } else {
    sleep_seconds(options.log_flood_seconds);
  }
  churning.store(false);
  done.wait_for(std::chrono::seconds(30));
  const double seconds = seconds_between(from, Clock::now());
  sleep_seconds(1.5);
  const LogSize after = log_size(server.log_path);
  Row& row = table.row(name);
  row.add("opened/s", static_cast<double>(opened.load()) / seconds, 0);
  row.add("refused/s", static_cast<double>(refused.load()) / seconds, 0);
  row.add("log lines/s", static_cast<double>(after.lines - before.lines) / seconds, 1);
  row.add("log KiB/s", static_cast<double>(after.bytes - before.bytes) / 1024.0 / seconds, 1);
  if (honest) {
    const std::string peer = "peer_addr=" + player_address(0) + ":";
    std::uint64_t lines = 0;
    for (const std::string_view line : {"websocket connection accepted", "websocket connection disconnected"}) {
      lines += log_size(server.log_path, line, peer).matching > 0 ? 1 : 0;
    }
    row.add("honest opened", honest_opened ? 1.0 : 0.0);
    row.add("honest lines of 2", static_cast<double>(lines));
  }
  row.add("load", load, 1);
  runtime.stop();
}

}  // namespace

Table run_many_log(const Options& options, Servers& servers) {
  constexpr std::size_t churners = 32;
  constexpr std::size_t in_flight = 16;
  constexpr std::size_t churn_addresses = 250;
  constexpr std::size_t loops_per_address = 2;
  Table table = start_table(
      "the log under many connections",
      fmt::format("{} connections over {} addresses (127.0.0.2 up) send frames that are no client message for {} s, "
                  "each keeping {} unanswered; then {} loops from 127.0.0.2 connect, upgrade, read the greeting and "
                  "reset, as fast as they go, for as long; then {} loops from each of {} addresses (127.0.2.1 up) "
                  "as long again, and a player from 127.0.1.1 connected from a quarter of that time to three "
                  "quarters; the server's log lines counted over each; per-address limits at the server's "
                  "defaults; {}",
                  options.invalid_connections, options.invalid_addresses, options.log_flood_seconds, in_flight,
                  churners, loops_per_address, churn_addresses, server_setting(options)));
  table.row_header = "load: server";
  const auto invalid = std::make_shared<const std::string>("{\"type\":\"no_such_message\",\"payload\":{}}");
  constexpr std::string_view warning = "invalid client message";
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          LoadRuntime runtime(options.threads);
          std::atomic<bool> flooding{true};
          std::atomic<std::uint64_t> answered{0};
          OpenPlan plan =
              hostile_plan(server, options.invalid_connections, options.invalid_addresses, "");
          plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point) {
            if (frame.kind != FrameKind::response) return;
            answered.fetch_add(1);
            if (flooding.load()) client.send(invalid);
          };
          Opened flooders = open_clients(runtime, plan);
          sleep_seconds(options.warmup);
          const double load = load_average_one_minute();
          const LogSize before = log_size(server.log_path, warning);
          const Clock::time_point from = Clock::now();
          runtime.on_every_thread([&](std::size_t thread) {
            for (const auto& client : flooders.clients) {
              if (!client || client->thread_index() != thread) continue;
              for (std::size_t i = 0; i < in_flight; ++i) client->send(invalid);
            }
          });
          sleep_seconds(options.log_flood_seconds);
          flooding.store(false);
          const double seconds = seconds_between(from, Clock::now());
          // What the server writes of the flood's last second goes out within it.
          sleep_seconds(1.5);
          const LogSize after = log_size(server.log_path, warning);
          Row& row = table.row(fmt::format("invalid frames, {} over {} addresses: {}", options.invalid_connections,
                                           options.invalid_addresses, server.name));
          row.add("connections", static_cast<double>(flooders.opened));
          row.add("frames answered/s", static_cast<double>(answered.load()) / seconds, 0);
          row.add("\"invalid client message\" lines/s", static_cast<double>(after.matching - before.matching) / seconds,
                  1);
          row.add("log lines/s", static_cast<double>(after.lines - before.lines) / seconds, 1);
          row.add("log KiB/s", static_cast<double>(after.bytes - before.bytes) / 1024.0 / seconds, 1);
          row.add("load", load, 1);
          finish(runtime, {&flooders.clients});
        },
        true, true);
  }
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          churn_case(table, options, server, attacker_addresses(1), churners, false,
                     fmt::format("connection churn from one address: {}", server.name));
        },
        true, true);
  }
  // From many addresses, with an honest player among them.
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          churn_case(table, options, server, loopback_addresses(2, 1, churn_addresses), loops_per_address, true,
                     fmt::format("connection churn from {} addresses, an honest player among it: {}",
                                 churn_addresses, server.name));
        },
        true, true);
  }
  table.notes.push_back(
      "Targets: at most 100 \"invalid client message\" lines a second in all; the churn at most 200 log lines a second "
      "from one address, at most 400 from 250; the honest player's accepted and disconnected lines both written");
  return table;
}

Table run_many_files(const Options& options, Servers& servers) {
  const Options::Spread spread = options.files_spread;
  Table table = start_table(
      "files full from many addresses",
      fmt::format("game servers limited to {} open files (soft and hard, as `ulimit -n` sets them); {} connections "
                  "from each of {} addresses (127.0.0.2 up) either upgrade and stay idle, or each send the start of "
                  "an upgrade request and a header line every 10 s and open again 0.1 s after the server ends "
                  "them; then a player from 127.0.1.1 connects and says hello, trying once a second, while they "
                  "hold for up to {} s (2 s past the answer); \"server files\" are the server's open descriptors "
                  "as the player starts; the attacker connections ended count those refused as they reconnect; "
                  "per-address limits at the server's defaults; {}",
                  options.files_limit, spread.per_address, spread.addresses, options.files_hold_seconds,
                  server_setting(options)));
  table.row_header = "load: server";
  for (const bool slow : {false, true}) {
    for (const ServerKind kind : servers.game_kinds()) {
      servers.with(
          kind, [&](const LiveServer& server) { files_case(table, options, server, slow); }, true, true,
          options.files_limit);
    }
  }
  table.notes.push_back("Target: the player's hello answered within 5 s");
  return table;
}

}  // namespace orvel::load
