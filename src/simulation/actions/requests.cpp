// The operations of an action request: RequestAction performs it through its
// row (the log line, the pre-check where the row asks for it, the row's
// rule); ActionDuration answers its duration first and performs it only when
// there is nothing to wait for.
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

// The request performed through its row. The outcome leaves the shard with
// the cave records its caves change was written from.
ActionOutcome perform_request(Shard& shard, const std::string& character_id, const protocol::ActionRequest& request) {
  log::info("orvel_simulation::shard", "action requested",
            {log::text("character_id", character_id), log::text("action_id", request.action_id)});
  const actions::ActionRow* row = actions::find_action(request.action_id);
  if (row == nullptr) return ActionOutcome::refusal("unknown_action", "Unknown action");
  if (row->precheck == actions::Precheck::character_and_reach) {
    if (auto failure = actions::precheck_action(shard.world(), character_id, request.target)) {
      return ActionOutcome{{}, std::move(*failure)};
    }
  }
  ActionOutcome outcome = row->rule().perform(shard, actions::RuleInput{character_id, request.target, request.params});
  attach_cave_records(shard.world(), outcome);
  return outcome;
}

}  // namespace

RequestAction::Reply RequestAction::perform(Shard& shard, const RequestAction& command) {
  return perform_request(shard, command.character_id, command.request);
}

ActionDuration::Reply ActionDuration::perform(Shard& shard, const ActionDuration& command) {
  const float duration = actions::action_duration(shard.world(), command.character_id, command.request);
  if (!(duration <= 0.0f)) return ActionWait{duration};
  return perform_request(shard, command.character_id, command.request);
}

}  // namespace orvel::simulation
