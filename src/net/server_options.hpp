// What a server is started with besides its state: the connection limits,
// the limits of each client (an address), the handler each decoded client
// message goes to, the incoming budget every connection shares and the
// broadcast total.
#pragma once

#include <memory>

#include "net/limits/address_accounts.hpp"
#include "net/limits/broadcast_link.hpp"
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

  // The server's total for chat lines and entity-state echoes, divided
  // fairly among the addresses that broadcast (net/limits/broadcast_shares.hpp),
  // and the link that holds it, made when the server starts unless given.
  BroadcastBudget broadcast_total = default_broadcast_total;
  std::shared_ptr<BroadcastLink> broadcasts;
};

}  // namespace orvel::net
