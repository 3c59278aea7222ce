// The ten commands the shard serves, each with its payload and the sending
// end of its one-shot reply, and the error of a call that got no reply.
// Nothing here knows how the reply reaches its caller: the handle supplies
// a ReplySlot that does.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/client_messages.hpp"
#include "protocol/coords.hpp"
#include "protocol/entities.hpp"
#include "protocol/server_messages.hpp"
#include "simulation/action_outcome.hpp"

namespace orvel::simulation {

// A character's place: x, height y, z.
using Position = std::array<float, 3>;

// Why a call through the simulation handle has no reply.
enum class ShardRequestError : std::uint8_t {
  ShardUnavailable = 0,  // the shard has ended: the command was never queued
  Cancelled = 1,         // the command was queued but the shard ended before answering it
};

// "simulation shard is unavailable", "request was cancelled".
constexpr std::string_view display_text(ShardRequestError error) noexcept {
  return error == ShardRequestError::ShardUnavailable ? "simulation shard is unavailable" : "request was cancelled";
}
// The variant's name: "ShardUnavailable", "Cancelled".
constexpr std::string_view debug_name(ShardRequestError error) noexcept {
  return error == ShardRequestError::ShardUnavailable ? "ShardUnavailable" : "Cancelled";
}

template <class T>
using ShardResult = std::expected<T, ShardRequestError>;

// Where one reply goes. `deliver` is called exactly once, from the shard's
// thread (or from a caller's thread when the command never reached the
// queue), and must not throw.
template <class T>
class ReplySlot {
 public:
  virtual ~ReplySlot() = default;
  virtual void deliver(ShardResult<T> reply) noexcept = 0;
};

// The sending end of a one-shot reply. Sends one value; destroyed or
// overwritten without having sent one, it reports `Cancelled`.
template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<ReplySlot<T>> slot) noexcept : slot_(std::move(slot)) {}
  ReplySender(ReplySender&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      cancel();
      slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { cancel(); }

  void send(T value) noexcept {
    if (auto slot = std::exchange(slot_, nullptr)) slot->deliver(std::move(value));
  }
  // True until a value or the cancellation has been delivered.
  bool open() const noexcept { return slot_ != nullptr; }

 private:
  void cancel() noexcept {
    if (auto slot = std::exchange(slot_, nullptr)) slot->deliver(std::unexpected(ShardRequestError::Cancelled));
  }
  std::shared_ptr<ReplySlot<T>> slot_;
};

// The commands, numbered 0 to 9 in the order of ShardCommand. `Reply` is the
// type the shard answers with.

struct GiveItem {
  using Reply = std::vector<protocol::ItemStack>;  // the inventory after the grant
  std::string character_id;
  std::string item_id;
  std::uint32_t quantity = 0;
  ReplySender<Reply> reply;
};

struct Login {
  using Reply = std::vector<protocol::ItemStack>;  // the inventory after the starter kit
  std::string character_id;
  ReplySender<Reply> reply;
};

struct LoadWorld {
  using Reply = protocol::WorldSnapshot;
  std::string character_id;
  protocol::ChunkCoord center_chunk;
  // The client's unsigned radius read bit for bit as signed: 2^31 and more
  // arrive negative.
  std::int32_t radius = 0;
  ReplySender<Reply> reply;
};

struct LoadChunks {
  using Reply = protocol::TerrainChunksSnapshot;
  std::string world_id;  // carried, never read: the reply names the shard's own world
  std::vector<protocol::ChunkCoord> chunks;
  ReplySender<Reply> reply;
};

struct LoadCaves {
  using Reply = protocol::JsonText;  // the caves document for those chunks
  std::vector<protocol::ChunkCoord> chunks;
  ReplySender<Reply> reply;
};

struct RequestAction {
  using Reply = ActionOutcome;
  std::string character_id;
  protocol::ActionRequest request;
  ReplySender<Reply> reply;
};

struct AvailableActions {
  using Reply = std::vector<protocol::AvailableActionDto>;
  std::string character_id;
  protocol::TargetRef target;
  ReplySender<Reply> reply;
};

struct ActionDuration {
  using Reply = float;  // seconds
  std::string character_id;
  protocol::ActionRequest request;
  ReplySender<Reply> reply;
};

struct CompleteStructurePart {
  using Reply = ActionOutcome;
  protocol::TargetRef target;
  ReplySender<Reply> reply;
};

struct SyncCharacterState {
  using Reply = Position;  // the position the shard stored
  std::string character_id;
  Position position{0.0f, 0.0f, 0.0f};
  // Written over the character's stats as a whole when present.
  std::optional<protocol::CharacterStats> stats;
  ReplySender<Reply> reply;
};

using ShardCommand = std::variant<GiveItem, Login, LoadWorld, LoadChunks, LoadCaves, RequestAction, AvailableActions,
                                  ActionDuration, CompleteStructurePart, SyncCharacterState>;

}  // namespace orvel::simulation
