// What a server is started with besides its state: the connection limits,
// the limits of each client (an address), the handler each decoded client
// message goes to, and the incoming budget every connection shares.
#pragma once

#include <memory>

#include "net/limits/address_accounts.hpp"
#include "net/limits/limits.hpp"
#include "net/session/dispatch.hpp"
#include "net/limits/incoming_budget.hpp"

namespace orvel::net {

struct ServerOptions {
  ConnectionLimits limits;
  // Where each decoded client message goes; the game's handlers by default.
  MessageHandler handler = handle_client_message;
  // The budget of the limits' size, made when the server starts unless one
  // is given.
  std::shared_ptr<IncomingBudget> incoming;
  AddressLimits address_limits;
  // The addresses' accounts under `address_limits`, made when the server
  // starts unless given.
  std::shared_ptr<AddressAccounts> addresses;
};

}  // namespace orvel::net
