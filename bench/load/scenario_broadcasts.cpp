// Scenarios of broadcasts: chat lines fanned out to every connection as fast
// as they are delivered (against the bare broadcast), and a steady chat
// among which one connection stops reading.
#include <fmt/core.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <functional>

#include "load/scenario.hpp"

namespace orvel::load {

namespace {

// Chat lines read "f <line number> <sending instant in ns>", then padding.
std::string chat_line(std::uint64_t line, std::int64_t sent_ns, std::size_t length) {
  // A line that already reaches `length` is left as it is and never cut. Otherwise a space
  // follows, then letters chosen by position ('a' + index % 26). Example: "f 7 100" with length 10
  // gets ' ' at index 7, 'i' at 8 and 'j' at 9, giving "f 7 100 ij". A length of 0 adds no
  // padding.
  std::string text = fmt::format("f {} {}", line, sent_ns);
  if (text.size() < length) {
    text.push_back(' ');
    while (text.size() < length) text.push_back(static_cast<char>('a' + text.size() % 26));
  }
  return text;
}

struct ChatLine {
  std::uint64_t line = 0;
  std::int64_t sent_ns = 0;
};

std::optional<ChatLine> read_chat_line(std::string_view text) {
  if (!text.starts_with("f ")) return std::nullopt;
  ChatLine parsed;
  const char* p = text.data() + 2;
  const char* end = text.data() + text.size();
  auto [after_line, ec] = std::from_chars(p, end, parsed.line);
  // A number that runs to the end of the text, or is followed by something other than a space,
  // rejects the line before the instant is read.
  if (ec != std::errc{} || after_line == end || *after_line != ' ') return std::nullopt;
  auto [after_time, ec2] = std::from_chars(after_line + 1, end, parsed.sent_ns);
  if (ec2 != std::errc{}) return std::nullopt;
  return parsed;
}

// One slot per runtime thread, indexed by the receiving client's thread_index, so each handler
// thread adds to its own histogram and count. They are only merged by total_of after the senders
// have stopped.
struct DeliverySlot {
  Histogram latency;
  std::uint64_t deliveries = 0;

  void record(Clock::time_point at, std::int64_t sent_ns) {
    // The latency is the arrival's raw tick count less the instant stamped in the line. Both must
    // come from the same clock and unit, which now_ns and the nanosecond cast in
    // start_paced_senders supply, for the figure to be nanoseconds.
    latency.record(at.time_since_epoch().count() - sent_ns);
    ++deliveries;
  }
  void add(const DeliverySlot& other) {
    latency.merge(other.latency);
    deliveries += other.deliveries;
  }
};

// Merges the per-thread slots into one histogram and delivery count.
DeliverySlot total_of(const std::vector<DeliverySlot>& slots) {
  DeliverySlot total;
  for (const DeliverySlot& slot : slots) total.add(slot);
  return total;
}

// Senders that share `lines_per_second`, each on its own fixed period
// whatever the server does with their lines. A line's instant is the one it
// was meant to leave at when `planned_instants`, so that a late sender does
// not hide a slow server; otherwise the instant it left. `sent` is called
// with every line sent.
void start_paced_senders(ClientLoops& loops, const std::vector<std::shared_ptr<Client>>& senders,
                         double lines_per_second, std::size_t length, bool planned_instants,
                         std::atomic<std::uint64_t>& next_line, std::function<void()> sent) {
  // Each sender's period is the number of senders over the shared rate. Example: 10 senders at
  // 1,000 lines/s each send every 10 ms, so together they send 1,000 lines a second.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(senders.size()) / lines_per_second));
  const auto count = static_cast<long>(senders.size());
  for (std::size_t s = 0; s < senders.size(); ++s) {
    const auto sender = senders[s];
    // Staggers the senders evenly inside one period. With 10 senders and a 10 ms period, sender 3
    // starts 3 ms after sender 0, so lines leave about 1 ms apart rather than in bursts of ten.
    const Clock::duration offset = period * static_cast<long>(s) / count;
    loops.spawn(sender->executor(), [&loops, &next_line, sender, offset, period, length, planned_instants,
                                     sent]() -> asio::awaitable<void> {
      asio::steady_timer timer(sender->executor());
      // The schedule advances by whole periods from this start, never from when a send finished. A
      // sender that fell behind finds its next instant already past, and the timer completes at
      // once, so it catches up rather than drifting.
      Clock::time_point next = Clock::now() + offset;
      while (loops.running() && sender->is_open()) {
        timer.expires_at(next);
        // as_tuple turns a cancelled or failed wait into a value instead of an exception, and the
        // loop condition then decides whether to go on.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        const std::uint64_t id = sender->next_request_id();
        const std::int64_t instant =
            planned_instants ? std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count()
                             : now_ns();
        // next_line is shared by all senders, so every line number is unique across them.
        sender->send(chat_frame(id, chat_line(next_line.fetch_add(1), instant, length)));
        if (sent) sent();
        next += period;
      }
    });
  }
}

// The first `count` clients that opened.
std::vector<std::shared_ptr<Client>> first_open(const std::vector<std::shared_ptr<Client>>& clients,
                                                std::size_t count) {
  // Null entries are skipped. If fewer than `count` clients are non-null, fewer are returned.
  std::vector<std::shared_ptr<Client>> chosen;
  for (const auto& client : clients) {
    if (client && chosen.size() < count) chosen.push_back(client);
  }
  return chosen;
}

// Lines in flight are tracked in a ring far larger than the window.
constexpr std::size_t ring_size = 1 << 16;

// Shared by every handler thread and home coroutine, hence the atomics. delivered[i] counts
// receipts of the line whose number is i modulo ring_size. sender[i] holds the index of the home
// client waiting on that line. receivers is the number of clients opened. Heap-allocated because
// the two rings hold 65,536 atomics each.
struct Fanout {
  std::vector<std::atomic<std::uint32_t>> delivered = std::vector<std::atomic<std::uint32_t>>(ring_size);
  std::vector<std::atomic<std::uint32_t>> sender = std::vector<std::atomic<std::uint32_t>>(ring_size);
  // Line numbers start at 1 and only grow. A ring slot is reused once 65,536 later lines have been
  // taken.
  std::atomic<std::uint64_t> next_line{1};
  std::uint32_t receivers = 0;
  std::vector<std::shared_ptr<Client>> clients;
};

}  // namespace

namespace {

// Closed loop: `in_flight` lines, each followed by the next once it has
// reached every connection, so the rate is what the server delivers; the
// connections say the lines in turn.
void fan_out_closed(const Options& options, const LiveServer& server, std::size_t connections, Row& row,
                    BareFigures& bare) {
  LoadRuntime runtime(options.threads);
  auto fanout = std::make_unique<Fanout>();
  std::vector<DeliverySlot> slots(runtime.size());
  Window window;
  OpenPlan plan = plan_for(server, connections, options.open_concurrency, "fan-", true);
  // Every chat line bumps its ring counter, whether or not the window is recording. The receipt
  // that brings the count to `receivers` wakes the line's home. Example: with 500 receivers, the
  // 500th receipt sees fetch_add return 499, and 499 + 1 == 500. Since receivers counts every
  // opened client, the speaker's own copy is needed too.
  plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point at) {
    if (frame.kind != FrameKind::chat_message) return;
    const auto line = read_chat_line(frame.text);
    if (!line) return;
    if (window.recording()) slots[client.thread_index()].record(at, line->sent_ns);
    const std::size_t ring = line->line % ring_size;
    if (fanout->delivered[ring].fetch_add(1) + 1 == fanout->receivers) {
      const auto& sender = fanout->clients[fanout->sender[ring].load()];
      // The handler runs on the receiving client's thread, so the home's signal is fired on the
      // home's own executor by a post.
      asio::post(sender->executor(), [sender] { sender->signal().fire(); });
    }
  };
  Opened opened = open_clients(runtime, plan);
  fanout->clients = opened.clients;
  // Set only after opening completes. Lines are sent only by the homes spawned below, so the
  // counter target is in place before any line can arrive.
  fanout->receivers = static_cast<std::uint32_t>(opened.opened);

  ClientLoops senders;
  std::atomic<std::uint64_t> stalled{0};
  // Clamped to at least 1 and at most the connection count. Example: 8 in flight over 4
  // connections gives 4 homes.
  const std::size_t in_flight = std::max<std::size_t>(1, std::min(options.fanout_in_flight, connections));
  // Each line in flight has a home client that waits for it to reach
  // everyone; the lines themselves are said by every connection in turn, so
  // that no connection chats faster than the server lets one connection
  // broadcast.
  const std::vector<std::shared_ptr<Client>> speakers = first_open(opened.clients, opened.clients.size());
  const std::vector<std::shared_ptr<Client>> homes = first_open(opened.clients, in_flight);
  for (std::size_t slot = 0; slot < homes.size(); ++slot) {
    const auto home = homes[slot];
    senders.spawn(home->executor(), [&, home, slot]() -> asio::awaitable<void> {
      for (std::size_t turn = 0; senders.running() && home->is_open(); ++turn) {
        // The ring counter is reset and the home recorded before the send is posted, so no copy of
        // the line can be counted against a stale value or wake the wrong home.
        const std::uint64_t line = fanout->next_line.fetch_add(1);
        const std::size_t ring = line % ring_size;
        fanout->delivered[ring].store(0);
        fanout->sender[ring].store(static_cast<std::uint32_t>(home->index()));
        // Homes take speakers in strides of the home count, so homes at the same turn use
        // different speakers. Example: with 3 homes and 10 speakers, home 0 uses speakers 0, 3, 6,
        // 9, 2…, and home 1 uses 1, 4, 7, 0, 3….
        const auto& speaker = speakers[(slot + turn * homes.size()) % speakers.size()];
        asio::post(speaker->executor(), [speaker, line] {
          // Unpadded lines, stamped on the speaker's thread just before sending, so the latency
          // covers the server's broadcast and the delivery.
          speaker->send(chat_frame(speaker->next_request_id(), chat_line(line, now_ns(), 0)));
        });
        // A line that has not reached everyone within 10 s is counted as stalled. The home then
        // moves on to its next line regardless, so one lost copy cannot stop the loop.
        if (!co_await home->signal().wait(Clock::now() + std::chrono::seconds(10))) stalled.fetch_add(1);
      }
    });
  }
  window.run(options.warmup, options.seconds, server);
  // Senders are stopped before the slots are summed, so no handler is still recording into them.
  senders.stop(runtime, std::chrono::seconds(30));

  const DeliverySlot total = total_of(slots);
  const double rate = static_cast<double>(total.deliveries) / window.seconds();
  row.add("connections", static_cast<double>(opened.opened));
  row.add("deliveries/s", rate);
  // Each line reaches every connection, so lines per second is deliveries over connections.
  // Example: 200,000 deliveries/s to 1,000 connections is 200 lines/s.
  row.add("lines/s", opened.opened == 0 ? 0.0 : rate / static_cast<double>(opened.opened));
  add_latency(row, total.latency);
  add_ratio(row, server, rate, window, bare);
  if (stalled.load() > 0) row.add("lines not delivered to all", static_cast<double>(stalled.load()));
  window.add_cpu_figures(row, rate);
  fanout->clients.clear();
  add_checks(row, close_clients(runtime, opened.clients));
  runtime.stop();
}

// Open loop: ten senders share a fixed rate of lines, each on its own
// period, whatever the server does with them; the latency of every
// delivery is taken at that rate. Returns the p99 in milliseconds.
double fan_out_open(const Options& options, const LiveServer& server, std::size_t connections, Row& row,
                    BareFigures& bare) {
  LoadRuntime runtime(options.threads);
  std::vector<DeliverySlot> slots(runtime.size());
  Window window;
  OpenPlan plan = plan_for(server, connections, options.open_concurrency, "fan-", true);
  // Only lines arriving while the window records are counted. There is no ring here, since senders
  // never wait for deliveries.
  plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point at) {
    if (frame.kind != FrameKind::chat_message || !window.recording()) return;
    const auto line = read_chat_line(frame.text);
    if (line) slots[client.thread_index()].record(at, line->sent_ns);
  };
  Opened opened = open_clients(runtime, plan);

  // Each line goes to every connection, so dividing the target delivery rate by the connection
  // count gives the line rate. Example: 1,000,000 deliveries/s over 10,000 connections is 100
  // lines/s, so each of the ten senders sends every 100 ms. The max keeps the divisor at least 1.
  const double lines_per_second = options.fanout_rate / static_cast<double>(std::max<std::size_t>(1, opened.opened));
  std::atomic<std::uint64_t> next_line{1};
  std::atomic<std::uint64_t> sent_in_window{0};
  ClientLoops senders;
  // Unpadded lines, stamped with their planned instants. The callback counts only the lines sent
  // while the window records.
  start_paced_senders(senders, first_open(opened.clients, 10), lines_per_second, 0, true, next_line, [&] {
    if (window.recording()) sent_in_window.fetch_add(1);
  });
  window.run(options.warmup, options.seconds, server);
  senders.stop(runtime, std::chrono::seconds(30));

  const DeliverySlot total = total_of(slots);
  const double rate = static_cast<double>(total.deliveries) / window.seconds();
  // Each line sent in the window should reach every opened connection. Lines sent just before the
  // window ends and delivered after it are not recorded, so the ratio can fall a little short of 1
  // even when nothing is lost.
  const double expected = static_cast<double>(sent_in_window.load()) * static_cast<double>(opened.opened);
  row.add("connections", static_cast<double>(opened.opened));
  row.add("lines/s", static_cast<double>(sent_in_window.load()) / window.seconds());
  row.add("deliveries/s", rate);
  row.add("delivered of sent", expected > 0 ? static_cast<double>(total.deliveries) / expected : 0.0, 3);
  add_latency(row, total.latency);
  add_ratio(row, server, rate, window, bare);
  window.add_cpu_figures(row, rate);
  add_checks(row, close_clients(runtime, opened.clients));
  runtime.stop();
  // The p99 in milliseconds, which run_fanout uses to compare the game server with the bare one.
  return milliseconds(total.latency.percentile(0.99));
}

}  // namespace

Table run_fanout(const Options& options, Servers& servers) {
  std::string counts;
  for (const std::size_t connections : options.fanout_connections) {
    // Joins the counts with " and ", e.g. "1,000 and 10,000".
    counts += (counts.empty() ? "" : " and ") + count_text(connections);
  }
  Table table = start_table(
      "fan-out",
      fmt::format("chat lines to {} connections; closed loop: {} lines in flight (a line is sent when one has reached "
                  "every connection); open loop: lines sent at a fixed rate of {} deliveries/s, the same for both "
                  "servers",
                  counts, options.fanout_in_flight, count_text(static_cast<std::size_t>(options.fanout_rate))));
  table.row_header = "connections, loop: server";
  for (const std::size_t connections : options.fanout_connections) {
    const std::string closed = count_text(connections) + ", closed loop: ";
    // One BareFigures per connection count, shared by every server kind at that count, so each
    // ratio is taken against the bare run at the same count.
    BareFigures closed_bare;
    for (const ServerKind kind : servers.compared_kinds()) {
      servers.with(kind, [&](const LiveServer& server) {
        fan_out_closed(options, server, connections, table.row(closed + server.name), closed_bare);
      });
    }
    table.goals.push_back(Goal{closed + "orvel-server", "of bare per CPU-s", true, 0.9,
                               fmt::format("fan-out to {} connections at least 0.9 of the gathering bare broadcast per "
                                           "server processor second",
                                           count_text(connections))});

    const std::string open = count_text(connections) + ", open loop: ";
    BareFigures open_bare;
    double bare_p99 = 0.0;
    // Bare runs first, so bare_p99 is set when the game server runs. If the bare run recorded
    // nothing, its p99 stays 0 and the ratio is left out.
    for (const ServerKind kind : {ServerKind::bare, ServerKind::game}) {
      servers.with(kind, [&](const LiveServer& server) {
        Row& row = table.row(open + server.name);
        const double p99 = fan_out_open(options, server, connections, row, open_bare);
        if (!server.is_game()) {
          bare_p99 = p99;
        } else if (bare_p99 > 0) {
          row.add("p99 of bare", p99 / bare_p99, 2);
        }
      });
    }
    table.goals.push_back(Goal{open + "orvel-server", "p99 of bare", false, 1.1,
                               fmt::format("open-loop fan-out p99 to {} connections within a tenth of the bare "
                                           "broadcast's at the same rate",
                                           count_text(connections))});
  }
  return table;
}

Table run_slow_reader(const Options& options, Servers& servers) {
  Table table = start_table(
      "slow reader",
      fmt::format(
          "{} connections receiving {} chat lines/s of 240 characters; then one more connection that reads nothing "
          "(4 KiB receive buffer) for {} s",
          options.connections, options.slow_rate, options.slow_seconds));
  servers.with(ServerKind::game, [&](const LiveServer& server) {
    LoadRuntime runtime(options.threads);
    // Phase 0: before the slow reader, 1: with it.
    std::vector<std::array<DeliverySlot, 2>> slots(runtime.size());
    std::atomic<int> phase{0};
    Window before;
    Window with_slow;
    OpenPlan plan = plan_for(server, options.connections, options.open_concurrency, "reader-");
    plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point at) {
      if (frame.kind != FrameKind::chat_message) return;
      const auto line = read_chat_line(frame.text);
      if (!line) return;
      // Relaxed is enough here: a line arriving across the switch only lands in one phase or the
      // other, and it is recorded only while that phase's window records.
      const int current = phase.load(std::memory_order_relaxed);
      if (!(current == 0 ? before.recording() : with_slow.recording())) return;
      slots[client.thread_index()][static_cast<std::size_t>(current)].record(at, line->sent_ns);
    };
    Opened opened = open_clients(runtime, plan);

    // Ten senders share the rate.
    std::atomic<std::uint64_t> next_line{1};
    ClientLoops senders;
    // Lines stamped with their actual send instants, padded to 240 characters, with no callback.
    start_paced_senders(senders, first_open(opened.clients, 10), options.slow_rate, 240, false, next_line, {});

    // The sampler thread waits for the window to start recording, then reads the resident size
    // every 250 ms until it stops and keeps the largest. It is joined before returning, so `peak`
    // is complete when read.
    const auto sample_memory = [&](Window& window, double warmup, double seconds, std::uint64_t& peak) {
      std::thread sampler([&] {
        while (!window.recording()) sleep_seconds(0.01);
        while (window.recording()) {
          if (server.pid != 0) peak = std::max(peak, resident_bytes(server.pid));
          sleep_seconds(0.25);
        }
      });
      window.run(warmup, seconds, server);
      sampler.join();
    };
    std::uint64_t peak_before = 0;
    sample_memory(before, options.warmup, options.seconds, peak_before);

    auto slow = std::make_shared<Client>(runtime.context(0), 0, opened.clients.size());
    std::atomic<bool> slow_open{false};
    {
      // The completion handler runs whether the open returned or threw, so the countdown is
      // reached either way. The wait is capped at 60 s.
      Countdown opened_slow(1);
      asio::co_spawn(
          slow->executor(),
          [&]() -> asio::awaitable<void> {
            slow_open.store(co_await slow->open(server.endpoint(), {}, std::chrono::seconds(30), true, 4096));
          },
          [&](std::exception_ptr) { opened_slow.arrive(); });
      opened_slow.wait_for(std::chrono::seconds(60));
    }
    // The switch happens after the slow connection is open or its wait has run out. The second
    // window has no warmup, so it starts at once.
    phase.store(1);
    std::uint64_t peak_with = 0;
    sample_memory(with_slow, 0.0, options.slow_seconds, peak_with);
    // Senders run through both windows and stop only after the second.
    senders.stop(runtime, std::chrono::seconds(30));

    // Whether the server gave up on the slow connection: what it still
    // holds is read, then its end (or nothing within two seconds).
    std::atomic<bool> cut_off{false};
    std::uint64_t slow_bytes = 0;
    {
      Countdown drained(1);
      asio::co_spawn(
          slow->executor(),
          [&]() -> asio::awaitable<void> {
            // At most two seconds of draining. The result records whether the server's end was
            // seen.
            cut_off.store(co_await slow->drain_until_closed(std::chrono::seconds(2)));
            // The byte count is read before close, on the slow client's executor.
            slow_bytes = slow->bytes_read();
            slow->close();
          },
          [&](std::exception_ptr) { drained.arrive(); });
      drained.wait_for(std::chrono::seconds(30));
    }
    // A no-op pass over every runtime thread. ends_seen also relies on on_every_thread having run
    // on each thread when it returns. It is made before the per-thread slots are summed.
    runtime.on_every_thread([](std::size_t) {});

    std::array<DeliverySlot, 2> total;
    for (const auto& pair : slots) {
      for (std::size_t p = 0; p < 2; ++p) total[p].add(pair[p]);
    }
    constexpr double mebibyte = 1024.0 * 1024.0;
    Row& row = table.row(server.name);
    // The throughput is taken from the first phase alone, over the before window's length.
    row.add("deliveries/s", static_cast<double>(total[0].deliveries) / before.seconds());
    add_latency(row, total[0].latency, "alone ");
    add_latency(row, total[1].latency, "with slow ");
    if (server.pid != 0) {
      row.add("RSS alone MiB", static_cast<double>(peak_before) / mebibyte, 1);
      row.add("RSS with slow MiB", static_cast<double>(peak_with) / mebibyte, 1);
    }
    row.add("slow reader opened", slow_open.load() ? 1.0 : 0.0);
    row.add("slow reader cut off", cut_off.load() ? 1.0 : 0.0);
    row.add("slow reader KiB", static_cast<double>(slow_bytes) / 1024.0, 0);
    // CPU figures come from the before window, at that window's delivery rate.
    before.add_cpu_figures(row, static_cast<double>(total[0].deliveries) / before.seconds());
    add_checks(row, close_clients(runtime, opened.clients));
    // The slow client is released before the runtime whose context it was made on is stopped.
    slow.reset();
    runtime.stop();
  });
  return table;
}

}  // namespace orvel::load
