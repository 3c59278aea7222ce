// The upgrade of an HTTP request to a WebSocket connection: the request's
// checks and the handshake, after which the connection's session
// (websocket_connection.cpp) takes over.
#include "net/transport/websocket_session.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "net/transport/websocket_connection.hpp"

namespace orvel::net {

namespace {

// True only when the header exists and its comma-separated list holds `token`, compared as Beast's
// token list compares, without regard to case; so "keep-alive, Upgrade" passes the connection
// check.
bool has_token(const http::request<http::string_body>& request, http::field field, std::string_view token) {
  const auto it = request.find(field);
  return it != request.end() && http::token_list{it->value()}.exists(token);
}

// 16 random bytes in base64: 22 digits and two padding signs.
bool valid_websocket_key(std::string_view key) {
  // Length and padding are checked first, then each of the first 22 characters must be a letter,
  // digit, '+' or '/'; a 24-character key ending in "==" with a '-' among them is refused.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  return std::all_of(key.begin(), key.begin() + 22, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

}  // namespace

// The checks run in this order and the first failure is returned, so an HTTP/1.0 request without
// an Upgrade header gets 400, not 426.
std::optional<UpgradeRefusal> check_upgrade(const http::request<http::string_body>& request) {
  if (request.version() != 11) return UpgradeRefusal{http::status::bad_request, "WebSocket upgrade requires HTTP/1.1"};
  if (!has_token(request, http::field::upgrade, "websocket")) {
    return UpgradeRefusal{http::status::upgrade_required, "WebSocket upgrade required"};
  }
  if (!has_token(request, http::field::connection, "upgrade")) {
    return UpgradeRefusal{http::status::bad_request, "Connection header must list upgrade"};
  }
  if (request.find(http::field::host) == request.end()) {
    return UpgradeRefusal{http::status::bad_request, "Host header missing"};
  }
  const auto version = request.find(http::field::sec_websocket_version);
  // Only the exact value "13" passes; a list such as "8, 13" is answered with 426.
  if (version == request.end() || version->value() != "13") {
    return UpgradeRefusal{http::status::upgrade_required, "WebSocket version 13 required"};
  }
  const auto key = request.find(http::field::sec_websocket_key);
  if (key == request.end() || !valid_websocket_key(key->value())) {
    return UpgradeRefusal{http::status::bad_request, "Sec-WebSocket-Key missing or invalid"};
  }
  return std::nullopt;
}

asio::awaitable<void> accept_websocket(tcp::socket socket, http::request<http::string_body> request, ServerState state,
                                       std::shared_ptr<const ServerOptions> options, std::uint64_t connection_id,
                                       SocketAddress peer, AddressAccounts::Seat seat) {
  // The executor is taken before the socket is moved into the connection, and the run task is
  // later spawned on it.
  const auto executor = socket.get_executor();
  auto connection = std::make_shared<WebSocketConnection>(std::move(socket), std::move(state), std::move(options),
                                                         connection_id, peer, std::move(seat));
  connection->hold_seat(connection);
  // The handshake answers the request already read; the nothrow token yields the error code
  // instead of throwing, and on failure no run task is started.
  const auto [ec] = co_await connection->websocket().async_accept(request, use_awaitable_nothrow);
  if (ec) co_return;
  connection->websocket().next_layer().handshake_done();
  // The run task is detached from this coroutine, which returns at once; its completion handler
  // captures only the id and logs any exception under it.
  asio::co_spawn(executor, connection->run(connection),
                 [connection_id](std::exception_ptr e) { log_task_failure(e, connection_id); });
}

SocketAddress to_socket_address(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  return SocketAddress{address.to_string(), endpoint.port(), address.is_v6()};
}

}  // namespace orvel::net
