// The write-through clock that the connections playing one name share, and
// what a connection's end takes from the registries.
#include "net/state/registries.hpp"

namespace orvel::net {

bool PersistClock::choose(TimePoint now, std::chrono::steady_clock::duration interval) noexcept {
  const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t wait = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
  std::int64_t last = last_.load(std::memory_order_relaxed);
  // Another connection of the name may choose at the same moment: one of
  // the two exchanges wins, and the other looks again.
  for (;;) {
    if (last != never && at - last < wait) return false;
    if (last_.compare_exchange_weak(last, at, std::memory_order_relaxed)) return true;
  }
}

void ConnectionCharacters::assign(ConnectionId id, const std::string& name) {
  const auto [entry, added] = names_.try_emplace(id, name);
  if (!added) {
    if (entry->second == name) return;
    leave(id, entry->second);
    entry->second = name;
  }
  players_[name].insert(id);
}

void ConnectionCharacters::erase(ConnectionId id) {
  const auto entry = names_.find(id);
  if (entry == names_.end()) return;
  leave(id, entry->second);
  names_.erase(entry);
}

const ConnectionCharacters::Connections* ConnectionCharacters::playing(const std::string& name) const {
  const auto found = players_.find(name);
  return found == players_.end() ? nullptr : &found->second;
}

void ConnectionCharacters::leave(ConnectionId id, const std::string& name) {
  const auto found = players_.find(name);
  if (found == players_.end()) return;
  found->second.erase(id);
  if (found->second.empty()) players_.erase(found);
}

void Registries::end_connection(ConnectionId id, const std::string& name, const NameSet& played) {
  connections.with([&](auto& map) { map.erase(id); });
  // The names it played before its last hello stay while another open
  // connection has played them too, and go with the last such connection.
  NameSet given_up;
  if (!played.empty()) {
    played_names.with([&](auto& counts) {
      for (const std::string& one : played) {
        const auto found = counts.find(one);
        if (found == counts.end() || --found->second != 0) continue;
        counts.erase(found);
        if (one != name) given_up.insert(one);
      }
    });
  }
  const bool name_still_played = connection_characters.with([&](ConnectionCharacters& characters) {
    characters.erase(id);
    return characters.playing(name) != nullptr;
  });
  // The name it ends with goes from the list even while another connection
  // plays it.
  player_list.forget(name);
  for (const std::string& one : given_up) player_list.forget(one);
  interests.with([&](auto& map) { map.erase(id); });
  // A name's last write-through time goes with its last connection, so the
  // registry holds only names that are being played.
  if (!name_still_played) given_up.insert(name);
  if (given_up.empty()) return;
  last_persisted.with([&](auto& map) {
    for (const std::string& one : given_up) {
      const auto found = map.find(one);
      if (found == map.end()) continue;
      found->second->retire();
      map.erase(found);
    }
  });
}

}  // namespace orvel::net
