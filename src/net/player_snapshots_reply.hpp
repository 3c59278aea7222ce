// The `player_snapshots` reply to a movement, written from the texts the
// player list keeps rather than from copies of its records.
#pragma once

#include "net/out_queue.hpp"
#include "net/registries.hpp"
#include "protocol/server_messages.hpp"

#include <string>
#include <vector>

namespace orvel::net {

// The reply's text. `stamp` is its envelope (request id, tick, sequence)
// holding a `player_snapshots` payload with the viewer's id and both lists
// empty; the text is, byte for byte, that envelope as the protocol's writer
// writes it with `players` holding the players the viewer sees (those of
// `visible_player_snapshots`, in its order) and `player_ids` the sorted ids.
// The envelope's members are the reply's own bytes; the players of each
// chunk in view (and those without a chunk) are the one text the chunk index
// keeps for them until one of them changes, and the ids the one text the
// player list keeps until a player arrives or leaves, each shared with every
// reply that lists them. A record listed alone (the viewer outside its own
// area; everyone for a viewer without an area) is copied.
OutText write_player_snapshots(const protocol::ServerEnvelope& stamp, const InterestSet* interest,
                               Registries& registries);

// The same in three steps, for a caller that does more under the player
// list's lock (the movement handler stores the viewer's record first): the
// envelope's members are written before the lock, the list is read while
// it is held, and the text is put together after.
class PlayerSnapshotsWriter {
 public:
  explicit PlayerSnapshotsWriter(const protocol::ServerEnvelope& stamp);
  void read(const Registries::PlayerList& list, const InterestSet* interest);
  OutText finish();

 private:
  struct Part {
    SharedText joined;        // a group's shared text
    std::size_t one_end = 0;  // or where a record's copy ends in `ones_`
  };
  std::string viewer_;
  std::string head_;
  std::vector<Part> parts_;
  std::string ones_;
  SharedText ids_;
};

}  // namespace orvel::net
