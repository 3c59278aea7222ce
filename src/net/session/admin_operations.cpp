// The admin and fast-mining sets, giving items, and messages to the
// connections of one character.
#include "net/session/admin_operations.hpp"

#include <memory>
#include <utility>

#include "simulation/items.hpp"

namespace orvel::net {

bool is_admin(const ServerState& state, std::string_view name) {
  return state.registries().admins.with([&](const Registries::NameSet& admins) {
    return admins.contains(std::string(name));
  });
}

void grant_admin(const ServerState& state, std::string name) {
  state.registries().admins.with([&](Registries::NameSet& admins) { admins.insert(std::move(name)); });
}

bool revoke_admin(const ServerState& state, std::string_view name) {
  const std::string key(name);
  // The fast-miner entry is dropped whether or not the name held admin rights, so revoking a
  // non-admin still ends its fast mining; the result comes from the admin set alone.
  state.registries().fast_miners.with([&](Registries::NameSet& miners) { miners.erase(key); });
  return state.registries().admins.with([&](Registries::NameSet& admins) { return admins.erase(key) > 0; });
}

void set_fast_mining(const ServerState& state, std::string_view name, bool on) {
  state.registries().fast_miners.with([&](Registries::NameSet& miners) {
    // Turning on a name that is already on, or off a name that is absent, leaves the set as it
    // was.
    if (on) {
      miners.emplace(name);
    } else {
      miners.erase(std::string(name));
    }
  });
}

bool is_fast_mining(const ServerState& state, std::string_view name) {
  return state.registries().fast_miners.with([&](const Registries::NameSet& miners) {
    return miners.contains(std::string(name));
  });
}

boost::asio::awaitable<std::expected<std::vector<protocol::ItemStack>, std::string>> give_item(
    const ServerState& state, std::string player, std::string item, std::uint32_t quantity) {
  const auto definition = simulation::find_item_definition(item);
  // An unknown item fails here, before the shard is asked, and the error keeps the item as the
  // caller spelled it.
  if (!definition) co_return std::unexpected("unknown item id: " + item);
  // The definition's own id, so an alias or another spelling gives the item.
  auto inventory = co_await state.simulation.call<simulation::GiveItem>(std::move(player), definition->id, quantity);
  // A shard failure becomes its display text, so callers get a readable line rather than an error
  // code.
  if (!inventory) co_return std::unexpected(std::string(simulation::display_text(inventory.error())));
  co_return std::move(*inventory);
}

void send_inventory_update(const ServerState& state, std::string_view character_id,
                           std::vector<protocol::ItemStack> inventory) {
  std::vector<protocol::WorldDelta> deltas;
  deltas.push_back(
      protocol::WorldDelta{protocol::WorldDelta::InventoryUpdated{std::string(character_id), std::move(inventory)}});
  send_to_character(state, character_id, std::move(deltas));
}

void send_to_character(const ServerState& state, std::string_view character_id,
                       std::vector<protocol::WorldDelta> deltas) {
  // An empty list returns before any lock is taken, so nothing is stamped or queued.
  if (deltas.empty()) return;
  // The delivery lock is held for the whole loop, so the character's connections and their queues
  // are read from one consistent state.
  const auto locked = state.registries().lock_character_delivery();
  const auto* playing = locked.connection_characters->playing(std::string(character_id));
  if (playing == nullptr) return;
  for (const ConnectionId id : *playing) {
    const auto found = locked.connections->find(id);
    // A connection that is gone, or whose queue is null, is skipped without stopping delivery to
    // the others.
    if (found == locked.connections->end() || !found->second) continue;
    const std::shared_ptr<OutQueue>& queue = found->second;
    // The envelope is stamped inside the loop, once per connection, so each connection gets its
    // own stamp.
    const protocol::ServerEnvelope envelope =
        state.stamp_server_message(std::nullopt, protocol::ServerMessage{protocol::WorldDeltaPayload{deltas}});
    auto text = std::make_shared<std::string>();
    envelope.serialize(*text);
    queue->push(std::move(text));  // a closed queue drops it
  }
}

}  // namespace orvel::net
