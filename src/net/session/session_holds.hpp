// What a connection keeps between its messages so that a movement needs no
// shared lookup: its interest area as it published it, that area's groups in
// the player list, its name's entry there and its name's write-through
// clock; and every name it has played, which its clean-up forgets. What is
// kept for an area or a name is found again here when the area or the name
// changes (the entry checks its own name: see PlayerList::Hold). Only the
// connection's own handlers, one message at a time, touch it.
#pragma once

#include <memory>
#include <string>

#include "net/state/player_list.hpp"
#include "net/state/registries.hpp"

namespace orvel::net {

class SessionHolds {
 public:
  // The area the connection has just published in `interests` (the same
  // pointer); its groups are found again at the next movement.
  void set_area(std::shared_ptr<const InterestSet> area) noexcept { area_ = std::move(area); }

  // The connection plays `name` from now on (a hello, or a movement stored
  // under it): the clock kept for another name is let go, and a name it has
  // not played before is counted in `played_names`.
  void play(const std::string& name, Registries& registries);

  // The groups of the current area, found again when the area has changed.
  const PlayerList::Watch& watch(PlayerList& players);
  // The entry of the name the connection last stored a movement under.
  PlayerList::Hold& entry() noexcept { return entry_; }
  // The write-through clock of the name played, found in `last_persisted`
  // again after a change of name or once the registry has dropped it.
  PersistClock& clock(Guarded<Registries::PersistClockMap>& last_persisted);

  // Every name the connection has played, each once (each counted once in
  // `played_names`).
  const Registries::NameSet& names() const noexcept { return names_; }

 private:
  std::shared_ptr<const InterestSet> area_;
  PlayerList::Watch watch_;
  PlayerList::Hold entry_;
  std::string name_;
  std::shared_ptr<PersistClock> clock_;
  Registries::NameSet names_;
};

}  // namespace orvel::net
