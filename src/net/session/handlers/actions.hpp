// The arms for player actions: the actions a target offers, an action
// request (performed at once or started as a timed action) and the cancel of
// a timed action; with the cleaning of a request's private parameters and
// the fast-mining flag of admins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/session/message_handler.hpp"
#include "net/state/server_state.hpp"
#include "protocol/client_messages.hpp"
#include "simulation/actions/table.hpp"

namespace orvel::net {

// The one private key a client may send: true makes the duration 0.
inline constexpr std::string_view client_completed_key = "_client_completed";
// Set by the server on cave-wall strikes of fast-mining admins.
inline constexpr std::string_view admin_fast_mine_key = "_admin_fast_mine";

// Removes every top-level member of an object whose key begins with '_',
// except "_client_completed". Anything but an object is left as it is.
void strip_private_param_keys(protocol::JsonText& params);

// Marks a cave-wall strike of an admin with fast mining on: params becomes an
// object (an empty one when it was not) with "_admin_fast_mine" true. `row`
// is the request's row of the action table (null: it names none). Other
// actions, and other players, are left as they are without consulting the
// admin and fast-mining sets.
void add_fast_mining_flag(const ServerState& state, std::string_view player_name,
                          const simulation::actions::ActionRow* row, protocol::ActionRequest& request);

boost::asio::awaitable<Replies> handle_available_actions(MessageContext& context,
                                                         const std::optional<std::string>& request_id,
                                                         protocol::AvailableActionsRequest request);
boost::asio::awaitable<Replies> handle_request_action(MessageContext& context,
                                                      const std::optional<std::string>& request_id,
                                                      protocol::ActionRequest request);
boost::asio::awaitable<Replies> handle_cancel_action(MessageContext& context,
                                                     const std::optional<std::string>& request_id,
                                                     protocol::CancelActionRequest request);

}  // namespace orvel::net
