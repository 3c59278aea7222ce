// What a connection keeps between its messages, and when it is found again.
#include "net/session/session_holds.hpp"

namespace orvel::net {

void SessionHolds::play(const std::string& name, Registries& registries) {
  // The same name again keeps its clock and is not counted twice.
  if (name == name_) return;
  name_ = name;
  // Dropping the clock makes the next clock() call look up the new name's clock.
  clock_.reset();
  if (names_.insert(name).second) registries.played_names.with([&](auto& played) { ++played[name]; });
}

const PlayerList::Watch& SessionHolds::watch(PlayerList& players) {
  // Compared by pointer, so the groups are looked up only after set_area stored a different area.
  if (watch_.area_ptr() != area_) watch_ = players.watch(area_);
  return watch_;
}

PersistClock& SessionHolds::clock(Guarded<Registries::PersistClockMap>& last_persisted) {
  if (!clock_ || clock_->retired()) {
    clock_ = last_persisted.with([&](Registries::PersistClockMap& clocks) {
      // operator[] adds the entry for a name not yet there, and the clock is shared with every
      // connection playing that name.
      std::shared_ptr<PersistClock>& clock = clocks[name_];
      if (!clock) clock = std::make_shared<PersistClock>();
      return clock;
    });
  }
  return *clock_;
}

}  // namespace orvel::net
