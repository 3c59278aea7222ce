// Servers started for a run, clients opened and closed in bulk, the window.
#include "load/scenario.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>
#include <utility>

#include "support/log.hpp"

namespace orvel::load {

namespace {
constexpr std::string_view log_target = "orvel_load";
}  // namespace

// A game server always uses /ws and ignores broadcast. The other servers take /broadcast or /echo.
Endpoint LiveServer::endpoint(bool broadcast) const {
  Endpoint endpoint;
  endpoint.host = host;
  endpoint.port = port;
  endpoint.path = is_game() ? "/ws" : (broadcast ? "/broadcast" : "/echo");
  return endpoint;
}

// Only non-game servers get a size-specific path; for example, 4096 bytes gives /reply/4096. Game
// servers keep /ws, and bytes is not used.
Endpoint LiveServer::reply_endpoint(std::uint64_t bytes) const {
  Endpoint endpoint = this->endpoint();
  if (!is_game()) endpoint.path = "/reply/" + std::to_string(bytes);
  return endpoint;
}

// bare is always included; bare_per_frame is included only when the option asks for it.
std::vector<ServerKind> Servers::bare_kinds() const {
  std::vector<ServerKind> kinds{ServerKind::bare};
  if (options_.bare_per_frame) kinds.push_back(ServerKind::bare_per_frame);
  return kinds;
}

std::string server_name(ServerKind kind) {
  switch (kind) {
    case ServerKind::game: return "orvel-server";
    case ServerKind::baseline: return "baseline";
    case ServerKind::bare: return "bare, gather writes";
    case ServerKind::bare_per_frame: return "bare, one write per frame";
  }
  return "server";
}

// Bare kinds come first, so add_ratio has seen the bare figures before any game row. When a
// baseline program is set, baseline precedes game.
std::vector<ServerKind> Servers::compared_kinds() const {
  std::vector<ServerKind> kinds = bare_kinds();
  const std::vector<ServerKind> games = game_kinds();
  kinds.insert(kinds.end(), games.begin(), games.end());
  return kinds;
}

std::vector<ServerKind> Servers::game_kinds() const {
  if (options_.baseline_program.empty()) return {ServerKind::game};
  return {ServerKind::baseline, ServerKind::game};
}

// Starts the server, waits for health, hands it to use, then stops it. It returns false without
// calling use when no port is found, the start fails, or health never comes. With
// options_.connect, a game server is not started or stopped: use gets the given address and
// options_.server_pid.
bool Servers::with(ServerKind kind, const std::function<void(const LiveServer&)>& use, bool capped,
                   bool address_limits, std::uint64_t open_files) {
  LiveServer server;
  server.kind = kind;
  server.name = server_name(kind);
  if (options_.source_addresses > 1) server.sources = loopback_addresses(0, 1, options_.source_addresses);
  if (kind == ServerKind::game && options_.connect) {
    server.host = options_.connect->host;
    server.port = options_.connect->port;
    server.pid = options_.server_pid;
    use(server);
    return true;
  }
  // The port is chosen here and passed to the server through ORVEL_SERVER_ADDR or --addr.
  const auto port = free_port();
  if (!port) {
    log::warn(log_target, "no free port");
    return false;
  }
  server.port = *port;
  // Each start gets a new serial, so the logs, world database, perf and futex files of successive
  // servers in the same folder do not overwrite each other.
  const int serial = ++serial_;
  Launch launch;
  launch.cpus = options_.server_cpus;
  // The address space limit applies only to capped runs; otherwise the server keeps the inherited
  // limit.
  if (capped) launch.address_space_bytes = options_.address_space_limit;
  const std::string address = server.host + ":" + std::to_string(server.port);
  if (server.is_game()) {
    launch.program = kind == ServerKind::baseline ? options_.baseline_program : options_.server_program;
    launch.log_path = folder_.path() + "/server-" + std::to_string(serial) + ".log";
    launch.environment = {
        "ORVEL_SERVER_ADDR=" + address,
        "ORVEL_DATABASE_PATH=" + folder_.path() + "/world-" + std::to_string(serial) + ".sqlite3",
        "ORVEL_ITEMS_PATH=" + options_.content_dir + "/items.json",
        "ORVEL_RECIPES_PATH=" + options_.content_dir + "/recipes.json",
        "NO_COLOR=1",
    };
    // Either the caller's flag or the option keeps the server's own client limits in place.
    if (!address_limits && !options_.address_limits) {
      // What the server can do, without the limits it puts on clients: none
      // per address, and no total for broadcasts (its default holds chat to
      // a thousand lines a second, which the fan-out passes at 1,000 players).
      for (const char* off : {"ORVEL_ADDRESS_LIMITS=off", "ORVEL_BROADCAST_LINES=0", "ORVEL_BROADCAST_BYTES=0"}) {
        launch.environment.emplace_back(off);
      }
    }
    // Only game servers get the open-files limit; bare servers inherit it.
    launch.open_files = open_files;
  } else {
    launch.program = options_.bare_program;
    launch.log_path = folder_.path() + "/bare-" + std::to_string(serial) + ".log";
    launch.arguments = {"--addr", address};
    if (kind == ServerKind::bare_per_frame) launch.arguments.emplace_back("--per-frame");
    launch.environment = {"NO_COLOR=1"};
  }
  auto process = ServerProcess::start(launch);
  if (!process) {
    log::warn(log_target, "server not started",
              {log::display("program", launch.program), log::display("error", process.error())});
    return false;
  }
  // Healthy means GET /health answers 200 within 180 seconds.
  if (!(*process)->wait_until_healthy(server.host, server.port, std::chrono::seconds(180))) {
    log::warn(log_target, "server not healthy",
              {log::display("program", launch.program), log::display("log", launch.log_path)});
    return false;
  }
  server.pid = (*process)->pid();
  server.log_path = launch.log_path;
  if (options_.profile) {
    server.profile_path = folder_.path() + "/perf-" + std::to_string(serial) + ".data";
  }
  if (options_.count_futex) {
    server.futex_path = folder_.path() + "/futex-" + std::to_string(serial) + ".csv";
  }
  log::info(log_target, "server started",
            {log::display("server", server.name), log::integer("pid", server.pid), log::display("address", address),
             log::display("cpus", cpu_list_text(launch.cpus)), log::display("log", launch.log_path)});
  use(server);
  (*process)->stop();
  return true;
}

// Arrivals after the count has reached zero are ignored, so the counter never wraps below zero.
void Countdown::arrive() {
  const std::lock_guard lock(mutex_);
  if (left_ > 0 && --left_ == 0) done_.notify_all();
}

// True when the count reached zero, false when the timeout passed first.
bool Countdown::wait_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, timeout, [&] { return left_ == 0; });
}

void ClientLoops::ended() {
  const std::lock_guard lock(mutex_);
  if (++ended_ == spawned_) all_ended_.notify_all();
}

// The wait's result is ignored: after the timeout, stop goes on even if some loops have not ended.
// An empty task then runs on every runtime thread.
void ClientLoops::stop(LoadRuntime& runtime, std::chrono::seconds timeout) {
  running_.store(false);
  {
    std::unique_lock lock(mutex_);
    all_ended_.wait_for(lock, timeout, [&] { return ended_ >= spawned_; });
  }
  runtime.on_every_thread([](std::size_t) {});
}

namespace {

// Shared by all connectors. next hands out client indices atomically, and clients is sized in
// advance so each index is written by one connector only. latency has one histogram per slot, so
// no lock is needed; only first_failure takes the mutex.
struct OpenState {
  const OpenPlan* plan = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  std::mutex failure_mutex;
  std::string first_failure;
  std::vector<std::shared_ptr<Client>> clients;
  std::vector<Histogram> latency;  // one per connector
};

asio::awaitable<void> connector(LoadRuntime& runtime, OpenState& state, std::size_t thread, std::size_t slot,
                                Countdown& done) {
  const OpenPlan& plan = *state.plan;
  for (;;) {
    const std::size_t index = state.next.fetch_add(1);
    if (index >= plan.count) break;
    const Clock::time_point started = Clock::now();
    Endpoint endpoint = plan.endpoint;
    // Sources are assigned round robin by index; with 3 sources, client 4 uses sources[1].
    if (!plan.sources.empty()) endpoint.source = plan.sources[index % plan.sources.size()];
    std::shared_ptr<Client> client;
    bool ok = false;
    // Up to retries + 1 attempts, with a new Client for each and a one-second pause before every
    // retry. A failed client is closed before the next attempt.
    for (int attempt = 0; attempt <= plan.retries && !ok; ++attempt) {
      if (attempt > 0) {
        asio::steady_timer pause(runtime.context(thread), std::chrono::seconds(1));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      client = std::make_shared<Client>(runtime.context(thread), thread, index);
      client->check_sequence = plan.check_sequence;
      if (plan.read_rate > 0) client->set_read_rate(plan.read_rate);
      ok = co_await client->open(endpoint, plan.handler, plan.timeout, false, plan.receive_buffer);
      if (!ok) client->close();
    }
    // The open failure is the default reason; a failed hello or set-up replaces it below.
    std::string failure = client->failure();
    if (ok && !plan.hello_prefix.empty()) {
      const std::uint64_t id = client->next_request_id();
      const auto answered =
          co_await client->exchange(hello_frame(id, plan.hello_prefix + std::to_string(index)), id, plan.timeout);
      ok = answered.has_value();
      if (!ok) failure = "hello: no answer";
    }
    if (ok && plan.setup) {
      ok = co_await plan.setup(*client);
      if (!ok) failure = "set-up: no answer";
    }
    if (!ok) {
      const std::lock_guard lock(state.failure_mutex);
      if (state.first_failure.empty()) state.first_failure = failure;
    }
    // Latency covers the whole open, including retries, their pauses, the hello and the set-up.
    // Only successful clients are recorded.
    if (ok) state.latency[slot].record((Clock::now() - started).count());
    // With close_at_once, a successful client is closed right away, and its slot in clients stays
    // null.
    if (!ok || plan.close_at_once) client->close();
    if (!ok) {
      state.failed.fetch_add(1);
    } else if (!plan.close_at_once) {
      state.clients[index] = std::move(client);
    }
  }
  // Each connector arrives exactly once, after the shared index passes count.
  done.arrive();
}

}  // namespace

// Hello frames and sequence checks apply only to game servers. Retries, timeout, setup and the
// other plan fields keep OpenPlan's defaults.
OpenPlan plan_for(const LiveServer& server, std::size_t count, std::size_t concurrency, std::string_view hello_prefix,
                  bool broadcast) {
  OpenPlan plan;
  plan.endpoint = server.endpoint(broadcast);
  plan.count = count;
  plan.concurrency = concurrency;
  plan.hello_prefix = server.is_game() ? std::string(hello_prefix) : std::string();
  plan.check_sequence = server.is_game();
  plan.sources = server.sources;
  return plan;
}

Opened open_clients(LoadRuntime& runtime, const OpenPlan& plan) {
  OpenState state;
  state.plan = &plan;
  state.clients.resize(plan.count);
  // The connector count is min(concurrency, count), but at least 1: concurrency 64 with 10 clients
  // gives 10 connectors. With a count of 0, the single connector finds index 0 out of range and
  // arrives at once.
  const std::size_t connectors = std::max<std::size_t>(1, std::min(plan.concurrency, plan.count));
  state.latency.resize(connectors);
  Countdown done(connectors);
  const Clock::time_point started = Clock::now();
  for (std::size_t slot = 0; slot < connectors; ++slot) {
    // Connectors are spread round robin over the runtime's threads.
    const std::size_t thread = slot % runtime.size();
    asio::co_spawn(runtime.context(thread), connector(runtime, state, thread, slot, done), asio::detached);
  }
  // Every connector ends within the plan's timeouts for each of its clients.
  done.wait_for(std::chrono::hours(1));
  Opened opened;
  opened.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  opened.failed = state.failed.load();
  // opened counts successes even under close_at_once, where clients holds only null entries.
  opened.opened = plan.count - opened.failed;
  for (const Histogram& histogram : state.latency) opened.latency.merge(histogram);
  opened.clients = std::move(state.clients);
  if (opened.failed > 0) {
    log::warn(log_target, "connections failed to open",
              {log::unsigned_integer("failed", opened.failed), log::display("first", state.first_failure)});
  }
  return opened;
}

// Clients are grouped by their own thread, so counts are read and close runs on that thread. Null
// entries are skipped, and the caller's vector is left empty. Each thread adds into its own
// per_thread entry; the totals are summed afterwards.
ClientCounts close_clients(LoadRuntime& runtime, std::vector<std::shared_ptr<Client>>& clients) {
  std::vector<ClientCounts> per_thread(runtime.size());
  std::vector<std::vector<std::shared_ptr<Client>>> by_thread(runtime.size());
  for (auto& client : clients) {
    if (client) by_thread[client->thread_index()].push_back(std::move(client));
  }
  clients.clear();
  runtime.on_every_thread([&](std::size_t thread) {
    for (auto& client : by_thread[thread]) {
      per_thread[thread] += client->counts();
      client->close();
    }
    // The last references go on the clients' own thread.
    by_thread[thread].clear();
  });
  ClientCounts total;
  for (const ClientCounts& counts : per_thread) total += counts;
  return total;
}

// Sequence: warm-up sleep, then profilers start, then CPU counters are read. recording_ is true
// only for the measured window. CPU figures are CPU-seconds per wall second: 12 s of server CPU
// over a 4 s window gives 3.0 CPUs. cpu_seconds(0) measures this generator.
void Window::run(double warmup_seconds, double seconds, const LiveServer& server) {
  sleep_seconds(warmup_seconds);
  std::unique_ptr<Profiler> profiler;
  if (!server.profile_path.empty() && server.pid != 0) {
    profiler = Profiler::start(server.pid, server.profile_path, allowed_cpus());
  }
  std::unique_ptr<FutexCounter> futex;
  if (!server.futex_path.empty() && server.pid != 0) {
    futex = FutexCounter::start(server.pid, server.futex_path, allowed_cpus());
  }
  server_known_ = server.pid != 0;
  load_average_ = load_average_one_minute();
  const double server_before = server_known_ ? cpu_seconds(server.pid) : 0.0;
  const double load_before = cpu_seconds(0);
  const Clock::time_point opened = Clock::now();
  recording_.store(true);
  sleep_seconds(seconds);
  recording_.store(false);
  seconds_ = std::chrono::duration<double>(Clock::now() - opened).count();
  if (server_known_) server_cpus_ = (cpu_seconds(server.pid) - server_before) / seconds_;
  load_cpus_ = (cpu_seconds(0) - load_before) / seconds_;
  if (profiler) profiler->stop();
  // Cleared first, so a run without a readable futex count does not report the previous run's
  // counts.
  futex_.reset();
  if (futex) futex_ = futex->stop();
}

// Per-CPU rate: 30,000 per second on 3 server CPUs gives 10,000. Futex figures are per unit of
// work: 1,000 per second over 10 s is 10,000 units, so 5,000 wakes give 0.5.
void Window::add_cpu_figures(Row& row, double rate) const {
  if (server_known_) {
    row.add("server CPUs", server_cpus_, 2);
    if (server_cpus_ > 0) row.add("per server CPU-s", rate / server_cpus_);
  }
  row.add("generator CPUs", load_cpus_, 2);
  row.add("load", load_average_, 1);
  const double units = rate * seconds_;
  if (futex_ && units > 0) {
    row.add("futex wakes / unit", static_cast<double>(futex_->wakes) / units, 4);
    row.add("futex waits / unit", static_cast<double>(futex_->waits) / units, 4);
  }
}

Table start_table(std::string scenario, std::string setting) {
  Table table;
  table.scenario = std::move(scenario);
  table.setting = std::move(setting);
  // Each run's table holds one load entry, so median_table's concatenation gives one entry per
  // run.
  table.loads.push_back(load_average());
  return table;
}

// The bare row stores its rate and per-CPU rate in bare; bare_per_frame rows store nothing and get
// no ratio. Game rows are then divided by the stored values: 40,000 against a bare 50,000 gives
// 0.80.
void add_ratio(Row& row, const LiveServer& server, double rate, const Window& window, BareFigures& bare) {
  if (server.kind == ServerKind::bare) bare = BareFigures{rate, window.rate_per_cpu(rate)};
  if (!server.is_game()) return;
  if (bare.rate > 0) row.add("of bare", rate / bare.rate, 2);
  if (bare.per_cpu > 0 && window.rate_per_cpu(rate) > 0) {
    row.add("of bare per CPU-s", window.rate_per_cpu(rate) / bare.per_cpu, 2);
  }
}

// Commas every three digits from the right: 1234567 gives "1,234,567", and 0 gives "0".
std::string count_text(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double milliseconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// The medians and the 99th percentile are shown to two decimals, and the maximum to one.
void add_latency(Row& row, const Histogram& histogram, std::string_view prefix) {
  const std::string p(prefix);
  row.add(p + "p50 ms", milliseconds(histogram.percentile(0.50)), 2);
  row.add(p + "p99 ms", milliseconds(histogram.percentile(0.99)), 2);
  row.add(p + "max ms", milliseconds(histogram.max()), 1);
}

void add_checks(Row& row, const ClientCounts& counts) {
  row.add("frames", static_cast<double>(counts.frames));
  row.add("seq. not rising", static_cast<double>(counts.sequence_not_rising));
  row.add("of which between broadcasts", static_cast<double>(counts.broadcast_not_rising));
  // The unreadable figure is added only when nonzero. print_table still shows the column if any
  // row has it, with empty cells in the rows that do not.
  if (counts.unreadable > 0) row.add("unreadable", static_cast<double>(counts.unreadable));
}

}  // namespace orvel::load
