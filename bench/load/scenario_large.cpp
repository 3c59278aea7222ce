// Large and hostile messages: what a client message at the 64 MiB limit
// costs the server in resident memory, how long it takes to be answered,
// and how long the other connections wait meanwhile. The server's resident
// size is sampled every 20 ms; a server that grows past the memory cap is
// killed, so that one that builds trees of what it reads fails alone.
#include <fmt/core.h>
#include <signal.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <mutex>
#include <thread>

#include "load/scenario.hpp"
#include "load/watching.hpp"
#include "support/log.hpp"

namespace orvel::load {

namespace {

// Log target for this file's warnings and case announcements.
constexpr std::string_view log_target = "orvel_load";

}  // namespace


Table run_large_messages(const Options& options, Servers& servers) {
  Table table = start_table(
      "large messages",
      fmt::format("{} players each asking for one chunk at {} Hz (a request's wait counted from when it was due); "
                  "one more client sends a `request_action` whose params are {} and then an `entity_state_update` "
                  "whose state is a {}, each {} bytes in frames of at most {} bytes, awaiting each answer; the "
                  "server's resident size sampled every 20 ms, \"after\" {} s after the server has gone quiet "
                  "following the last answer; {}",
                  options.large_players, options.large_player_hz, large_value_name(LargeValue::nested_arrays),
                  large_value_name(LargeValue::flat_object), options.large_bytes, options.frame_bytes,
                  options.settle_seconds, server_setting(options)));
  servers.with(
      ServerKind::game,
      [&](const LiveServer& server) {
        LoadRuntime runtime(options.threads);
        // Made before anything is measured: the generator's own work stays
        // out of the windows.
        constexpr std::uint64_t action_id = 1'000'001;
        constexpr std::uint64_t state_id = 1'000'002;
        std::vector<Message> action{
            {action_id, large_action_frame(action_id, LargeValue::nested_arrays, options.large_bytes)}};
        std::vector<Message> state{
            {state_id, large_entity_state_frame(state_id, LargeValue::flat_object, options.large_bytes)}};
        Opened players =
            open_clients(runtime, plan_for(server, options.large_players, options.open_concurrency, "player-"));
        Opened sender = open_clients(runtime, plan_for(server, 1, 1, "large-sender-"));
        // Without a sender or a process to watch, the figures would mean nothing, so the clients
        // are closed and no row is added.
        if (sender.opened == 0 || server.pid == 0) {
          log::warn(log_target, "large messages: no sender, or no server process to watch");
          close_clients(runtime, players.clients);
          close_clients(runtime, sender.clients);
          return;
        }
        // The sender's messages are split into frames of at most frame_bytes.
        sender.clients[0]->set_frame_limit(options.frame_bytes);
        MemoryWatch watch(server.pid, options);
        Players playing(players.clients, options.large_player_hz);

        sleep_seconds(options.warmup);
        const Clock::time_point before_from = Clock::now();
        // cpu_rate blocks for options.seconds. That span is also the "before" window of the
        // players' waits, ending at large_from.
        const double rest_rate = cpu_rate(server.pid, options.seconds);
        const std::uint64_t rss_before = watch.latest();
        // With --perf the profile covers the large messages and the settling.
        std::unique_ptr<Profiler> profiler;
        if (!server.profile_path.empty()) profiler = Profiler::start(server.pid, server.profile_path, allowed_cpus());
        const Clock::time_point large_from = Clock::now();

        const auto timeout = seconds_of(options.answer_timeout);
        std::vector<Sent> action_sent;
        std::vector<Sent> state_sent;
        {
          Countdown done(1);
          // Each message is awaited on its own countdown, with ten seconds beyond the answer
          // timeout.
          send_in_turn(sender.clients[0], std::move(action), timeout, false, action_sent, done);
          done.wait_for(timeout + std::chrono::seconds(10));
        }
        // The state message is sent only if the server kept the sender's connection after the
        // action.
        if (sender.clients[0]->is_open()) {
          Countdown done(1);
          send_in_turn(sender.clients[0], std::move(state), timeout, false, state_sent, done);
          done.wait_for(timeout + std::chrono::seconds(10));
        }
        const Clock::time_point large_to = Clock::now();
        // settle returns once the server has gone quiet. It reports the busy time after the last
        // answer, the instant it ended, the resident size then and the peak.
        const Settled settled = settle(server.pid, rest_rate, options, watch, large_from, profiler);
        const double busy_after = settled.busy_seconds;
        const Clock::time_point after_to = settled.at;
        const std::uint64_t rss_after = settled.resident;
        const std::uint64_t peak = settled.peak;
        playing.stop();
        watch.stop();
        if (!options.rss_trace.empty()) {
          // The trace marks the start of the before window, the large messages, each first answer
          // and the settle, with answers only where one arrived.
          std::vector<std::pair<std::string, Clock::time_point>> marks{{"before window", before_from},
                                                                       {"large messages", large_from}};
          for (const auto* sent : {&action_sent, &state_sent}) {
            if (!sent->empty() && sent->front().answered) marks.emplace_back("answer", *sent->front().answered);
          }
          marks.emplace_back("settled", after_to);
          watch.write_trace(fmt::format("{}-large-{}.csv", options.rss_trace, server.pid), marks);
        }

        Row& row = table.row(server.name);
        row.add("players", static_cast<double>(players.opened));
        row.add("message MiB", mib(options.large_bytes), 2);
        // The rise is compared against the configured message size.
        add_memory_figures(table, row, watch, rss_before, peak, rss_after, options.large_bytes, options.memory_cap);
        const auto add_answer = [&](std::string_view name, const std::vector<Sent>& sent) {
          // A message without an answer gets a note instead of timing figures.
          if (sent.empty() || !sent.front().answered) {
            table.notes.push_back(fmt::format("{}: no answer", name));
            return;
          }
          row.add(fmt::format("{} sent ms", name), ms_between(sent.front().started, sent.front().written), 0);
          row.add(fmt::format("{} answered ms", name), ms_between(sent.front().started, *sent.front().answered), 0);
          table.notes.push_back(fmt::format("{} answered by {}", name, answer_text(sent.front())));
        };
        add_answer("request_action", action_sent);
        add_answer("entity_state_update", state_sent);
        add_latency(row, playing.waits(before_from, large_from), "before ");
        const Histogram during = playing.waits(large_from, large_to);
        add_latency(row, during, "during ");
        row.add("during max round trip ms", milliseconds(playing.waits(large_from, large_to, true).max()), 0);
        // Which players the wait fell on: those of one server worker, or all.
        const std::vector<std::int64_t> worst = playing.worst_waits(large_from, large_to);
        row.add("players waiting over 50 ms",
                static_cast<double>(
                    std::count_if(worst.begin(), worst.end(), [](std::int64_t wait) { return wait > 50'000'000; })));
        row.add("during requests", static_cast<double>(during.count()));
        row.add("busy after the last answer s", busy_after, 1);
        add_latency(row, playing.waits(large_to, after_to), "after ");
        row.add("players cut", static_cast<double>(count_cut(players.clients)));
        row.add("unanswered", static_cast<double>(playing.unanswered()));
        close_clients(runtime, sender.clients);
        close_clients(runtime, players.clients);
        runtime.stop();
      },
      true);
  // Three goals: the peak rise, the size after settling, and the other players' p99 during the
  // messages.
  table.goals.push_back(
      Goal{"orvel-server", "rise / message", false, 4.0, "peak resident rise at most 4 times the message"});
  table.goals.push_back(
      Goal{"orvel-server", "after over before MiB", false, 64.0, "resident size back within 64 MiB after"});
  table.goals.push_back(
      Goal{"orvel-server", "during p99 ms", false, 50.0, "others' p99 under 50 ms while the messages are handled"});
  return table;
}

namespace {

struct HostileCase {
  std::string_view name;  // as --hostile-cases names it
  std::string_view row;
  // Selects the frame built by hostile_messages. `value` is ignored for `chunks`.
  enum class Kind : std::uint8_t { action, state, chunks } kind;
  LargeValue value;
  std::size_t senders;  // connections sending at once
  std::size_t in_turn;  // messages each sends, one after the other's answer
};

// `name` is matched against options.hostile_cases. Only listed cases run, each on a fresh server.
constexpr std::array<HostileCase, 7> hostile_cases{{
    {"nested", "`request_action`, params nested 125 deep", HostileCase::Kind::action, LargeValue::nested_arrays, 1, 1},
    {"arrays", "`request_action`, params `[[],[],...]`", HostileCase::Kind::action, LargeValue::empty_arrays, 1, 1},
    {"arrays_two", "two of those at once (two connections)", HostileCase::Kind::action, LargeValue::empty_arrays, 2, 1},
    {"arrays_three", "three of those in turn (one connection)", HostileCase::Kind::action, LargeValue::empty_arrays, 1,
     3},
    {"state_flat", "`entity_state_update`, flat state", HostileCase::Kind::state, LargeValue::flat_object, 1, 1},
    {"state_nested", "`entity_state_update`, nested state", HostileCase::Kind::state, LargeValue::nested_arrays, 1, 1},
    {"chunks", "`load_chunks` naming [0,0] 4,096 times", HostileCase::Kind::chunks, LargeValue::empty_arrays, 1, 1},
}};

constexpr std::size_t repeated_chunks = 4096;

std::vector<Message> hostile_messages(const HostileCase& hostile, std::size_t sender, const Options& options) {
  std::vector<Message> messages;
  for (std::size_t k = 0; k < hostile.in_turn; ++k) {
    // The ids keep each sender's messages apart while in_turn stays under 100. Example: sender 1's
    // third message is 1,000,000 + 100 + 2 = 1,000,102.
    const std::uint64_t id = 1'000'000 + sender * 100 + k;
    switch (hostile.kind) {
      case HostileCase::Kind::action:
        messages.push_back({id, large_action_frame(id, hostile.value, options.large_bytes)});
        break;
      case HostileCase::Kind::state:
        messages.push_back({id, large_entity_state_frame(id, hostile.value, options.large_bytes)});
        break;
      case HostileCase::Kind::chunks: {
        // The chunks case repeats the same coordinate 4,096 times and uses neither the value nor
        // options.large_bytes.
        const std::vector<protocol::ChunkCoord> chunks(repeated_chunks, protocol::ChunkCoord{0, 0});
        messages.push_back({id, load_chunks_frame(id, chunks)});
        break;
      }
    }
  }
  return messages;
}

}  // namespace

Table run_hostile(const Options& options, Servers& servers) {
  Table table = start_table(
      "hostile messages",
      fmt::format("one fresh server per case; {}-byte messages in frames of at most {} bytes, each awaited; one "
                  "client per server processor asks for one chunk at {} Hz (the worst wait of them all, and of the "
                  "best placed one, counted from when a request was due; the worst round trip) from the first send "
                  "to {} s after the server has gone quiet following the last answer, and two more clients only "
                  "read; resident size sampled every 20 ms, the server killed past {} MiB; {}",
                  options.large_bytes, options.frame_bytes, options.probe_hz, options.settle_seconds,
                  options.memory_cap / 1024 / 1024, server_setting(options)));
  table.row_header = "message";
  for (const HostileCase& hostile : hostile_cases) {
    // Cases not named in options.hostile_cases are skipped, here and when goals are added.
    if (std::find(options.hostile_cases.begin(), options.hostile_cases.end(), hostile.name) ==
        options.hostile_cases.end()) {
      continue;
    }
    log::info(log_target, "hostile case", {log::display("case", hostile.name)});
    servers.with(
        ServerKind::game,
        [&](const LiveServer& server) {
          LoadRuntime runtime(options.threads);
          std::vector<std::vector<Message>> messages;
          // Messages are built before any client opens, so their generation stays out of the
          // measurement.
          for (std::size_t s = 0; s < hostile.senders; ++s) messages.push_back(hostile_messages(hostile, s, options));
          // All senders open at once, with concurrency equal to their count.
          Opened senders = open_clients(runtime, plan_for(server, hostile.senders, hostile.senders, "hostile-"));
          Opened readers = open_clients(runtime, plan_for(server, 2, 2, "reader-"));
          // One prober per server processor, opened one after the other: the
          // server hands connections to its workers in turn, so one of them
          // shares the sender's worker and the others do not.
          const std::size_t probers = std::max<std::size_t>(1, options.server_cpus.size());
          Opened prober = open_clients(runtime, plan_for(server, probers, 1, "probe-"));
          // Any failed sender, or a server with no process, ends the case without a row, closing
          // all three groups first.
          if (senders.failed > 0 || server.pid == 0) {
            log::warn(log_target, "hostile case: a sender did not open, or no server process to watch");
            for (auto* opened : {&senders, &readers, &prober}) close_clients(runtime, opened->clients);
            return;
          }
          for (const auto& sender : senders.clients) sender->set_frame_limit(options.frame_bytes);
          MemoryWatch watch(server.pid, options);
          Players probing(prober.clients, options.probe_hz);
          sleep_seconds(options.warmup);
          const double rest_rate = cpu_rate(server.pid, 1.0);
          const std::uint64_t rss_before = watch.latest();
          std::unique_ptr<Profiler> profiler;
          if (!server.profile_path.empty()) {
            profiler = Profiler::start(server.pid, server.profile_path, allowed_cpus());
          }
          const Clock::time_point case_from = Clock::now();
          const auto timeout = seconds_of(options.answer_timeout);
          std::vector<std::vector<Sent>> sent(hostile.senders);
          {
            // One arrival per sender. The wait allows a full timeout for each message sent in
            // turn, plus 30 s. Example: 3 in turn with a 60 s timeout waits at most 210 s.
            Countdown done(hostile.senders);
            for (std::size_t s = 0; s < hostile.senders; ++s) {
              send_in_turn(senders.clients[s], std::move(messages[s]), timeout,
                           hostile.kind == HostileCase::Kind::chunks, sent[s], done);
            }
            done.wait_for(timeout * static_cast<long>(hostile.in_turn) + std::chrono::seconds(30));
          }
          const Settled settled = settle(server.pid, rest_rate, options, watch, case_from, profiler);
          const double busy_after = settled.busy_seconds;
          const Clock::time_point after_to = settled.at;
          const std::uint64_t rss_after = settled.resident;
          const std::uint64_t peak = settled.peak;
          probing.stop();
          watch.stop();
          if (!options.rss_trace.empty()) {
            std::vector<std::pair<std::string, Clock::time_point>> marks{{"sent", case_from}};
            for (const auto& per_sender : sent) {
              for (const Sent& one : per_sender) {
                if (one.answered) marks.emplace_back("answer", *one.answered);
              }
            }
            marks.emplace_back("settled", after_to);
            watch.write_trace(fmt::format("{}-{}-{}.csv", options.rss_trace, hostile.name, server.pid), marks);
          }

          Row& row = table.row(std::string(hostile.row));
          // Every message in a case is built with the same parameters, so the first sender's first
          // message gives the size.
          const std::uint64_t bytes = sent[0].empty() ? 0 : sent[0][0].bytes;
          row.add("message MiB", mib(bytes), 2);
          // The rise is compared with one message per sender, since senders send at once but
          // messages in turn are each awaited.
          add_memory_figures(table, row, watch, rss_before, peak, rss_after, bytes * hostile.senders,
                             options.memory_cap);
          std::size_t answers = 0;
          double slowest = 0.0;
          for (const auto& per_sender : sent) {
            for (const Sent& one : per_sender) {
              if (!one.answered) continue;
              ++answers;
              slowest = std::max(slowest, ms_between(one.started, *one.answered));
            }
          }
          row.add("answers", static_cast<double>(answers));
          row.add("busy after s", busy_after, 1);
          row.add("of", static_cast<double>(hostile.senders * hostile.in_turn));
          if (answers > 0) row.add("slowest answer ms", slowest, 0);
          const std::vector<std::int64_t> worst = probing.worst_waits(case_from, after_to);
          // The largest of the per-prober worst waits is the worst overall. The smallest belongs
          // to the best placed prober.
          row.add("worst wait ms", milliseconds(*std::max_element(worst.begin(), worst.end())), 0);
          row.add("best prober's worst wait ms", milliseconds(*std::min_element(worst.begin(), worst.end())), 0);
          row.add("worst round trip ms", milliseconds(probing.waits(case_from, after_to, true).max()), 0);
          if (probing.unanswered() > 0) row.add("probes unanswered", static_cast<double>(probing.unanswered()));
          row.add("senders cut", static_cast<double>(count_cut(senders.clients)));
          row.add("readers cut", static_cast<double>(count_cut(readers.clients)));
          std::uint64_t read_bytes = 0;
          // A no-op pass over every runtime thread before each reader's byte count is read.
          runtime.on_every_thread([&](std::size_t) {});
          for (const auto& reader : readers.clients) read_bytes += reader ? reader->bytes_read() : 0;
          row.add("readers read MiB", mib(read_bytes), 1);
          row.add("probers cut", static_cast<double>(count_cut(prober.clients)));
          if (hostile.kind == HostileCase::Kind::chunks && !sent[0].empty()) {
            row.add("bytes answered", static_cast<double>(sent[0][0].bytes_after));
            row.add("frames answered", static_cast<double>(sent[0][0].frames_after));
          }
          table.notes.push_back(
              fmt::format("{}: {}", hostile.row, sent[0].empty() ? "not sent" : answer_text(sent[0][0])));
          for (auto* opened : {&senders, &readers, &prober}) close_clients(runtime, opened->clients);
          runtime.stop();
        },
        true);
  }
  // A second pass adds the two memory goals for each case that ran, keyed by its row name.
  for (const HostileCase& hostile : hostile_cases) {
    if (std::find(options.hostile_cases.begin(), options.hostile_cases.end(), hostile.name) ==
        options.hostile_cases.end()) {
      continue;
    }
    table.goals.push_back(Goal{std::string(hostile.row), "rise / message", false, 4.0,
                               fmt::format("{}: peak rise at most 4 times the message", hostile.row)});
    table.goals.push_back(Goal{std::string(hostile.row), "after over before MiB", false, 64.0,
                               fmt::format("{}: resident size back within 64 MiB after", hostile.row)});
  }
  return table;
}

}  // namespace orvel::load
