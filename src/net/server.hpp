// The network server's entry point: listens on an address, answers the health
// route, upgrades the game's WebSocket route into connection sessions, and
// stops gracefully on the shutdown signal.
#pragma once

#include <expected>
#include <functional>
#include <system_error>

#include "net/runtime.hpp"
#include "net/server_options.hpp"
#include "net/state/server_state.hpp"
#include "net/shutdown_signal.hpp"
#include "net/socket_address.hpp"

namespace orvel::net {

// Told once the server listens, with the address the socket was bound to
// (which carries the real port when port 0 was asked for).
using ReadyCallback = std::function<void(const SocketAddress& bound)>;

// Binds `address`, logs "listening on <address>", calls `ready`, and serves
// on the runtime's workers until `shutdown` fires. It then stops accepting,
// closes the listening socket, lets every open HTTP exchange finish (idle
// HTTP connections are closed) and returns once no HTTP connection is left.
// Upgraded WebSocket connections are not waited for: their sessions go on
// running on the runtime. A failed bind is returned, with `ready` never
// called. Blocks the calling thread, which must not be one of the runtime's
// workers.
std::expected<void, std::error_code> run_server(Runtime& runtime, ServerState state, const SocketAddress& address,
                                                ReadyCallback ready, const ShutdownSignal& shutdown,
                                                ServerOptions options = {});

}  // namespace orvel::net
