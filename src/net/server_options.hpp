// What the server and its sessions are run with: the connection limits and
// the handler each decoded client message goes to.
#pragma once

#include "net/connection_limits.hpp"
#include "net/dispatch.hpp"

namespace orvel::net {

struct ServerOptions {
  ConnectionLimits limits;
  // Where each decoded client message goes; the game's handlers by default.
  MessageHandler handler = handle_client_message;
};

}  // namespace orvel::net
