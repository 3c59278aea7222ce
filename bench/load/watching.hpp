// What the scenarios of large, hostile and abusive messages share: the
// server's resident size sampled on a thread of its own (and the server
// killed past a cap), players whose waits are logged, messages sent in turn
// and their answers, and the wait until the server has finished with them.
#pragma once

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

inline constexpr std::string_view watch_log_target = "orvel_load";

inline constexpr double mebibyte_bytes = 1024.0 * 1024.0;
constexpr auto sample_period = std::chrono::milliseconds(20);
constexpr std::uint64_t significant_bytes = std::uint64_t{1} << 30;

inline double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / mebibyte_bytes; }

inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline Clock::duration seconds_of(double seconds) {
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
  std::uint64_t peak_since(Clock::time_point from) const { return peak_of(samples_, from); }
  // The most the machine's TCP buffers held together at a sample since
  // `from` (every socket of the machine, the generator's included).
  std::uint64_t tcp_peak_since(Clock::time_point from) const { return peak_of(tcp_samples_, from); }
  bool killed() const noexcept { return killed_.load(); }
  // Killed past the cap rather than for the machine's sake.
  bool killed_at_cap() const noexcept { return killed_at_cap_.load(); }
  // The process was gone at a sample (it ended, or was killed).
  bool ended() const noexcept { return ended_.load(); }
  // When it was killed; read once `killed` is true.
  Clock::time_point killed_at() const {
    const std::lock_guard lock(mutex_);
    return killed_at_;
  }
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
  using Samples = std::vector<std::pair<Clock::time_point, std::uint64_t>>;

  std::uint64_t peak_of(const Samples& samples, Clock::time_point from) const {
    const std::lock_guard lock(mutex_);
    std::uint64_t peak = 0;
    for (const auto& [at, bytes] : samples) {
      if (at >= from) peak = std::max(peak, bytes);
    }
    return peak;
  }

  void run() {
    while (!stopping_.load()) {
      const std::uint64_t bytes = resident_bytes(pid_);
      const std::uint64_t tcp = tcp_memory_bytes();
      if (bytes == 0) {
        ended_.store(true);
      } else {
        const std::lock_guard lock(mutex_);
        samples_.emplace_back(Clock::now(), bytes);
        tcp_samples_.emplace_back(samples_.back().first, tcp);
      }
      // The machine's memory counts once the server holds a good part of it:
      // other work on the machine comes and goes.
      const std::uint64_t available = available_memory_bytes();
      const bool low = available != 0 && available < reserve_ && bytes > significant_bytes;
      if ((bytes > cap_ || low) && !killed_.load()) {
        ::kill(pid_, SIGKILL);
        {
          const std::lock_guard lock(mutex_);
          killed_at_ = Clock::now();
        }
        killed_.store(true);
        killed_at_cap_.store(bytes > cap_);
        log::warn(watch_log_target,
                  low ? "server killed: the machine's memory ran low" : "server killed past the memory cap",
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
  Samples samples_;
  Samples tcp_samples_;
  Clock::time_point killed_at_{};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> killed_{false};
  std::atomic<bool> killed_at_cap_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;  // last: it starts once everything it reads exists
};

// The processors the server and the generator kept busy over a window, on
// average (1.0 is one processor all the time).
struct ProcessorUse {
  pid_t server;
  Clock::time_point from = Clock::now();
  double server_cpus = cpu_seconds(server);
  double generator_cpus = cpu_seconds(0);

  // The window ends.
  void stop() {
    const double seconds = ms_between(from, Clock::now()) / 1000.0;
    server_cpus = (cpu_seconds(server) - server_cpus) / seconds;
    generator_cpus = (cpu_seconds(0) - generator_cpus) / seconds;
  }
  void add(Row& row) const {
    row.add("server CPUs", server_cpus, 2);
    row.add("generator CPUs", generator_cpus, 2);
  }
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

  // What a player asks for: its request with the id, by its index; none
  // asks for one chunk.
  using Request = std::string (*)(std::uint64_t request_id, std::size_t index);

  Players(std::vector<std::shared_ptr<Client>>& clients, double hz, Request request = nullptr)
      : clients_(clients), logs_(clients.size()) {
    const auto period = seconds_of(1.0 / hz);
    const auto count = static_cast<long>(std::max<std::size_t>(1, clients.size()));
    auto driver = [this, period, count, request](std::shared_ptr<Client> client) -> asio::awaitable<void> {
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
        // Built apart: GCC destroys a temporary of a conditional inside co_await twice.
        std::string text = request != nullptr ? request(id, client->index()) : load_chunks_frame(id, chunk);
        const auto answered = co_await client->exchange(std::move(text), id, std::chrono::seconds(120));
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
inline void send_in_turn(const std::shared_ptr<Client>& client, std::vector<Message> messages, Clock::duration timeout,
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

inline std::string answer_text(const Sent& sent) {
  if (!sent.answered) return "no answer";
  const std::string_view ok = !sent.answer.ok ? "" : (*sent.answer.ok ? " ok" : " ok=false");
  const std::string code =
      sent.answer.error_code.empty() ? std::string() : fmt::format(" `{}`", sent.answer.error_code);
  return fmt::format("`{}`{}{}", frame_kind_name(sent.answer.kind), ok, code);
}

inline std::size_t count_cut(const std::vector<std::shared_ptr<Client>>& clients) {
  std::size_t cut = 0;
  for (const auto& client : clients) cut += client && !client->is_open() ? 1 : 0;
  return cut;
}

inline void add_memory_figures(Table& table, Row& row, const MemoryWatch& watch, std::uint64_t before,
                               std::uint64_t peak,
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
inline double cpu_rate(pid_t pid, double seconds) {
  const double before = cpu_seconds(pid);
  sleep_seconds(seconds);
  return (cpu_seconds(pid) - before) / seconds;
}

// Waits until the server works no more than it did at rest (`rest_rate`
// processors, plus a tenth) over a whole second, or until `max_seconds`:
// a server may go on after its answer (freeing what it read, sending an
// echo), and what it holds afterwards is measured once it has finished.
// The seconds it took.
inline double wait_until_quiet(pid_t pid, double rest_rate, double max_seconds) {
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

inline Settled settle(pid_t pid, double rest_rate, const Options& options, const MemoryWatch& watch,
                      Clock::time_point from,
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

inline std::string server_setting(const Options& options) {
  return options.connect ? fmt::format("the server at {}:{}", options.connect->host, options.connect->port)
                         : fmt::format("server `{}`", options.server_program);
}


}  // namespace orvel::load
