// Admin rights and fast mining of player names, and items given on the
// operator's behalf. Rights belong to names, compared byte for byte, not to
// connections: they hold for every connection using the name and end with
// the process.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/state/server_state.hpp"
#include "protocol/entities.hpp"
#include "protocol/world_delta.hpp"

namespace orvel::net {

bool is_admin(const ServerState& state, std::string_view name);
// A name granted twice is held once.
void grant_admin(const ServerState& state, std::string name);
// Takes the name out of the fast miners, then out of the admins; true when
// it had admin rights. The two sets are never locked together.
bool revoke_admin(const ServerState& state, std::string_view name);

void set_fast_mining(const ServerState& state, std::string_view name, bool on);
bool is_fast_mining(const ServerState& state, std::string_view name);

// Gives the item (looked up by id or alias, normalised) to the player's
// character, which the shard creates when new, and returns the whole
// inventory. Fails with "unknown item id: <item as given>" before the shard
// is asked, or with the shard's unavailability. The quantity is not checked.
boost::asio::awaitable<std::expected<std::vector<protocol::ItemStack>, std::string>> give_item(
    const ServerState& state, std::string player, std::string item, std::uint32_t quantity);

// Tells every connection of the character its whole inventory.
void send_inventory_update(const ServerState& state, std::string_view character_id,
                           std::vector<protocol::ItemStack> inventory);

// Sends the changes, unfiltered, as one `world_delta` to every connection
// that said hello as the character, each stamped for that connection. An
// empty list sends nothing.
void send_to_character(const ServerState& state, std::string_view character_id,
                       std::vector<protocol::WorldDelta> deltas);

}  // namespace orvel::net
