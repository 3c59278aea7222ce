// The only way into the shard from the rest of the process: each operation
// puts one command on the shard's queue and waits, without blocking its
// thread, for the one reply.
//
//   auto inventory = co_await handle.login("alice");
//   if (!inventory) reply_error(display_text(inventory.error()));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "simulation/shard_commands.hpp"

namespace orvel::simulation {

namespace detail {
class ShardLink;
}

template <class T>
using ShardCall = boost::asio::awaitable<ShardResult<T>>;

// Copies are cheap and share one queue; any number of threads and
// io_contexts may call through them at once. The queue stays open while a
// handle, or a call made through one, exists.
//
// Each call waits for room while the queue holds 256 commands, then for the
// reply, and resumes on the executor of the coroutine that awaits it. It
// fails only as ShardUnavailable (the shard has ended) or Cancelled (the
// shard ended before answering). A caller that stops waiting - its
// coroutine cancelled through its cancellation slot (terminal cancellation;
// it then sees boost::asio::error::operation_aborted) or destroyed with its
// io_context - does not take back a command already queued: the shard still
// performs it and the reply is dropped. A command still waiting for room is
// never queued then.
class SimulationHandle {
 public:
  // A handle to no shard: every call fails as ShardUnavailable.
  SimulationHandle() = default;
  explicit SimulationHandle(std::shared_ptr<detail::ShardLink> link) noexcept : link_(std::move(link)) {}

  ShardCall<std::vector<protocol::ItemStack>> give_item(std::string character_id, std::string item_id,
                                                        std::uint32_t quantity) const;
  ShardCall<std::vector<protocol::ItemStack>> login(std::string character_id) const;
  // `radius` is the client's, passed on bit for bit; the shard reads it as
  // signed.
  ShardCall<protocol::WorldSnapshot> load_world(std::string character_id, protocol::ChunkCoord center_chunk,
                                                std::uint32_t radius) const;
  ShardCall<protocol::TerrainChunksSnapshot> load_chunks(std::string world_id,
                                                         std::vector<protocol::ChunkCoord> chunks) const;
  ShardCall<protocol::JsonText> load_caves(std::vector<protocol::ChunkCoord> chunks) const;
  ShardCall<ActionOutcome> request_action(std::string character_id, protocol::ActionRequest request) const;
  ShardCall<std::vector<protocol::AvailableActionDto>> available_actions(std::string character_id,
                                                                         protocol::TargetRef target) const;
  // The wait of a timed action, or the outcome of one performed at once.
  ShardCall<ActionStart> begin_action(std::string character_id, protocol::ActionRequest request) const;
  ShardCall<ActionOutcome> complete_structure_part(protocol::TargetRef target) const;
  ShardCall<Position> sync_character_state(std::string character_id, Position position,
                                           std::optional<protocol::CharacterStats> stats) const;

 private:
  std::shared_ptr<detail::ShardLink> link_;
};

}  // namespace orvel::simulation
