// What every scenario is made of: the servers it measures (started fresh for
// each run, pinned to the server processors), opening and closing many
// clients, the measured window, and the scenarios themselves.
#pragma once

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "load/client.hpp"
#include "load/histogram.hpp"
#include "load/options.hpp"
#include "load/processes.hpp"
#include "load/report.hpp"

namespace orvel::load {

// The bare server gathers its writes as the game server does; `bare_per_frame`
// is the same program writing one frame per write (--bare-per-frame).
// `baseline` is an earlier build of the game server (--baseline).
enum class ServerKind { bare, bare_per_frame, game, baseline };

struct LiveServer {
  ServerKind kind = ServerKind::game;
  std::string name;  // the table's row
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  pid_t pid = 0;             // 0: unknown (a running server named without --server-pid)
  std::string profile_path;  // with --perf: where the window's profile goes
  std::string futex_path;    // with --futex: where the window's futex count goes

  bool is_game() const noexcept { return kind == ServerKind::game || kind == ServerKind::baseline; }
  std::string log_path;  // the server's standard output, when the generator started it
  // Where the clients of plan_for come from (--source-addresses): empty for
  // the kernel's choice, 127.0.0.1.
  std::vector<std::string> sources;
  // The game server's "/ws", or the bare server's "/echo" or "/broadcast".
  Endpoint endpoint(bool broadcast = false) const;
  // The bare server's "/reply/<bytes>": every frame answered with one
  // prepared frame of that size.
  Endpoint reply_endpoint(std::uint64_t bytes) const;
};

// The name of a kind's rows.
std::string server_name(ServerKind kind);

class Servers {
 public:
  Servers(const Options& options, TempDir& folder) : options_(options), folder_(folder) {}

  // Starts a fresh server of the kind (the game server with a new database),
  // hands it to `use`, then stops it. With --connect the game server is the
  // running one. False when the server could not be started. A `capped`
  // server gets the address space limit of the options, so that a server
  // that builds huge trees of what it reads fails alone. A game server runs
  // with its per-address limits off (ORVEL_ADDRESS_LIMITS=off: every
  // connection a client of its own, as behind a proxy) and no broadcast
  // total (ORVEL_BROADCAST_LINES=0, ORVEL_BROADCAST_BYTES=0) unless
  // `address_limits`, which leaves them at the server's defaults; a server
  // that predates them ignores the settings.
  // `open_files`, when not 0, is the game server's limit on open files (as
  // `ulimit -n` would set it).
  bool with(ServerKind kind, const std::function<void(const LiveServer&)>& use, bool capped = false,
            bool address_limits = false, std::uint64_t open_files = 0);
  // The bare kinds a comparison runs: the bare server, and its variant that
  // writes one frame per write when asked for.
  std::vector<ServerKind> bare_kinds() const;
  // The bare kinds, then the game kinds.
  std::vector<ServerKind> compared_kinds() const;
  // The baseline game server when one is given, then the game server.
  std::vector<ServerKind> game_kinds() const;

 private:
  const Options& options_;
  TempDir& folder_;
  int serial_ = 0;
};

// Waits for a number of arrivals, with a deadline.
class Countdown {
 public:
  explicit Countdown(std::size_t count) : left_(count) {}
  void arrive();
  bool wait_for(std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t left_;
};

// Coroutines that drive clients for as long as a measurement lasts: each
// loops while `running()`. `stop` tells them to end, waits for them (up to
// `timeout`) and then for what they left queued on every thread.
class ClientLoops {
 public:
  bool running() const noexcept { return running_.load(std::memory_order_relaxed); }
  // `loop` is a callable returning `asio::awaitable<void>`; co_spawn keeps
  // it, and so its captures, alive while it runs.
  template <class Loop>
  void spawn(const asio::any_io_executor& executor, Loop loop) {
    {
      const std::lock_guard lock(mutex_);
      ++spawned_;
    }
    asio::co_spawn(executor, std::move(loop), [this](std::exception_ptr) { ended(); });
  }
  void stop(LoadRuntime& runtime, std::chrono::seconds timeout);

 private:
  void ended();

  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::size_t spawned_ = 0;
  std::size_t ended_ = 0;
};

// Runs `driver` on every client's thread; returns when all have ended.
template <class Driver>
bool run_drivers(std::vector<std::shared_ptr<Client>>& clients, Driver driver, std::chrono::seconds timeout) {
  std::size_t live = 0;
  for (const auto& client : clients) live += client ? 1 : 0;
  auto done = std::make_shared<Countdown>(live);
  for (const auto& client : clients) {
    if (!client) continue;
    // co_spawn keeps the outer lambda, and with it the driver's copy, alive
    // while the coroutine runs.
    asio::co_spawn(
        client->executor(), [driver, client] { return driver(client); },
        [done](std::exception_ptr) { done->arrive(); });
  }
  return done->wait_for(timeout);
}

struct OpenPlan {
  Endpoint endpoint;
  std::size_t count = 0;
  std::size_t concurrency = 64;
  // With a prefix, each client says hello as the prefix and its index and
  // waits for the answer (the game server).
  std::string hello_prefix;
  bool check_sequence = true;
  // Client i comes from sources[i % size]; none: the kernel's choice.
  std::vector<std::string> sources;
  // Each client's reading pace in bytes a second (0: as fast as they come)
  // and its socket's receive buffer (0: the kernel's).
  double read_rate = 0.0;
  int receive_buffer = 0;
  // A connection that fails to open (refused, or its upgrade or greeting
  // failed) is tried again this many times, a second apart, as a client
  // held back by a server's limits would.
  int retries = 0;
  Client::FrameHandler handler;
  // Further set-up on the client's thread once it is open; false fails it.
  std::function<asio::awaitable<bool>(Client&)> setup;
  // Close each client as soon as it is open (the connect storm).
  bool close_at_once = false;
  Clock::duration timeout = std::chrono::seconds(30);
};

struct Opened {
  std::vector<std::shared_ptr<Client>> clients;  // by index; null where opening failed
  std::size_t opened = 0;
  std::size_t failed = 0;
  double seconds = 0.0;
  Histogram latency;  // connect to greeting (and hello, and set-up)
};

// A plan for `count` clients of the server: greeted, and on the game server
// saying hello as the prefix and their index; the bare server echoes, or
// broadcasts with `broadcast`.
OpenPlan plan_for(const LiveServer& server, std::size_t count, std::size_t concurrency, std::string_view hello_prefix,
                  bool broadcast = false);

// Opens the clients, `concurrency` at a time spread over the threads; each
// client lives on the thread that opened it.
Opened open_clients(LoadRuntime& runtime, const OpenPlan& plan);

// Ends every client on its thread and sums their counts.
ClientCounts close_clients(LoadRuntime& runtime, std::vector<std::shared_ptr<Client>>& clients);

// The measured window: handlers record while it is open. The processor
// time of the server and of the generator is taken over the window, and the
// server is profiled over it when asked.
class Window {
 public:
  // Sleeps the warm-up, opens the window, sleeps its length, closes it.
  void run(double warmup_seconds, double seconds, const LiveServer& server);
  bool recording() const noexcept { return recording_.load(std::memory_order_relaxed); }
  double seconds() const noexcept { return seconds_; }
  // Processors kept busy on average (1.0 is one processor all the time).
  double server_cpus() const noexcept { return server_cpus_; }
  double load_cpus() const noexcept { return load_cpus_; }
  // Processor seconds the server used per second over the window.
  double rate_per_cpu(double rate) const noexcept { return server_cpus_ > 0 ? rate / server_cpus_ : 0.0; }
  // "server CPUs" and "generator CPUs" figures, the rate per processor
  // second of the server (what it does with the time it gets, whatever else
  // the machine runs) and the machine's one-minute load average as the
  // window opened; with --futex, the server's futex wake-ups and waits per
  // unit of the rate.
  void add_cpu_figures(Row& row, double rate) const;

 private:
  std::optional<FutexCounter::Counts> futex_;
  std::atomic<bool> recording_{false};
  double seconds_ = 0.0;
  double server_cpus_ = 0.0;
  double load_cpus_ = 0.0;
  double load_average_ = 0.0;
  bool server_known_ = false;
};

// A scenario's table, with the machine's load as it starts.
Table start_table(std::string scenario, std::string setting);
// The yardstick's figures of one comparison.
struct BareFigures {
  double rate = 0.0;
  double per_cpu = 0.0;
};
// Notes the (gathering) bare server's rate and rate per processor second,
// and adds the game server's as fractions of them: "of bare" and "of bare
// per CPU-s".
void add_ratio(Row& row, const LiveServer& server, double rate, const Window& window, BareFigures& bare);

// "4,000": thousands separated as the tables write them.
std::string count_text(std::size_t count);
void sleep_seconds(double seconds);
double milliseconds(std::int64_t nanoseconds);
void add_latency(Row& row, const Histogram& histogram, std::string_view unit_prefix = "");
void add_checks(Row& row, const ClientCounts& counts);

// One run of each scenario: a table with a row per server.
Table run_idle(const Options& options, Servers& servers);
Table run_round_trip(const Options& options, Servers& servers);
Table run_movement(const Options& options, Servers& servers);
Table run_knee(const Options& options, Servers& servers);
Table run_fanout(const Options& options, Servers& servers);
Table run_timed(const Options& options, Servers& servers);
Table run_slow_reader(const Options& options, Servers& servers);
Table run_storm(const Options& options, Servers& servers);
Table run_leave_together(const Options& options, Servers& servers);
Table run_large_messages(const Options& options, Servers& servers);
Table run_hostile(const Options& options, Servers& servers);
// What a handful of clients may cost the others (scenario_abuse.cpp).
Table run_budget(const Options& options, Servers& servers);
Table run_unfinished(const Options& options, Servers& servers);
Table run_floods(const Options& options, Servers& servers);
Table run_log_flood(const Options& options, Servers& servers);
Table run_memory_return(const Options& options, Servers& servers);
// What a client may cost the others over many connections from one address
// or several (scenario_many.cpp).
Table run_many_chat(const Options& options, Servers& servers);
Table run_many_holders(const Options& options, Servers& servers);
Table run_many_uploads(const Options& options, Servers& servers);
Table run_many_budget(const Options& options, Servers& servers);
Table run_many_floods(const Options& options, Servers& servers);
Table run_many_state(const Options& options, Servers& servers);
Table run_many_log(const Options& options, Servers& servers);
Table run_many_files(const Options& options, Servers& servers);
Table run_many_queues(const Options& options, Servers& servers);
// The broadcast total shared among addresses (scenario_shares.cpp).
Table run_lan_party(const Options& options, Servers& servers);
Table run_spread_floods(const Options& options, Servers& servers);

}  // namespace orvel::load
