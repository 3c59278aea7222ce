// What a simulation handle sees of the running shard: a queue to send
// commands on. Shared by the handle and the shard task; not for other units.
#pragma once

#include <cstdint>
#include <memory>

#include "simulation/shard_commands.hpp"

namespace orvel::simulation::detail {

// A caller whose command waits for room in the full queue, as the queue sees
// it. Neither function may take the queue's lock: `take_room` is called with
// it held (lock order: queue, then caller).
class WaitingSender {
 public:
  virtual ~WaitingSender() = default;
  // Room has come. True when the caller still waits: its command goes on the
  // queue and can no longer be taken back. False when it has stopped waiting:
  // its command is dropped unsent.
  virtual bool take_room() noexcept = 0;
  // The shard ended before room came: the call fails as ShardUnavailable.
  virtual void shard_ended() noexcept = 0;
};

enum class SendOutcome : std::uint8_t {
  queued,             // on the queue
  queued_shard_idle,  // on the queue, and the shard was idle: the sender owes it a wake()
  waiting,            // the queue is full: the command waits with its sender for room
  closed,             // the shard has ended; the command is left with the caller
};

// The shard's end of every handle. Destroying it (when the last handle and
// the last call in flight are gone) lets the shard serve what is queued and
// end, and waits for that.
class ShardLink {
 public:
  virtual ~ShardLink() = default;
  // Thread-safe. `command` is moved from unless the outcome is `closed`.
  virtual SendOutcome send(ShardCommand& command, const std::shared_ptr<WaitingSender>& sender) = 0;
  // Starts the idle shard on what is queued: once after each
  // `queued_shard_idle`, from any thread, when the sender's thread has sent
  // its burst. Does nothing when another sender has woken it meanwhile.
  virtual void wake() = 0;
};

}  // namespace orvel::simulation::detail
