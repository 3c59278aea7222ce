// Starting the shard: the world moves onto a thread of its own, which serves
// the commands of its queue one at a time until the last handle is gone.
#pragma once

#include <functional>
#include <memory>

#include "simulation/shard_commands.hpp"
#include "simulation/simulation_handle.hpp"

namespace orvel::persistence {
class WorldStore;
}
namespace orvel::world {
struct World;
}

namespace orvel::simulation {

class Shard;

// Builds the shard from the prepared world and the store (which may be null:
// nothing is written then), starts its thread and returns the first handle.
// The shard ends when every handle and every call made through one is gone
// and what was queued has been served; the destruction of the last one waits
// for that. An exception escaping a command ends the shard at once: that
// command and every queued one fail as Cancelled, waiting and later callers
// as ShardUnavailable; the process goes on.
SimulationHandle start_shard(world::World world, std::shared_ptr<persistence::WorldStore> store);

// Test seam: runs on the shard's thread before each command's operation,
// with the shard and the command. It may change the world, mark pending rows,
// block, or throw to make the command fail as a fatal fault would.
using ShardProbe = std::function<void(Shard&, const ShardCommand&)>;
SimulationHandle start_shard(world::World world, std::shared_ptr<persistence::WorldStore> store, ShardProbe probe);

// Test seam: the shard's own end of the queue, for a test's link that stands
// between the handles and the shard and passes every command on to it.
std::shared_ptr<detail::ShardLink> start_shard_link(world::World world, std::shared_ptr<persistence::WorldStore> store,
                                                    ShardProbe probe);

}  // namespace orvel::simulation
