// The listener and the server's life: bind, announce, accept in turn onto the
// runtime's workers, and the graceful stop.
#include "net/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <utility>

#include "net/limits/connection_seats.hpp"
#include "net/transport/accept_failures.hpp"
#include "net/transport/beast.hpp"
#include "net/transport/http_session.hpp"
#include "net/limits/line_limits.hpp"
#include "net/session/periodic.hpp"
#include "net/transport/websocket_session.hpp"
#include "support/log.hpp"
#include "support/memory.hpp"

namespace orvel::net {

namespace {

constexpr std::string_view log_target = "orvel_net";

// A failed accept (no file descriptor left, say) is tried again after this.
constexpr std::chrono::milliseconds accept_retry_pause{100};

std::error_code to_std_error(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return {ec.value(), std::system_category()};
  return ec;
}

class Listener {
 public:
  Listener(Runtime& runtime, tcp::acceptor acceptor, std::shared_ptr<const HttpServing> serving)
      : runtime_(runtime),
        acceptor_(std::move(acceptor)),
        pause_(acceptor_.get_executor()),
        serving_(std::move(serving)) {}

  // `self` keeps the listener alive while it accepts.
  asio::awaitable<void> accept_loop(std::shared_ptr<Listener> /*self*/) {
    while (!stopped_) {
      // Each connection lives on the worker it is accepted onto.
      const asio::any_io_executor worker = runtime_.next_context().get_executor();
      auto [ec, socket] = co_await acceptor_.async_accept(worker, use_awaitable_nothrow);
      if (stopped_) co_return;
      if (ec) {
        if (const auto report = failures_.failed(AcceptFailureRun::Clock::now())) log_failure(*report, ec);
        pause_.expires_after(accept_retry_pause);
        co_await pause_.async_wait(use_awaitable_nothrow);
        continue;
      }
      if (const auto report = failures_.succeeded()) {
        log::info(log_target, "accepting again", {log::unsigned_integer("failed_accepts", report->failures)});
      }
      // Every write is a whole batch of frames: nothing is gained by holding
      // a small one back until the last is acknowledged.
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      start_http_session(std::move(socket), serving_);
    }
  }

  // On the listener's worker: no accept after this one.
  void stop() {
    stopped_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
    serving_->connections->stop_all();
  }

 private:
  // A run of failures is logged as it starts and then once per report
  // interval, not at every retry.
  static void log_failure(const AcceptFailureRun::Report& report, const error_code& ec) {
    if (report.kind == AcceptFailureRun::Report::Kind::started) {
      log::warn(log_target, "accept failed", {log::display("error", ec.message())});
    } else {
      log::warn(log_target, "accept still failing",
                {log::unsigned_integer("failed_accepts", report.failures), log::display("error", ec.message())});
    }
  }

  Runtime& runtime_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::shared_ptr<const HttpServing> serving_;
  AcceptFailureRun failures_;
  bool stopped_ = false;
};

// Gives memory that large messages and ended connections freed back to the
// system, once a second at most, for as long as the process runs.
asio::awaitable<void> return_memory_loop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(use_awaitable_nothrow);
    return_noted_memory();
  }
}

// Once a second, for as long as the addresses' accounts live: one line per
// address whose connections were refused, with how many (a refused
// connection writes no line of its own), and the count of each kind of line
// the log left out.
asio::awaitable<void> log_counts_loop(std::weak_ptr<AddressAccounts> accounts) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(use_awaitable_nothrow);
    const auto addresses = accounts.lock();
    if (!addresses) co_return;
    for (const auto& refused : addresses->take_refusals()) {
      write_limited(LoggedLine::connections_refused, refused.account ? refused.account->lines() : nullptr,
                    {log::display("peer_addr", refused.key), log::unsigned_integer("count", refused.count)});
    }
    log_left_out_lines(LineLimits::Clock::now());
  }
}

// The files the process holds now, as /proc lists its descriptors; when
// that can't be read, more than a server with a few dozen workers holds.
std::uint64_t files_in_use() {
  std::error_code ec;
  std::uint64_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return ec ? 256 : count;
}

// The total of open connections: what the file limit leaves once the
// server holds what it holds to serve (the listener, the workers, the
// database), or the configured total when that is lower; zero (no total)
// when neither limits them.
std::uint32_t server_connections(std::uint32_t configured) {
  rlimit limit{};
  std::uint64_t allowed = 0;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    allowed = seats_for_file_limit(limit.rlim_cur, files_in_use());
  }
  if (allowed == 0 || (configured != 0 && configured <= allowed)) return configured;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(allowed, std::numeric_limits<std::uint32_t>::max()));
}

std::expected<tcp::acceptor, error_code> bind_listener(asio::io_context& context, const SocketAddress& address) {
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address.ip, ec);
  if (ec) return std::unexpected(ec);
  const tcp::endpoint endpoint(ip, address.port);
  tcp::acceptor acceptor(context);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

}  // namespace

std::expected<void, std::error_code> run_server(Runtime& runtime, ServerState state, const SocketAddress& address,
                                                ReadyCallback ready, const ShutdownSignal& shutdown,
                                                ServerOptions options) {
  // The server's bound objects, made from its limits unless given (the
  // accounts below, once listening); the state counts in the outgoing
  // memory from here on, before any task runs.
  const ServerLimits& totals = options.server_limits;
  if (!options.outgoing) options.outgoing = std::make_shared<OutgoingMemory>(totals.outgoing_budget_bytes);
  if (!options.incoming) {
    options.incoming = std::make_shared<IncomingBudget>(totals.incoming_budget_bytes, options.limits.share_patience);
  }
  state.registries().outgoing = options.outgoing;

  // The time and weather broadcasts run until the process ends, also when
  // binding fails below.
  asio::co_spawn(runtime.next_context(), broadcast_world_time_loop(state), asio::detached);
  asio::co_spawn(runtime.next_context(), broadcast_world_weather_loop(state), asio::detached);
  asio::co_spawn(runtime.next_context(), return_memory_loop(), asio::detached);

  asio::io_context& home = runtime.context(0);
  auto acceptor = bind_listener(home, address);
  if (!acceptor) return std::unexpected(to_std_error(acceptor.error()));
  error_code ec;
  const tcp::endpoint bound = acceptor->local_endpoint(ec);
  if (ec) return std::unexpected(to_std_error(ec));

  // The configured address, as given: with port 0 the line shows port 0.
  log::info(log_target, "listening on " + address.to_string());
  if (ready) ready(to_socket_address(bound));

  // The accounts once listening: the total of connections is what the file
  // limit leaves beside the files the server holds by now.
  if (!options.addresses) {
    options.address_limits.max_server_connections =
        server_connections(options.address_limits.max_server_connections);
    options.addresses = AddressAccounts::create(options.address_limits);
  }
  if (!options.broadcasts) {
    options.broadcasts = BroadcastLink::create(home.get_executor(), options.server_limits.broadcast_total,
                                               options.server_limits.broadcast_full_rate_players);
  }
  asio::co_spawn(home, log_counts_loop(options.addresses), asio::detached);
  auto refusals = std::make_shared<RefusalAnswers>(options.address_limits);
  auto serving = std::make_shared<const HttpServing>(
      HttpServing{std::move(state), std::make_shared<const ServerOptions>(std::move(options)),
                  std::make_shared<HttpConnections>(), std::move(refusals)});
  auto listener = std::make_shared<Listener>(runtime, std::move(*acceptor), serving);
  asio::co_spawn(home, listener->accept_loop(listener), asio::detached);

  shutdown.wait();
  asio::post(home, [listener] { listener->stop(); });
  serving->connections->wait_until_empty();
  return {};
}

}  // namespace orvel::net
