// What a server is started with besides its state: its limits (those of a
// connection, of each address and the server's totals; see
// net/limits/limits.hpp), the handler each decoded client message goes to,
// and the objects that keep the server to its totals (the broadcast total
// among them), made from those limits as it starts unless given.
#pragma once

#include <memory>

#include "net/limits/address_accounts.hpp"
#include "net/limits/broadcast_link.hpp"
#include "net/limits/incoming_budget.hpp"
#include "net/limits/limits.hpp"
#include "net/limits/outgoing_memory.hpp"
#include "net/session/dispatch.hpp"

namespace orvel::net {

struct ServerOptions {
  ConnectionLimits limits;
  AddressLimits address_limits;
  ServerLimits server_limits;
  // Where each decoded client message goes; the game's handlers by default.
  MessageHandler handler = handle_client_message;

  // The server's bound objects, each made when the server starts unless one
  // is given. What every queue and broadcast holds, under
  // `server_limits.outgoing_budget_bytes`: the server hands it to its
  // state's registries, where the queues and the broadcasts count in it.
  std::shared_ptr<OutgoingMemory> outgoing;
  // The incoming budget every connection shares, of
  // `server_limits.incoming_budget_bytes`.
  std::shared_ptr<IncomingBudget> incoming;
  // The addresses' accounts under `address_limits`.
  std::shared_ptr<AddressAccounts> addresses;

  // What holds the addresses to `server_limits.broadcast_total`, shared
  // fairly among them (net/limits/broadcast_link.hpp).
  std::shared_ptr<BroadcastLink> broadcasts;
};

}  // namespace orvel::net
