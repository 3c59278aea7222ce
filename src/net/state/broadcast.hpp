// Messages to every connection at once: one text shared by all, or world
// changes filtered by each connection's interest area and character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/state/server_state.hpp"
#include "protocol/server_messages.hpp"
#include "protocol/world_delta.hpp"
#include "world/world_caves.hpp"

namespace orvel::net {

// Who a broadcast goes to: every registered connection, or, for one whose
// sender receives its own copy at once and the others theirs later (a
// broadcast that waits for its turn), only the sender or all but it.
struct Receivers {
  enum class Kind : std::uint8_t { everyone, only, all_but };
  Kind kind = Kind::everyone;
  ConnectionId connection = 0;

  static Receivers only(ConnectionId id) noexcept { return Receivers{Kind::only, id}; }
  static Receivers all_but(ConnectionId id) noexcept { return Receivers{Kind::all_but, id}; }
};

// Stamps the message once (no request id), writes it once and queues the
// same text on every registered connection. A queue whose writer has ended
// drops it silently. Never waits on anything but the connections' lock.
// The text's size comes back.
std::uint64_t broadcast_message(const ServerState& state, protocol::ServerMessage message);

// The same in two steps: the text, stamped and written once (counted in
// the outgoing memory while it lives), then queued on the receivers.
SharedText broadcast_text(const ServerState& state, protocol::ServerMessage message);
void send_broadcast(const ServerState& state, const SharedText& text, Receivers receivers = {});

// Sends the changes to every registered connection as one `world_delta`,
// filtered for that connection by the interest filter's rule on the
// server's grid (net/state/interest_filter.hpp) and stamped for it alone; a connection for
// which nothing is left receives nothing. An empty list sends nothing and
// takes no sequence number. Each distinct filtered list is written once.
// `cave_records` are the records a caves change among them was written from
// (found by its text); a caves change without them is read from its text.
void broadcast_world_deltas(const ServerState& state, std::vector<protocol::WorldDelta> deltas,
                            const std::optional<world::CavesSnapshot>& cave_records = std::nullopt);

// The same to the receivers, unless the message a connection that sees
// every change would receive is over `max_bytes`: then nothing is sent and
// its size comes back.
std::optional<std::uint64_t> broadcast_world_deltas_within(const ServerState& state,
                                                           const std::vector<protocol::WorldDelta>& deltas,
                                                           std::uint64_t max_bytes, Receivers receivers = {});

// The size of the `world_delta` message (at the longest sequence number)
// that carries `change` whole with its free value written as `value` instead
// of the small placeholder it holds: found without writing the value.
std::uint64_t echo_bytes(const ServerState& state, const protocol::WorldDelta& change,
                         const nlohmann::json& placeholder, const protocol::JsonText& value);

// The text of an answer refusing a message whose echo of `bytes` could never
// be sent whole under the output limit `max_bytes`.
std::string echo_over_limit_text(std::uint64_t bytes, std::uint64_t max_bytes);

}  // namespace orvel::net
