// The operations of an action request: RequestAction performs it through its
// row (the log line, the pre-check where the row asks for it, the row's
// rule); ActionDuration answers its duration first and, when there is
// nothing to wait for, hands its trip on to the RequestAction that performs
// it at once.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "simulation/actions/definitions.hpp"
#include "simulation/actions/reach.hpp"
#include "simulation/actions/rule.hpp"
#include "simulation/actions/table.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"
#include "support/log.hpp"

namespace orvel::simulation {
namespace {

// The outcome of an action performed at once, on its way to the caller of
// its ActionDuration; a perform that never answers reaches that caller as
// ActionNotPerformed.
class PerformedAtOnce final : public ReplySlot<ActionOutcome> {
 public:
  explicit PerformedAtOnce(ReplySender<ActionStart> caller) noexcept : caller_(std::move(caller)) {}
  void deliver(ShardResult<ActionOutcome> reply) noexcept override {
    ActionStart start;
    if (reply) {
      start.emplace<ActionOutcome>(std::move(*reply));
    } else {
      start.emplace<ActionNotPerformed>(reply.error());
    }
    caller_.send(std::move(start));
  }

 private:
  ReplySender<ActionStart> caller_;
};

}  // namespace

// The request performed through its row. The outcome leaves the shard with
// the cave records its caves change was written from.
RequestAction::Reply RequestAction::perform(Shard& shard, const RequestAction& command) {
  log::info("orvel_simulation::shard", "action requested",
            {log::text("character_id", command.character_id), log::text("action_id", command.request.action_id)});
  const actions::ActionRow* row = actions::find_action(command.request.action_id);
  if (row == nullptr) return ActionOutcome::refusal("unknown_action", "Unknown action");
  if (row->precheck == actions::Precheck::character_and_reach) {
    if (auto failure = actions::precheck_action(shard.world(), command.character_id, command.request.target)) {
      return ActionOutcome{{}, std::move(*failure)};
    }
  }
  ActionOutcome outcome = row->rule().perform(
      shard, actions::RuleInput{command.character_id, command.request.target, command.request.params});
  attach_cave_records(shard.world(), outcome);
  return outcome;
}

std::optional<ActionWait> ActionDuration::perform(Shard& shard, const ActionDuration& command) {
  const float duration = actions::action_duration(shard.world(), command.character_id, command.request);
  if (!(duration <= 0.0f)) return ActionWait{duration};
  return std::nullopt;
}

RequestAction ActionDuration::hand_on(ActionDuration&& command) {
  return RequestAction{std::move(command.character_id), std::move(command.request),
                       ReplySender<ActionOutcome>(std::make_shared<PerformedAtOnce>(std::move(command.reply)))};
}

}  // namespace orvel::simulation
