// The commands the shard serves, each with its payload, the sending end of
// its one-shot reply, its name and its operation, and the error of a call
// that got no reply. Nothing here knows how the reply reaches its caller:
// the handle supplies a ReplySlot that does.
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

class Shard;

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

// The commands, numbered from 0 in the order of ShardCommand. `Reply` is the
// type the shard answers with; `name` names the command in the shard's log
// lines; `perform` is the operation itself: it serves the command on the
// shard's thread and is defined in the file of its domain (named beside
// it). The shard then writes the rows it changed, under `name`, and replies.
// A command may hand its trip on: its `perform` then answers an optional
// reply, and when that is none the shard serves the command its static
// `hand_on` makes of it at once in its place (the probe, the operation, the
// rows written under the new command's name, the reply), as if it had been
// queued next. A caller sends one with `SimulationHandle::call`; a test may
// run `perform` on a shard of its own. Adding a command is its struct here,
// in ShardCommand, and its `perform`.

struct GiveItem {
  static constexpr std::string_view name = "give_item";
  using Reply = std::vector<protocol::ItemStack>;  // the inventory after the grant
  std::string character_id;
  std::string item_id;
  std::uint32_t quantity = 0;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const GiveItem& command);  // characters.cpp
};

struct Login {
  static constexpr std::string_view name = "login";
  using Reply = std::vector<protocol::ItemStack>;  // the inventory after the starter kit
  std::string character_id;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const Login& command);  // characters.cpp
};

// What a joining client loads: the snapshot, and the chunk its character
// stands in, which the connection's interest area is centred on.
struct LoadedWorld {
  protocol::WorldSnapshot snapshot;
  // None when the character is missing, its position is not finite or the
  // map has no tiles; a position beyond the map's edge gives the nearest
  // chunk on the map.
  std::optional<protocol::ChunkCoord> character_chunk;
  friend bool operator==(const LoadedWorld&, const LoadedWorld&) = default;
};

struct LoadWorld {
  static constexpr std::string_view name = "load_world";
  using Reply = LoadedWorld;
  std::string character_id;
  protocol::ChunkCoord center_chunk;
  // The client's radius, passed on as it came; the shard reads it bit for
  // bit as signed, so 2^31 and more count as negative.
  std::uint32_t radius = 0;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const LoadWorld& command);  // world_views.cpp
};

struct LoadChunks {
  static constexpr std::string_view name = "load_chunks";
  using Reply = protocol::TerrainChunksSnapshot;
  std::string world_id;  // carried, never read: the reply names the shard's own world
  std::vector<protocol::ChunkCoord> chunks;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const LoadChunks& command);  // world_views.cpp
};

struct LoadCaves {
  static constexpr std::string_view name = "load_caves";
  using Reply = protocol::JsonText;  // the caves document for those chunks
  std::vector<protocol::ChunkCoord> chunks;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const LoadCaves& command);  // world_views.cpp
};

struct RequestAction {
  static constexpr std::string_view name = "request_action";
  using Reply = ActionOutcome;
  std::string character_id;
  protocol::ActionRequest request;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const RequestAction& command);  // actions/requests.cpp
};

struct AvailableActions {
  static constexpr std::string_view name = "available_actions";
  using Reply = std::vector<protocol::AvailableActionDto>;
  std::string character_id;
  protocol::TargetRef target;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const AvailableActions& command);  // actions/availability.cpp
};

// The first answer to an action request: how long a timed action waits
// before it is performed through RequestAction, the outcome of an action
// performed at once, or why an action begun at once has no outcome.
struct ActionWait {
  float duration_seconds = 0.0f;
  friend bool operator==(const ActionWait&, const ActionWait&) = default;
};
// The shard ended while it performed the action: the duration was known and
// the perform had begun, so the failure is the perform's, not the timing's.
struct ActionNotPerformed {
  ShardRequestError error = ShardRequestError::Cancelled;
  friend bool operator==(const ActionNotPerformed&, const ActionNotPerformed&) = default;
};
using ActionStart = std::variant<ActionWait, ActionOutcome, ActionNotPerformed>;

// A request's duration for the character and, when it is not positive, its
// performance, in one trip. A duration that is not a number is timed too.
// Named after its first answer, the duration. The performance is the
// RequestAction it hands its trip on to, so the log lines and rows of each
// step are those of the two commands they are: the duration's, then the
// request's.
struct ActionDuration {
  static constexpr std::string_view name = "action_duration";
  using Reply = ActionStart;
  std::string character_id;
  protocol::ActionRequest request;
  ReplySender<Reply> reply{};
  // The wait of a timed action; none for one performed at once.
  static std::optional<ActionWait> perform(Shard& shard, const ActionDuration& command);  // actions/requests.cpp
  // The action performed at once: a RequestAction whose outcome answers this
  // command's caller, and whose loss (the shard ended before it answered)
  // reaches that caller as ActionNotPerformed.
  static RequestAction hand_on(ActionDuration&& command);  // actions/requests.cpp
};

struct CompleteStructurePart {
  static constexpr std::string_view name = "complete_structure_part";
  using Reply = ActionOutcome;
  protocol::TargetRef target;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const CompleteStructurePart& command);  // actions/building.cpp
};

struct SyncCharacterState {
  static constexpr std::string_view name = "sync_character_state";
  using Reply = Position;  // the position the shard stored
  std::string character_id;
  Position position{0.0f, 0.0f, 0.0f};
  // Written over the character's stats as a whole when present.
  std::optional<protocol::CharacterStats> stats;
  ReplySender<Reply> reply{};
  static Reply perform(Shard& shard, const SyncCharacterState& command);  // characters.cpp
};

using ShardCommand = std::variant<GiveItem, Login, LoadWorld, LoadChunks, LoadCaves, RequestAction, AvailableActions,
                                  ActionDuration, CompleteStructurePart, SyncCharacterState>;

}  // namespace orvel::simulation
