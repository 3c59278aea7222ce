// The game's WebSocket connections: the upgrade of an accepted request, and
// the session that serves the connection from then on (registration, the
// greeting, the read loop and the writer task, the clean-up).
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "net/transport/beast.hpp"
#include "net/limits/address_accounts.hpp"
#include "net/server_options.hpp"
#include "net/state/server_state.hpp"
#include "net/socket_address.hpp"

namespace orvel::net {

// The request checks that come before a connection id is taken: none when the
// request is a valid RFC 6455 upgrade, otherwise the refusal to answer with.
struct UpgradeRefusal {
  http::status status;
  std::string_view reason;
};
std::optional<UpgradeRefusal> check_upgrade(const http::request<http::string_body>& request);

// Answers a checked upgrade request with the handshake on `socket` and, once
// it has been written, starts `run_connection` as a task of its own on the
// socket's worker. When the handshake fails nothing more happens.
asio::awaitable<void> accept_websocket(tcp::socket socket, http::request<http::string_body> request, ServerState state,
                                       std::shared_ptr<const ServerOptions> options, std::uint64_t connection_id,
                                       SocketAddress peer, AddressAccounts::Seat seat);

SocketAddress to_socket_address(const tcp::endpoint& endpoint);

}  // namespace orvel::net
