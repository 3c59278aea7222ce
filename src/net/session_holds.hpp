// What a connection keeps between its messages so that a movement needs no
// shared lookup: its interest area as it published it, that area's groups in
// the player list, its name's entry there and its name's write-through
// clock. Only the connection's own handlers, one message at a time, touch it.
#pragma once

#include <memory>
#include <string>

#include "net/player_list.hpp"
#include "net/registries.hpp"

namespace orvel::net {

struct SessionHolds {
  // The connection's entry in `interests` (the same pointer); null before
  // its first area.
  std::shared_ptr<const InterestSet> area;
  // The area's groups, found for `area` (compared by pointer).
  PlayerList::Watch watch;
  // The entry of the name it last stored a movement under.
  PlayerList::Hold player;
  // The write-through clock of `persisted_name`.
  std::string persisted_name;
  std::shared_ptr<PersistClock> persisted;
};

}  // namespace orvel::net
