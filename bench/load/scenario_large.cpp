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
#include "support/log.hpp"

namespace orvel::load {

namespace {

constexpr std::string_view log_target = "orvel_load";
constexpr double mebibyte = 1024.0 * 1024.0;
constexpr auto sample_period = std::chrono::milliseconds(20);
constexpr std::uint64_t significant_bytes = std::uint64_t{1} << 30;

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / mebibyte; }

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

Clock::duration seconds_of(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The server's resident size, sampled on a thread of its own from
// construction to `stop`. The server is killed once it passes the cap, or
// when the machine has less than the reserve left, so that a server that
// builds trees of what it reads fails alone.
class MemoryWatch {
 public:
  MemoryWatch(pid_t pid, const Options& options)
      : pid_(pid), cap_(options.memory_cap), reserve_(options.memory_reserve), started_(Clock::now()), thread_([this] {
          run();
        }) {}
  ~MemoryWatch() { stop(); }
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  void stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t latest() const {
    const std::lock_guard lock(mutex_);
    return samples_.empty() ? 0 : samples_.back().second;
  }
  std::uint64_t peak_since(Clock::time_point from) const {
    const std::lock_guard lock(mutex_);
    std::uint64_t peak = 0;
    for (const auto& [at, bytes] : samples_) {
      if (at >= from) peak = std::max(peak, bytes);
    }
    return peak;
  }
  bool killed() const noexcept { return killed_.load(); }
  // Killed past the cap rather than for the machine's sake.
  bool killed_at_cap() const noexcept { return killed_at_cap_.load(); }
  // The process was gone at a sample (it ended, or was killed).
  bool ended() const noexcept { return ended_.load(); }
  // Seconds since the watch started and resident bytes, one line a sample,
  // with the marks the scenario set.
  void write_trace(const std::string& path, const std::vector<std::pair<std::string, Clock::time_point>>& marks) const {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    const std::lock_guard lock(mutex_);
    std::fputs("seconds,resident_mib\n", file);
    for (const auto& [at, bytes] : samples_) {
      std::fprintf(file, "%.3f,%.1f\n", std::chrono::duration<double>(at - started_).count(), mib(bytes));
    }
    for (const auto& [name, at] : marks) {
      std::fprintf(file, "# %.3f %s\n", std::chrono::duration<double>(at - started_).count(), name.c_str());
    }
    std::fclose(file);
  }

 private:
  void run() {
    while (!stopping_.load()) {
      const std::uint64_t bytes = resident_bytes(pid_);
      if (bytes == 0) {
        ended_.store(true);
      } else {
        const std::lock_guard lock(mutex_);
        samples_.emplace_back(Clock::now(), bytes);
      }
      // The machine's memory counts once the server holds a good part of it:
      // other work on the machine comes and goes.
      const std::uint64_t available = available_memory_bytes();
      const bool low = available != 0 && available < reserve_ && bytes > significant_bytes;
      if ((bytes > cap_ || low) && !killed_.load()) {
        ::kill(pid_, SIGKILL);
        killed_.store(true);
        killed_at_cap_.store(bytes > cap_);
        log::warn(log_target, low ? "server killed: the machine's memory ran low" : "server killed past the memory cap",
                  {log::integer("pid", pid_), log::unsigned_integer("resident_bytes", bytes),
                   log::unsigned_integer("available_bytes", available)});
      }
      std::this_thread::sleep_for(sample_period);
    }
  }

  pid_t pid_;
  std::uint64_t cap_;
  std::uint64_t reserve_;
  Clock::time_point started_;
  mutable std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::uint64_t>> samples_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> killed_{false};
  std::atomic<bool> killed_at_cap_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;  // last: it starts once everything it reads exists
};

// Clients that play: each asks for one chunk at a steady rate and waits for
// the answer. A request's wait counts from the moment it was due, so that a
// stalled server is charged for the requests it kept from being sent.
class Players {
 public:
  struct Sample {
    Clock::time_point due;
    std::int64_t wait_ns = 0;        // from when it was due
    std::int64_t round_trip_ns = 0;  // from when it was sent
  };

  Players(std::vector<std::shared_ptr<Client>>& clients, double hz) : clients_(clients), logs_(clients.size()) {
    const auto period = seconds_of(1.0 / hz);
    const auto count = static_cast<long>(std::max<std::size_t>(1, clients.size()));
    auto driver = [this, period, count](std::shared_ptr<Client> client) -> asio::awaitable<void> {
      Log& log = logs_[client->index()];
      const auto index = static_cast<int>(client->index());
      const std::array<protocol::ChunkCoord, 1> chunk{{{index % world_chunks, index / world_chunks % world_chunks}}};
      asio::steady_timer timer(client->executor());
      // Phases spread evenly over one period.
      Clock::time_point due = Clock::now() + period * static_cast<long>(client->index()) / count;
      while (running_.load(std::memory_order_relaxed) && client->is_open()) {
        timer.expires_at(due);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        const std::uint64_t id = client->next_request_id();
        const Clock::time_point sent = Clock::now();
        const auto answered = co_await client->exchange(load_chunks_frame(id, chunk), id, std::chrono::seconds(120));
        if (answered) {
          log.samples.push_back(Sample{due, (*answered - due).count(), (*answered - sent).count()});
        } else {
          ++log.unanswered;
        }
        due += period;
      }
    };
    thread_ = std::thread([this, driver] { run_drivers(clients_, driver, std::chrono::hours(1)); });
  }
  ~Players() { stop(); }
  Players(const Players&) = delete;
  Players& operator=(const Players&) = delete;

  void stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
  }
  // After `stop`: the waits of the requests due within [from, to), counted
  // from when each was due, or from when it was sent.
  Histogram waits(Clock::time_point from, Clock::time_point to, bool from_sending = false) const {
    Histogram histogram;
    for (const Log& log : logs_) {
      for (const Sample& sample : log.samples) {
        if (sample.due >= from && sample.due < to)
          histogram.record(from_sending ? sample.round_trip_ns : sample.wait_ns);
      }
    }
    return histogram;
  }
  // After `stop`: each client's worst wait among the requests due within
  // [from, to), counted from when each was due.
  std::vector<std::int64_t> worst_waits(Clock::time_point from, Clock::time_point to) const {
    std::vector<std::int64_t> worst(logs_.size(), 0);
    for (std::size_t i = 0; i < logs_.size(); ++i) {
      for (const Sample& sample : logs_[i].samples) {
        if (sample.due >= from && sample.due < to) worst[i] = std::max(worst[i], sample.wait_ns);
      }
    }
    if (worst.empty()) worst.push_back(0);
    return worst;
  }
  std::uint64_t unanswered() const {
    std::uint64_t total = 0;
    for (const Log& log : logs_) total += log.unanswered;
    return total;
  }

 private:
  struct Log {
    std::vector<Sample> samples;
    std::uint64_t unanswered = 0;
  };
  std::vector<std::shared_ptr<Client>>& clients_;
  std::vector<Log> logs_;  // by client index; each touched on its client's thread until `stop`
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// One message sent and its answer.
struct Sent {
  std::uint64_t bytes = 0;
  Clock::time_point started{};
  Clock::time_point written{};  // when its last frame had been written
  std::optional<Clock::time_point> answered;
  ServerFrame answer;
  // With `await_quiet`: what arrived from the send until a second without
  // anything new.
  std::uint64_t bytes_after = 0;
  std::uint64_t frames_after = 0;
};

struct Message {
  std::uint64_t request_id = 0;
  std::string text;
};

// Sends the messages one after the other on the client's thread, each once
// the previous one has been answered, and stops at the first unanswered one.
// `done` arrives at the end.
void send_in_turn(const std::shared_ptr<Client>& client, std::vector<Message> messages, Clock::duration timeout,
                  bool await_quiet, std::vector<Sent>& out, Countdown& done) {
  out.assign(messages.size(), Sent{});
  asio::co_spawn(
      client->executor(),
      [client, messages = std::move(messages), timeout, await_quiet, &out]() mutable -> asio::awaitable<void> {
        for (std::size_t i = 0; i < messages.size(); ++i) {
          Sent& sent = out[i];
          sent.bytes = messages[i].text.size();
          const std::uint64_t bytes_before = client->bytes_read();
          const std::uint64_t frames_before = client->counts().frames;
          sent.started = Clock::now();
          sent.answered = co_await client->exchange(std::move(messages[i].text), messages[i].request_id, timeout);
          messages[i].text = std::string();
          if (!sent.answered) co_return;
          sent.written = client->last_write_end();
          sent.answer = client->answer();
          if (await_quiet) {
            asio::steady_timer timer(client->executor());
            std::uint64_t seen = client->bytes_read();
            do {
              seen = client->bytes_read();
              timer.expires_after(std::chrono::seconds(1));
              co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            } while (client->bytes_read() != seen && client->is_open());
            sent.bytes_after = client->bytes_read() - bytes_before;
            sent.frames_after = client->counts().frames - frames_before;
          }
        }
      },
      [&done](std::exception_ptr) { done.arrive(); });
}

std::string answer_text(const Sent& sent) {
  if (!sent.answered) return "no answer";
  const std::string_view ok = !sent.answer.ok ? "" : (*sent.answer.ok ? " ok" : " ok=false");
  const std::string code =
      sent.answer.error_code.empty() ? std::string() : fmt::format(" `{}`", sent.answer.error_code);
  return fmt::format("`{}`{}{}", frame_kind_name(sent.answer.kind), ok, code);
}

std::size_t count_cut(const std::vector<std::shared_ptr<Client>>& clients) {
  std::size_t cut = 0;
  for (const auto& client : clients) cut += client && !client->is_open() ? 1 : 0;
  return cut;
}

void add_memory_figures(Table& table, Row& row, const MemoryWatch& watch, std::uint64_t before, std::uint64_t peak,
                        std::uint64_t after, std::uint64_t in_flight, std::uint64_t cap) {
  row.add("RSS before MiB", mib(before), 1);
  if (watch.killed() && !watch.killed_at_cap()) {
    // Not the server's figure: the case is to be run again on a quieter machine.
    row.add("killed for the machine", 1.0);
    table.notes.push_back(
        fmt::format("{}: the server was killed because the machine ran low on memory; no figures", row.server));
    return;
  }
  if (watch.killed_at_cap()) peak = std::max(peak, cap);
  row.add("peak MiB", mib(peak), 1);
  row.add("peak over before MiB", mib(peak > before ? peak - before : 0), 1);
  row.add("rise / message", static_cast<double>(peak > before ? peak - before : 0) / static_cast<double>(in_flight), 2);
  if (watch.killed_at_cap()) {
    row.add(fmt::format("killed past {} MiB", cap / 1024 / 1024), 1.0);
    table.notes.push_back(
        fmt::format("{}: killed past the cap; its peak and rise are at least the figures shown", row.server));
  } else if (watch.ended()) {
    row.add("server ended", 1.0);
  } else {
    row.add("RSS after MiB", mib(after), 1);
    row.add("after over before MiB", mib(after) - mib(before), 1);
  }
}

// The server's processor use in processors over the next `seconds`.
double cpu_rate(pid_t pid, double seconds) {
  const double before = cpu_seconds(pid);
  sleep_seconds(seconds);
  return (cpu_seconds(pid) - before) / seconds;
}

// Waits until the server works no more than it did at rest (`rest_rate`
// processors, plus a tenth) over a whole second, or until `max_seconds`:
// a server may go on after its answer (freeing what it read, sending an
// echo), and what it holds afterwards is measured once it has finished.
// The seconds it took.
double wait_until_quiet(pid_t pid, double rest_rate, double max_seconds) {
  const Clock::time_point from = Clock::now();
  const auto limit = seconds_of(max_seconds);
  while (Clock::now() - from < limit) {
    if (cpu_rate(pid, 1.0) <= rest_rate + 0.1) break;
  }
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// What the server holds once it has finished with the messages sent from
// `from` on: it has gone quiet, then settled for the options' seconds. The
// profile, if one runs, ends here.
struct Settled {
  double busy_seconds = 0.0;  // from the call until the server was quiet
  Clock::time_point at{};
  std::uint64_t resident = 0;
  std::uint64_t peak = 0;  // since `from`
};

Settled settle(pid_t pid, double rest_rate, const Options& options, const MemoryWatch& watch, Clock::time_point from,
               std::unique_ptr<Profiler>& profiler) {
  Settled settled;
  settled.busy_seconds = wait_until_quiet(pid, rest_rate, options.answer_timeout);
  sleep_seconds(options.settle_seconds);
  settled.at = Clock::now();
  settled.resident = watch.latest();
  settled.peak = watch.peak_since(from);
  if (profiler) profiler->stop();
  return settled;
}

std::string server_setting(const Options& options) {
  return options.connect ? fmt::format("the server at {}:{}", options.connect->host, options.connect->port)
                         : fmt::format("server `{}`", options.server_program);
}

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
        if (sender.opened == 0 || server.pid == 0) {
          log::warn(log_target, "large messages: no sender, or no server process to watch");
          close_clients(runtime, players.clients);
          close_clients(runtime, sender.clients);
          return;
        }
        sender.clients[0]->set_frame_limit(options.frame_bytes);
        MemoryWatch watch(server.pid, options);
        Players playing(players.clients, options.large_player_hz);

        sleep_seconds(options.warmup);
        const Clock::time_point before_from = Clock::now();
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
          send_in_turn(sender.clients[0], std::move(action), timeout, false, action_sent, done);
          done.wait_for(timeout + std::chrono::seconds(10));
        }
        if (sender.clients[0]->is_open()) {
          Countdown done(1);
          send_in_turn(sender.clients[0], std::move(state), timeout, false, state_sent, done);
          done.wait_for(timeout + std::chrono::seconds(10));
        }
        const Clock::time_point large_to = Clock::now();
        const Settled settled = settle(server.pid, rest_rate, options, watch, large_from, profiler);
        const double busy_after = settled.busy_seconds;
        const Clock::time_point after_to = settled.at;
        const std::uint64_t rss_after = settled.resident;
        const std::uint64_t peak = settled.peak;
        playing.stop();
        watch.stop();
        if (!options.rss_trace.empty()) {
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
        add_memory_figures(table, row, watch, rss_before, peak, rss_after, options.large_bytes, options.memory_cap);
        const auto add_answer = [&](std::string_view name, const std::vector<Sent>& sent) {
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
  enum class Kind : std::uint8_t { action, state, chunks } kind;
  LargeValue value;
  std::size_t senders;  // connections sending at once
  std::size_t in_turn;  // messages each sends, one after the other's answer
};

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
    const std::uint64_t id = 1'000'000 + sender * 100 + k;
    switch (hostile.kind) {
      case HostileCase::Kind::action:
        messages.push_back({id, large_action_frame(id, hostile.value, options.large_bytes)});
        break;
      case HostileCase::Kind::state:
        messages.push_back({id, large_entity_state_frame(id, hostile.value, options.large_bytes)});
        break;
      case HostileCase::Kind::chunks: {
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
          for (std::size_t s = 0; s < hostile.senders; ++s) messages.push_back(hostile_messages(hostile, s, options));
          Opened senders = open_clients(runtime, plan_for(server, hostile.senders, hostile.senders, "hostile-"));
          Opened readers = open_clients(runtime, plan_for(server, 2, 2, "reader-"));
          // One prober per server processor, opened one after the other: the
          // server hands connections to its workers in turn, so one of them
          // shares the sender's worker and the others do not.
          const std::size_t probers = std::max<std::size_t>(1, options.server_cpus.size());
          Opened prober = open_clients(runtime, plan_for(server, probers, 1, "probe-"));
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
          const std::uint64_t bytes = sent[0].empty() ? 0 : sent[0][0].bytes;
          row.add("message MiB", mib(bytes), 2);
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
          row.add("worst wait ms", milliseconds(*std::max_element(worst.begin(), worst.end())), 0);
          row.add("best prober's worst wait ms", milliseconds(*std::min_element(worst.begin(), worst.end())), 0);
          row.add("worst round trip ms", milliseconds(probing.waits(case_from, after_to, true).max()), 0);
          if (probing.unanswered() > 0) row.add("probes unanswered", static_cast<double>(probing.unanswered()));
          row.add("senders cut", static_cast<double>(count_cut(senders.clients)));
          row.add("readers cut", static_cast<double>(count_cut(readers.clients)));
          std::uint64_t read_bytes = 0;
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
