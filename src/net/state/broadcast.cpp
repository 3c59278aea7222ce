// Messages to every connection: one text shared by all of them, and the
// world-change broadcasts that the fan-out writes once per distinct list.
#include "net/state/broadcast.hpp"

#include <memory>
#include <utility>

#include "net/state/fanout.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::net {

using protocol::WorldDelta;

namespace {

bool receives(const Receivers& receivers, ConnectionId id) noexcept {
  switch (receivers.kind) {
    case Receivers::Kind::everyone:
      return true;
    case Receivers::Kind::only:
      return id == receivers.connection;
    case Receivers::Kind::all_but:
      return id != receivers.connection;
  }
  return true;
}

// Sends to the receivers; when `max_bytes` is given, only if the message of
// a connection that sees every change stays within it (otherwise its size).
std::optional<std::uint64_t> fan_out(const ServerState& state, const std::vector<WorldDelta>& deltas,
                                     const std::optional<world::CavesSnapshot>& cave_records,
                                     std::optional<std::uint64_t> max_bytes, Receivers receivers = {}) {
  if (deltas.empty()) {
    return std::nullopt;
  }
  const WorldDeltaFrame frame(state.server_tick());
  Fanout fanout(deltas, cave_records, state.tile_grid(), state.registries().outgoing);
  if (max_bytes) {
    const std::uint64_t whole = frame.largest_bytes(fanout.everything_bytes());
    if (whole > *max_bytes) return whole;
  }

  const auto locked = state.registries().lock_world_change_fanout();
  for (const auto& [id, queue] : *locked.connections) {
    if (!receives(receivers, id)) continue;
    const auto interest = locked.interests->find(id);
    const auto character = locked.connection_characters->find(id);
    const std::size_t group = fanout.group_of(interest == locked.interests->end() ? nullptr : interest->second.get());
    const auto& joined =
        fanout.joined_for(group, character == locked.connection_characters->end() ? nullptr : &character->second);
    if (!joined || !queue) {
      continue;
    }
    queue->push(frame.stamp(state.take_sequence(), joined), OutQueue::Wake::after_ready_work,
                OutQueue::SharedTexts::where_made);
  }
  return std::nullopt;
}

// Queues the text on every connection; a closed queue drops it and its entry
// stays. Each push locks a queue that another worker's writer last touched,
// a cache miss or two: the queues further on are fetched meanwhile, their
// lock and list 16 places ahead, then the slot the text goes to 8 places
// ahead (see OutQueue::prefetch_lines).
//
// Every entry is counted in the outgoing memory in one add before the
// pushes (one locked add per queue would cost a third of a push); what the
// queues did not keep is given back after, so the total never falls short.
// A connection `skipped` (the sender of a broadcast that reached it first)
// is passed over.
void push_to_every(const Registries::ConnectionMap& connections, const SharedText& text, OutgoingMemory& account,
                   std::optional<ConnectionId> skipped = std::nullopt) {
  constexpr int lines_ahead = 16;
  constexpr int slot_ahead = 8;
  const auto end = connections.end();
  auto lines = connections.begin();
  auto slot = connections.begin();
  for (int i = 0; i < lines_ahead && lines != end; ++i, ++lines) {
    if (lines->second) lines->second->prefetch_lines();
  }
  for (int i = 0; i < slot_ahead && slot != end; ++i, ++slot) {
    if (slot->second) slot->second->prefetch_slot();
  }
  std::uint64_t counted = connections.size() * out_entry_bytes;
  const bool passed = account.add(counted);
  for (const auto& [id, queue] : connections) {
    if (lines != end) {
      if (lines->second) lines->second->prefetch_lines();
      ++lines;
    }
    if (slot != end) {
      if (slot->second) slot->second->prefetch_slot();
      ++slot;
    }
    if (id == skipped) continue;
    if (queue && queue->push_counted(text, OutQueue::Wake::after_ready_work, out_entry_bytes, &account)) {
      counted -= out_entry_bytes;
    }
  }
  account.release(counted);
  if (passed) account.passed();
}

}  // namespace

std::uint64_t broadcast_message(const ServerState& state, protocol::ServerMessage message) {
  const SharedText shared = broadcast_text(state, std::move(message));
  send_broadcast(state, shared);
  return shared->size();
}

SharedText broadcast_text(const ServerState& state, protocol::ServerMessage message) {
  // The number is taken before the lock, so concurrent broadcasts may reach
  // the connections in an order other than their numbers; every connection
  // sees the same order all the same, but for a line held for its turn,
  // which reaches its sender first and the others later.
  const protocol::ServerEnvelope envelope = state.stamp_server_message(std::nullopt, std::move(message));
  std::string text;
  envelope.serialize(text);
  return counted_text(state.registries().outgoing, std::move(text));
}

void send_broadcast(const ServerState& state, const SharedText& text, Receivers receivers) {
  Registries& registries = state.registries();
  if (receivers.kind != Receivers::Kind::only) {
    const std::optional<ConnectionId> skipped =
        receivers.kind == Receivers::Kind::all_but ? std::optional(receivers.connection) : std::nullopt;
    push_to_every(*registries.connections.lock(), text, *registries.outgoing, skipped);
    return;
  }
  std::shared_ptr<OutQueue> queue;
  registries.connections.with([&](const Registries::ConnectionMap& connections) {
    const auto found = connections.find(receivers.connection);
    if (found != connections.end()) queue = found->second;
  });
  if (queue) queue->push(OutText(text), OutQueue::Wake::after_ready_work, OutQueue::SharedTexts::where_made);
}

void broadcast_world_deltas(const ServerState& state, std::vector<WorldDelta> deltas,
                            const std::optional<world::CavesSnapshot>& cave_records) {
  fan_out(state, deltas, cave_records, std::nullopt);
}

std::optional<std::uint64_t> broadcast_world_deltas_within(const ServerState& state,
                                                           const std::vector<WorldDelta>& deltas,
                                                           std::uint64_t max_bytes, Receivers receivers) {
  return fan_out(state, deltas, std::nullopt, max_bytes, receivers);
}

std::uint64_t echo_bytes(const ServerState& state, const WorldDelta& change, const nlohmann::json& placeholder,
                         const protocol::JsonText& value) {
  const WorldDeltaFrame frame(state.server_tick());
  const std::size_t without = delta_text(change).size() - protocol::to_text(placeholder).size();
  return frame.largest_bytes(without + value.text().size());
}

std::string echo_over_limit_text(std::uint64_t bytes, std::uint64_t max_bytes) {
  return "Message would be echoed as " + std::to_string(bytes) + " bytes, over the limit of " +
         std::to_string(max_bytes) + " bytes of unsent output per connection";
}

}  // namespace orvel::net
