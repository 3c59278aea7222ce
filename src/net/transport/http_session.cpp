// HTTP/1.1 on one connection: read a request, answer it, and go on while the
// client keeps the connection alive. The two routes are GET /health and the
// WebSocket upgrade on GET /ws; everything else is refused without a log
// line and without touching the server state.
#include "net/transport/http_session.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "net/limits/line_limits.hpp"
#include "net/transport/websocket_session.hpp"
#include "support/log.hpp"

namespace orvel::net {

namespace {

constexpr std::string_view log_target = "orvel_net";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response plain_response(unsigned version, http::status status, std::string_view body) {
  Response response{status, version};
  if (!body.empty()) {
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(body);
  }
  response.prepare_payload();
  return response;
}

Response method_not_allowed(const Request& request, std::string_view allowed) {
  Response response = plain_response(request.version(), http::status::method_not_allowed, {});
  response.set(http::field::allow, allowed);
  return response;
}

// The answer to every request that is not an upgrade.
Response route(const Request& request) {
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/health") {
    if (request.method() == http::verb::get) return plain_response(request.version(), http::status::ok, "ok");
    if (request.method() == http::verb::head) {
      // The headers GET would carry, without the body.
      Response response = plain_response(request.version(), http::status::ok, "ok");
      response.body().clear();
      return response;
    }
    return method_not_allowed(request, "GET, HEAD");
  }
  if (path == "/ws") return method_not_allowed(request, "GET");
  return plain_response(request.version(), http::status::not_found, {});
}

Response upgrade_refused(const Request& request, const UpgradeRefusal& refusal) {
  Response response = plain_response(request.version(), refusal.status, refusal.reason);
  if (refusal.status == http::status::upgrade_required) {
    response.set(http::field::upgrade, "websocket");
    response.set(http::field::sec_websocket_version, "13");
  }
  return response;
}

// The refusal owed for a request that could not be read; none when the
// connection simply ended, timed out or was told to finish.
std::optional<http::status> read_refusal(const error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return http::status::bad_request;
  }
  return std::nullopt;
}

class HttpSession {
 public:
  HttpSession(tcp::socket socket, SocketAddress peer, AddressAccounts::Seat seat,
              std::shared_ptr<const HttpServing> serving)
      : stream_(std::move(socket)), peer_(std::move(peer)), seat_(std::move(seat)), serving_(std::move(serving)) {}

  void set_key(std::uint64_t key) noexcept { key_ = key; }
  void hold_seat(ConnectionSeats::GiveUp give_up) { seat_.on_give_up(std::move(give_up)); }
  // `self` keeps the session alive while it runs.
  asio::awaitable<void> run(std::shared_ptr<HttpSession> self);

  // On the session's worker: its address gave up its seat for another's
  // connection, and it closes now, whatever it was doing. Once the socket
  // has gone to the WebSocket connection, that connection is asked instead.
  void give_up() {
    error_code ignored;
    stream_.socket().close(ignored);
  }

  // On the session's worker: an idle connection closes now, one in the middle
  // of an exchange after its answer.
  void finish() {
    finishing_ = true;
    if (awaiting_request_ && buffer_.size() == 0 && !(parser_ && parser_->got_some())) {
      error_code ignored;
      stream_.socket().cancel(ignored);
    }
  }

 private:
  asio::awaitable<void> serve();
  asio::awaitable<bool> write(Response response, bool keep_alive);

  beast::tcp_stream stream_;
  SocketAddress peer_;
  // The connection's place among its address's connections, handed on to the
  // WebSocket connection when it is upgraded.
  AddressAccounts::Seat seat_;
  std::shared_ptr<const HttpServing> serving_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::uint64_t key_ = 0;
  bool awaiting_request_ = false;
  bool finishing_ = false;
};

asio::awaitable<void> HttpSession::run(std::shared_ptr<HttpSession> /*self*/) {
  try {
    co_await serve();
  } catch (const std::exception& e) {
    log::error(log_target, "http connection failed", {log::display("error", e.what())});
  }
  if (stream_.socket().is_open()) {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }
  serving_->connections->remove(key_);
}

asio::awaitable<void> HttpSession::serve() {
  for (;;) {
    // Told to finish while it was answering: with nothing of a next request
    // read, the connection is idle and closes now rather than waiting for a
    // request until the read times out.
    if (finishing_ && buffer_.size() == 0) co_return;
    parser_.emplace();
    parser_->header_limit(max_request_header_bytes);
    parser_->body_limit(max_request_body_bytes);
    stream_.expires_after(http_read_timeout);
    awaiting_request_ = true;
    const auto [ec, size] = co_await http::async_read(stream_, buffer_, *parser_, use_awaitable_nothrow);
    awaiting_request_ = false;
    if (ec) {
      if (const auto status = read_refusal(ec)) {
        co_await write(plain_response(11, *status, {}), false);
      }
      co_return;
    }
    seat_.mark_active(AddressAccounts::Clock::now());
    Request request = parser_->release();

    const std::string_view target = request.target();
    if (request.method() == http::verb::get && target.substr(0, target.find('?')) == "/ws") {
      if (const auto refusal = check_upgrade(request)) {
        const bool keep_alive = co_await write(upgrade_refused(request, *refusal), request.keep_alive());
        if (!keep_alive) co_return;
        continue;
      }
      const std::uint64_t connection_id = serving_->state.next_connection_id();
      write_limited(LoggedLine::connection_accepted, seat_.account().lines(),
                    {log::unsigned_integer("connection_id", connection_id),
                     log::display("peer_addr", peer_.to_string())});
      // The socket leaves the HTTP layer with its timer; the WebSocket keeps
      // its own.
      stream_.expires_never();
      co_await accept_websocket(stream_.release_socket(), std::move(request), serving_->state, serving_->options,
                                connection_id, peer_, std::move(seat_));
      co_return;
    }
    const bool keep_alive = co_await write(route(request), request.keep_alive());
    if (!keep_alive) co_return;
  }
}

// False when the connection is to close after this answer.
asio::awaitable<bool> HttpSession::write(Response response, bool keep_alive) {
  keep_alive = keep_alive && !finishing_;
  response.keep_alive(keep_alive);
  stream_.expires_after(http_write_timeout);
  const auto [ec, size] = co_await http::async_write(stream_, response, use_awaitable_nothrow);
  co_return !ec && keep_alive;
}

// A hook callable from any thread that runs `act` on the session's worker,
// if the session still lives then.
std::function<void()> on_worker(const asio::any_io_executor& executor, const std::shared_ptr<HttpSession>& session,
                                void (HttpSession::*act)()) {
  return [executor, act, weak = std::weak_ptr<HttpSession>(session)] {
    asio::post(executor, [weak, act] {
      if (const auto alive = weak.lock()) (alive.get()->*act)();
    });
  };
}

}  // namespace

std::optional<std::uint64_t> HttpConnections::add(std::function<void()> finish) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return std::nullopt;
  const std::uint64_t key = next_key_++;
  open_.emplace(key, std::move(finish));
  return key;
}

void HttpConnections::remove(std::uint64_t key) {
  const std::lock_guard lock(mutex_);
  open_.erase(key);
  if (open_.empty()) empty_.notify_all();
}

void HttpConnections::stop_all() {
  std::vector<std::function<void()>> hooks;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [key, finish] : open_) hooks.push_back(finish);
  }
  empty_.notify_all();
  for (const auto& finish : hooks) finish();
}

void HttpConnections::wait_until_empty() {
  std::unique_lock lock(mutex_);
  empty_.wait(lock, [&] { return stopping_ && open_.empty(); });
}

void start_http_session(tcp::socket socket, std::shared_ptr<const HttpServing> serving) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;  // the client is already gone
  SocketAddress address = to_socket_address(peer);
  // An address at its limits, or a server full, is refused before anything is read: the
  // connection is told which limit with a fixed answer and ended, and the
  // refusal counted for the address's line a second.
  AddressAccounts::Seat seat = serving->options->addresses->admit(address, AddressAccounts::Clock::now());
  if (!seat) {
    serving->refusals->answer(std::move(socket), seat.admission());
    return;
  }
  const auto executor = socket.get_executor();
  auto session = std::make_shared<HttpSession>(std::move(socket), std::move(address), std::move(seat), serving);
  const auto key = serving->connections->add(on_worker(executor, session, &HttpSession::finish));
  if (!key) return;
  session->set_key(*key);
  session->hold_seat(on_worker(executor, session, &HttpSession::give_up));
  asio::co_spawn(executor, session->run(session), asio::detached);
}

}  // namespace orvel::net
