// What a handful of clients may cost the others: many large messages at
// once (the server's resident size against its incoming budget), large
// messages begun and never finished, echo and chat floods against players
// who read slowly, a flood of invalid frames (the server's log), and the
// memory left once a continuous load has gone. Each is run against the game
// server and, with --baseline, an earlier build of it in the same run.
#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fstream>

#include "load/abuse.hpp"
#include "support/log.hpp"

namespace orvel::load {

namespace {

constexpr std::string_view log_target = "orvel_load";

}  // namespace

void run_budget_case(Table& table, const Options& options, const LiveServer& server, std::size_t count,
                     const Sources& sources, std::string_view label) {
  // One large `request_action` frame is built once and the same shared, immutable text is handed
  // to every sender, so the burst costs the generator one buffer however many senders there are.
  const auto text = std::make_shared<const std::string>(
      large_action_frame(1'000'000, LargeValue::empty_arrays, options.budget_bytes));
  LoadRuntime runtime(options.threads);
  // At most 64 connections open at a time, or `count` when there are fewer: 10 senders open 10 at
  // once, 500 open 64 at a time.
  OpenPlan plan = plan_for(server, count, std::min<std::size_t>(count, 64), "big-");
  // Only a non-empty sender list replaces the addresses `plan_for` chose; `run_budget` passes an
  // empty `Sources`, so its senders keep the server's own sources.
  if (!sources.senders.empty()) plan.sources = sources.senders;
  Opened senders = open_clients(runtime, plan);
  // The probe is started only after the senders are open, so its players' waits cover the burst
  // and not the connection set-up.
  Probe probe(runtime, server, options, sources.probes);
  for (const auto& sender : senders.clients) {
    // Set before the exchange so each large message goes out split into frames of at most
    // `frame_bytes`; null entries are senders that failed to open.
    if (sender) sender->set_frame_limit(options.frame_bytes);
  }
  sleep_seconds(options.warmup);
  // The server's resting processor rate is sampled over one second after the warm-up, with senders
  // and probe connected but before any large message, and is handed to `settle` as its quiet
  // level.
  const double rest_rate = cpu_rate(server.pid, 1.0);
  // The resident size just before the burst; `add_memory_figures` measures the burst's growth and
  // what is left against it.
  const std::uint64_t before = probe.watch->latest();
  // Taken as the burst starts; only labelled rows show it.
  const double load = load_average_one_minute();
  const Clock::time_point from = Clock::now();
  std::unique_ptr<Profiler> profiler;
  // One result per sender, in client order: the seconds to its answer, or empty where none came
  // within the answer timeout.
  const auto answers = exchange_all(senders.clients, text, seconds_of(options.answer_timeout));
  const Clock::time_point to = Clock::now();
  // `settle` gets the window's start and the resting rate; the peak and resident size it returns
  // feed the memory figures below.
  const Settled settled = settle(server.pid, rest_rate, options, *probe.watch, from, profiler);
  probe.stop();

  // Unlabelled rows read "8: game"; labelled ones "8 label: game", and they also get the "opened"
  // and "load" columns.
  Row& row = table.row(label.empty() ? fmt::format("{}: {}", count, server.name)
                                     : fmt::format("{} {}: {}", count, label, server.name));
  std::size_t answered = 0;
  double slowest = 0.0;
  // Only answered senders count, and the slowest answer is the largest: answers {1.2, none, 3.4}
  // give 2 answered and a last answer of 3.4 s.
  for (const auto& answer : answers) {
    if (!answer) continue;
    ++answered;
    slowest = std::max(slowest, *answer);
  }
  row.add("answered", static_cast<double>(answered));
  row.add("of", static_cast<double>(count));
  row.add("last answer s", slowest, 1);
  // The expected ceiling is every sender holding a whole budget at once: 4 senders with a 256 MiB
  // budget give 1 GiB.
  add_memory_figures(table, row, *probe.watch, before, settled.peak, settled.resident, options.budget_bytes * count,
                     options.memory_cap);
  probe.add_waits(row, from, to);
  row.add("senders cut", static_cast<double>(count_cut(senders.clients)));
  if (!label.empty()) {
    row.add("opened", static_cast<double>(senders.opened));
    row.add("load", load, 1);
  }
  // Both the senders and the probe's players are ended on this runtime before it goes out of scope
  // at the end of the case.
  finish(runtime, {&senders.clients, &probe.opened.clients});
}

Table run_budget(const Options& options, Servers& servers) {
  Table table = start_table(
      "many large messages at once",
      fmt::format("N connections each send one `request_action` of {} (params `[[],[],...]`) at the same moment, in "
                  "frames of at most {} bytes, and await the answer; one player per server processor asks for a "
                  "chunk at {} Hz; resident size sampled every 20 ms, \"after\" {} s after the server has gone quiet; "
                  "{}",
                  mib_text(options.budget_bytes), options.frame_bytes, options.probe_hz, options.settle_seconds,
                  server_setting(options)));
  table.row_header = "senders: server";
  for (const std::size_t count : options.budget_senders) {
    // Counts are the outer loop, so the rows for one sender count stay together: the baseline
    // first when given, then the game server.
    for (const ServerKind kind : servers.game_kinds()) {
      servers.with(
          kind, [&](const LiveServer& server) { run_budget_case(table, options, server, count, Sources{}); }, true);
    }
  }
  table.notes.push_back(
      "Target: every message answered and the peak under the incoming budget (1 GiB by default) plus 512 MiB");
  return table;
}

Table run_unfinished(const Options& options, Servers& servers) {
  Table table = start_table(
      "unfinished messages",
      fmt::format("{} connections each send {} of a larger message (frames of at most {} bytes, none final) and "
                  "then nothing more, answering the server's pings; the end is waited for until every connection is "
                  "closed or {} s after the last byte was sent; {}",
                  options.unfinished_senders, mib_text(options.unfinished_bytes), options.frame_bytes,
                  options.unfinished_wait, server_setting(options)));
  // The frame is built 1024 bytes longer than what is sent, and `part` is only its first
  // `unfinished_bytes`, so no sender ever completes its message.
  const auto text = std::make_shared<const std::string>(
      large_action_frame(1'000'000, LargeValue::empty_arrays, options.unfinished_bytes + 1024));
  const auto part = std::make_shared<const std::string>(text->substr(0, options.unfinished_bytes));
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          LoadRuntime runtime(options.threads);
          // Each case opens its senders on a fresh server (the one handed in by `servers.with`)
          // with at most 64 connections opening at a time.
          Opened senders = open_clients(runtime, plan_for(server, options.unfinished_senders, 64, "part-"));
          Probe probe(runtime, server, options);
          sleep_seconds(options.warmup);
          const std::uint64_t before = probe.watch->latest();
          const Clock::time_point from = Clock::now();
          // Clients live on the thread that opened them, so each thread sends only for the senders
          // whose `thread_index` matches its own.
          runtime.on_every_thread([&](std::size_t thread) {
            for (const auto& sender : senders.clients) {
              if (!sender || sender->thread_index() != thread) continue;
              sender->set_frame_limit(options.frame_bytes);
              sender->send(part, false);
            }
          });
          // Until all are closed, or long enough after the last byte sent.
          Clock::time_point last_byte = from;
          std::size_t open = 0;
          std::vector<ClientState> states;
          // Polls once a second and stops when no sender is open, or when `unfinished_wait` has
          // passed since the latest write ended: with 40 s and the last write ending 5 s in, the
          // poll just after 45 s ends the wait.
          for (;;) {
            sleep_seconds(1.0);
            states = client_states(runtime, senders.clients);
            open = 0;
            for (const ClientState& state : states) {
              open += state.open ? 1 : 0;
              last_byte = std::max(last_byte, state.last_write_end);
            }
            if (open == 0 || Clock::now() - last_byte > seconds_of(options.unfinished_wait)) break;
          }
          const Clock::time_point to = Clock::now();
          // The "after" resident size is read only once the server has had `settle_seconds` of
          // quiet.
          sleep_seconds(options.settle_seconds);
          const std::uint64_t after = probe.watch->latest();
          const std::uint64_t peak = probe.watch->peak_since(from);
          probe.stop();

          Row& row = table.row(server.name);
          double slowest_close = 0.0;
          double last_close = 0.0;
          std::size_t sent_whole = 0;
          for (const ClientState& state : states) {
            // A zero end time means that sender never finished writing its part.
            const bool sent = state.last_write_end != Clock::time_point{};
            if (sent) ++sent_whole;
            // Still-open senders count toward "sent all" but give no close time.
            if (state.open) continue;
            // "last close" runs from the start of sending; "longest from last byte" runs from the
            // sender's own last write and is only taken for senders that sent everything.
            last_close = std::max(last_close, ms_between(from, state.closed_at) / 1000.0);
            if (sent) {
              slowest_close = std::max(slowest_close, ms_between(state.last_write_end, state.closed_at) / 1000.0);
            }
          }
          row.add("connections", static_cast<double>(senders.opened));
          row.add("sent all their bytes", static_cast<double>(sent_whole));
          // Senders not open at the last poll count as closed by the server, since the generator
          // closes none of them before this point.
          row.add("closed by the server", static_cast<double>(senders.opened - open));
          row.add("longest from last byte to close s", slowest_close, 1);
          row.add("last close s", last_close, 1);
          row.add("waited s", ms_between(from, to) / 1000.0, 0);
          // The expected ceiling is every opened connection holding its whole unsent part.
          add_memory_figures(table, row, *probe.watch, before, peak, after,
                             options.unfinished_bytes * senders.opened, options.memory_cap);
          probe.add_waits(row, from, to);
          finish(runtime, {&senders.clients, &probe.opened.clients});
        },
        true);
  }
  table.notes.push_back(
      "Target: every connection closed within the progress limit (30 s) of its last byte, memory back");
  return table;
}

namespace {

// The five cases: one or two senders, how many requests each keeps unanswered, and the message
// size. An `in_flight` of 0 sends one message per sender and never re-sends, so the two 40 MiB
// echoes arrive once each.
std::vector<FloodCase> flood_cases() {
  constexpr std::size_t mib_1 = 1024 * 1024;
  return {
      {"1 MiB echoes back to back, one sender", FloodCase::Kind::echo, 1, 4, mib_1},
      {"1 MiB echoes each awaited, one sender", FloodCase::Kind::echo, 1, 1, mib_1},
      {"1 MiB echoes back to back, two senders", FloodCase::Kind::echo, 2, 4, mib_1},
      {"chat flood, one sender", FloodCase::Kind::chat, 1, 256, 200},
      {"two 40 MiB echoes at once", FloodCase::Kind::echo, 2, 0, 40 * mib_1},
  };
}

}  // namespace

void run_flood_case(Table& table, const Options& options, const LiveServer& server, const FloodCase& flood,
                    const std::vector<std::size_t>& reader_kib_per_second, double seconds, const Sources& sources) {
  LoadRuntime runtime(options.threads);
  std::atomic<bool> flooding{true};
  // One counter per sender, indexed by `client.index()`, because the handler runs on each sender's
  // own thread.
  std::vector<std::atomic<std::uint64_t>> answered(flood.senders);
  // Echo cases send an `entity_state_update` of `flood.bytes`; chat cases send a line of that many
  // 'w' characters. The 7 is the request id the handler below matches.
  const auto text = std::make_shared<const std::string>(
      flood.kind == FloodCase::Kind::echo
          ? large_entity_state_frame(7, LargeValue::empty_arrays, flood.bytes)
          : chat_frame(7, std::string(flood.bytes, 'w')));
  // Concurrency equals the sender count, so all senders open together.
  OpenPlan plan = plan_for(server, flood.senders, flood.senders, "flood-");
  if (!sources.senders.empty()) {
    plan.sources = sources.senders;
    // With given sender addresses, a refused connection is tried twice more, a second apart.
    plan.retries = 2;
  }
  // Each answer sends the next request while the flood lasts.
  plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point) {
    if (frame.kind != FrameKind::response || frame.request_id != 7) return;
    answered[client.index()].fetch_add(1);
    // Each answer sends one replacement, which keeps `in_flight` requests outstanding until
    // `flooding` is cleared; with `in_flight` 0 answers are only counted.
    if (flood.in_flight > 0 && flooding.load()) client.send(text);
  };
  Opened senders = open_clients(runtime, plan);
  std::vector<std::shared_ptr<Client>> readers;
  for (std::size_t r = 0; r < reader_kib_per_second.size(); ++r) {
    // Readers are spread round-robin over the threads: three readers on two threads go to threads
    // 0, 1 and 0.
    auto reader = std::make_shared<Client>(runtime.context(r % runtime.size()), r % runtime.size(), r);
    readers.push_back(reader);
  }
  {
    // Waits up to 60 s for every reader to finish opening; a reader that fails to open is not
    // retried.
    Countdown opened(readers.size());
    for (std::size_t r = 0; r < readers.size(); ++r) {
      const auto reader = readers[r];
      const double rate = static_cast<double>(reader_kib_per_second[r]) * 1024.0;
      Endpoint endpoint = server.endpoint();
      if (!sources.readers.empty()) endpoint.source = sources.readers[r % sources.readers.size()];
      asio::co_spawn(
          reader->executor(),
          [reader, rate, endpoint]() -> asio::awaitable<void> {
            reader->set_read_rate(rate);
            // The read rate is set before opening, and the 64 KiB passed last matches the table's
            // "64 KiB receive buffer".
            co_await reader->open(endpoint, {}, std::chrono::seconds(30), false, 64 * 1024);
          },
          [&opened](std::exception_ptr) { opened.arrive(); });
    }
    opened.wait_for(std::chrono::seconds(60));
  }
  Probe probe(runtime, server, options, sources.probes);
  sleep_seconds(options.warmup);
  const LogSize log_before = log_size(server.log_path);
  const double load = load_average_one_minute();
  const Clock::time_point from = Clock::now();
  // Each thread seeds its own senders: `in_flight` 4 puts 4 requests out per sender, and 0 still
  // puts out 1.
  runtime.on_every_thread([&](std::size_t thread) {
    for (const auto& sender : senders.clients) {
      if (!sender || sender->thread_index() != thread) continue;
      sender->set_frame_limit(options.frame_bytes);
      for (std::size_t i = 0; i < std::max<std::size_t>(1, flood.in_flight); ++i) sender->send(text);
    }
  });
  sleep_seconds(seconds);
  // Only stops further re-sending; answers to requests already out still arrive.
  flooding.store(false);
  const Clock::time_point to = Clock::now();
  const LogSize log_after = log_size(server.log_path);
  probe.stop();

  Row& row = table.row(fmt::format("{}: {}", flood.name, server.name));
  std::uint64_t total = 0;
  for (const auto& count : answered) total += count.load();
  // Rates are per second of the flood, measured between the two time points rather than taken from
  // `seconds`.
  const double flooded = ms_between(from, to) / 1000.0;
  row.add("answered/s", static_cast<double>(total) / flooded, 1);
  const std::vector<ClientState> reader_states = client_states(runtime, readers);
  for (std::size_t r = 0; r < readers.size(); ++r) {
    const ClientState& state = reader_states[r];
    // Columns are named by the reader's pace: 2048 KiB/s gives "2 MiB/s reader cut at s". An open
    // reader gives 0; a closed one gives its seconds since `from`, held at 0 or above.
    row.add(fmt::format("{:g} MiB/s reader cut at s",
                        static_cast<double>(reader_kib_per_second[r]) / 1024.0),
            state.open ? 0.0 : std::max(0.0, ms_between(from, state.closed_at) / 1000.0), 1);
  }
  probe.add_waits(row, from, to);
  // Only the lines the server wrote during the flood count.
  row.add("log lines/s", static_cast<double>(log_after.lines - log_before.lines) / flooded, 0);
  row.add("peak MiB", mib(probe.watch->peak_since(from)), 0);
  if (!sources.senders.empty()) {
    row.add("senders opened", static_cast<double>(senders.opened));
    row.add("load", load, 1);
  }
  finish(runtime, {&senders.clients, &readers, &probe.opened.clients});
}

Table run_floods(const Options& options, Servers& servers) {
  std::string rates;
  // Builds the pace list for the setting: {512, 2048} gives "0.5 MiB/s, 2 MiB/s".
  for (const std::size_t kib : options.reader_kib_per_second) {
    rates += fmt::format("{}{:g} MiB/s", rates.empty() ? "" : ", ", static_cast<double>(kib) / 1024.0);
  }
  Table table = start_table(
      "echo and chat floods against slow readers",
      fmt::format("senders flood for {} s (echoes of `entity_state_update`, or chat lines, each sender keeping a few "
                  "requests unanswered or awaiting each); readers that read at {} with a 64 KiB receive buffer; one "
                  "player per server processor asks for a chunk at {} Hz; the server's log lines counted over the "
                  "flood; {}",
                  options.flood_seconds, rates, options.probe_hz, server_setting(options)));
  table.row_header = "flood: server";
  // Every case runs on a fresh capped server for each game kind, so one case's memory or log does
  // not carry into the next.
  for (const FloodCase& flood : flood_cases()) {
    for (const ServerKind kind : servers.game_kinds()) {
      servers.with(
          kind,
          [&](const LiveServer& server) {
            run_flood_case(table, options, server, flood, options.reader_kib_per_second, options.flood_seconds,
                           Sources{});
          },
          true);
    }
  }
  table.notes.push_back(
      "\"cut at s\": when the server cut the reader off (the unsent limit), 0 when it was not; target: the 2 MiB/s "
      "reader not cut and the players' p99 under 50 ms, but for the two 40 MiB echoes, which together pass the "
      "unsent limit");
  return table;
}

Table run_log_flood(const Options& options, Servers& servers) {
  Table table = start_table(
      "invalid-frame flood",
      fmt::format("one connection sends frames that are no client message for {} s, keeping 256 unanswered; the "
                  "server's log lines counted over the flood; {}",
                  options.log_flood_seconds, server_setting(options)));
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(kind, [&](const LiveServer& server) {
      LoadRuntime runtime(options.threads);
      std::atomic<bool> flooding{true};
      std::atomic<std::uint64_t> answered{0};
      // The message type is none the client protocol has; the handler below counts every response
      // to it.
      const auto text = std::make_shared<const std::string>("{\"type\":\"no_such_message\",\"payload\":{}}");
      // One client and no hello prefix.
      OpenPlan plan = plan_for(server, 1, 1, "");
      plan.handler = [&](Client& client, const ServerFrame& frame, Clock::time_point) {
        if (frame.kind != FrameKind::response) return;
        answered.fetch_add(1);
        if (flooding.load()) client.send(text);
      };
      Opened flooder = open_clients(runtime, plan);
      sleep_seconds(options.warmup);
      const LogSize before = log_size(server.log_path);
      const Clock::time_point from = Clock::now();
      runtime.on_every_thread([&](std::size_t) {});
      // The first 256 sends are posted to the client's own thread; since each response sends one
      // more, 256 stay unanswered until `flooding` is cleared.
      asio::post(flooder.clients[0]->executor(), [client = flooder.clients[0], text] {
        for (int i = 0; i < 256; ++i) client->send(text);
      });
      sleep_seconds(options.log_flood_seconds);
      flooding.store(false);
      // The flood's length is taken before the extra wait, so the rates divide by the flood alone.
      const double seconds = ms_between(from, Clock::now()) / 1000.0;
      // What the server writes of the flood's last second goes out within it.
      sleep_seconds(1.5);
      // Read after the extra 1.5 s, so it includes the lines the server wrote for the flood's last
      // second.
      const LogSize after = log_size(server.log_path);
      Row& row = table.row(server.name);
      row.add("frames answered/s", static_cast<double>(answered.load()) / seconds, 0);
      row.add("log lines/s", static_cast<double>(after.lines - before.lines) / seconds, 1);
      row.add("log KiB/s", static_cast<double>(after.bytes - before.bytes) / 1024.0 / seconds, 1);
      finish(runtime, {&flooder.clients});
    });
  }
  table.notes.push_back("Target: under 100 log lines a second");
  return table;
}

Table run_memory_return(const Options& options, Servers& servers) {
  Table table = start_table(
      "memory after a load has gone",
      fmt::format("{} connections each send `request_action`s of {} back to back (each once the last is answered) "
                  "for {} s and then close; then {} idle connections open and close; the resident size \"after\" "
                  "is taken {} s after the server has gone quiet; {}",
                  options.continuous_senders, mib_text(options.continuous_bytes), options.continuous_seconds,
                  [&] {
                    std::string counts;
                    for (const std::size_t n : options.idle_counts) {
                      counts += (counts.empty() ? "" : " and ") + count_text(n);
                    }
                    return counts;
                  }(),
                  options.settle_seconds, server_setting(options)));
  table.row_header = "load: server";
  const auto text = std::make_shared<const std::string>(
      large_action_frame(1'000'000, LargeValue::empty_arrays, options.continuous_bytes));
  for (const ServerKind kind : servers.game_kinds()) {
    servers.with(
        kind,
        [&](const LiveServer& server) {
          LoadRuntime runtime(options.threads);
          // A bare memory watch with no probe players, so the figures show only what the load
          // itself leaves.
          MemoryWatch watch(server.pid, options);
          sleep_seconds(options.warmup);
          const double rest_rate = cpu_rate(server.pid, 1.0);
          std::unique_ptr<Profiler> profiler;
          {
            const std::uint64_t before = watch.latest();
            const Clock::time_point from = Clock::now();
            Opened senders = open_clients(runtime, plan_for(server, options.continuous_senders, 64, "busy-"));
            std::atomic<bool> sending{true};
            std::atomic<std::uint64_t> answered{0};
            // Counted by `opened`, which matches the null senders the loop below skips.
            Countdown done(senders.opened);
            for (const auto& sender : senders.clients) {
              if (!sender) continue;
              sender->set_frame_limit(options.frame_bytes);
              asio::co_spawn(
                  sender->executor(),
                  [sender, text, &sending, &answered, &options]() -> asio::awaitable<void> {
                    // Each sender sends its next message only once the last is answered, and stops
                    // when sending ends, its connection closes, or an exchange fails or times out.
                    while (sending.load() && sender->is_open()) {
                      if (!co_await sender->exchange(text, 1'000'000, seconds_of(options.answer_timeout))) co_return;
                      answered.fetch_add(1);
                    }
                  },
                  [&done](std::exception_ptr) { done.arrive(); });
            }
            sleep_seconds(options.continuous_seconds);
            sending.store(false);
            // Lets the exchanges still in flight end before the clients are closed.
            done.wait_for(seconds_of(options.answer_timeout));
            close_clients(runtime, senders.clients);
            const Settled settled = settle(server.pid, rest_rate, options, watch, from, profiler);
            Row& row = table.row(fmt::format("{} x {} back to back: {}", options.continuous_senders,
                                             mib_text(options.continuous_bytes), server.name));
            row.add("answered", static_cast<double>(answered.load()));
            // The expected growth here is a single message's size.
            add_memory_figures(table, row, watch, before, settled.peak, settled.resident, options.continuous_bytes,
                               options.memory_cap);
          }
          // Each idle count reuses the same server, and its "before" is read fresh, so every row
          // starts from whatever the earlier phases left.
          for (const std::size_t count : options.idle_counts) {
            const std::uint64_t before = watch.latest();
            const Clock::time_point from = Clock::now();
            Opened idle = open_clients(runtime, plan_for(server, count, options.open_concurrency, ""));
            // One second for the server to settle with every idle connection open before the
            // "open" sample.
            sleep_seconds(1.0);
            const std::uint64_t open = watch.latest();
            close_clients(runtime, idle.clients);
            const Settled settled = settle(server.pid, rest_rate, options, watch, from, profiler);
            Row& row = table.row(fmt::format("{} idle: {}", count_text(count), server.name));
            row.add("opened", static_cast<double>(idle.opened));
            row.add("RSS before MiB", mib(before), 1);
            row.add("RSS open MiB", mib(open), 1);
            row.add("RSS after MiB", mib(settled.resident), 1);
            // The growth left behind: 40 MiB before and 52 MiB after give 12.
            row.add("after over before MiB", mib(settled.resident) - mib(before), 1);
          }
          // The watch and runtime are stopped here directly, since the senders and idle clients
          // were already closed by `close_clients`.
          watch.stop();
          runtime.stop();
        },
        true);
  }
  table.notes.push_back("Target: the resident size back within 64 MiB of where it started");
  return table;
}

}  // namespace orvel::load
