// The shape of every action rule: a check that looks at the world without
// changing it and answers a refusal or a plan, and an apply that carries the
// plan out and cannot refuse. A refused request has therefore changed
// nothing, and the list of available actions asks the same checks the
// requests pass through.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "protocol/world_delta.hpp"
#include "simulation/action_outcome.hpp"
#include "support/numeric.hpp"
#include "world/world.hpp"

namespace orvel::simulation {
class Shard;
}

namespace orvel::simulation::actions {

// Why a rule says no: the code and sentence the requester receives, and the
// short reason the list of available actions shows for the same failing
// check ("Requires shovel"). The texts are static. An empty reason marks a
// check the list does not mirror (see availability.cpp).
struct Refusal {
  std::string_view code;
  std::string_view message;
  std::string_view reason;
  // The warning a rule logs when this refusal ends a request; empty for the
  // quiet ones. Only the dispatch runs it, so asking for the list of
  // available actions logs nothing.
  std::function<void()> warning;

  // The same refusal with its warning.
  Refusal warned(std::function<void()> log) const {
    Refusal refusal{code, message, reason, {}};
    refusal.warning = std::move(log);
    return refusal;
  }
};

// What a rule is given: the requesting character's id and the request's
// target and params. The character need not exist.
struct RuleInput {
  const std::string& character_id;
  const protocol::TargetRef& target;
  const protocol::JsonText& params;
};

// The experience a successful request earns; granted after the rule's own
// changes, so its `skills_updated` is always the last change.
struct Experience {
  std::string_view skill;
  float amount = 0.0f;
};

// The check's answer: what the apply will do, or why nothing happens.
template <class Plan>
using Checked = std::expected<Plan, Refusal>;

// One action's rule as the dispatch and the list of available actions see it.
class ActionRule {
 public:
  // The refusal the checks give against the world as it is, or none when the
  // request would be performed. Changes and logs nothing.
  virtual std::optional<Refusal> refusal(const Shard& shard, const RuleInput& input) const = 0;
  // Checks; on a refusal logs its warning and returns it, otherwise applies
  // the plan, grants the experience and returns the successful outcome. The
  // changed rows are marked in the shard's pending rows.
  virtual ActionOutcome perform(Shard& shard, const RuleInput& input) const = 0;

 protected:
  constexpr ActionRule() = default;
  constexpr ~ActionRule() = default;
};

// The outcome of a refused request: its warning logged, no changes.
ActionOutcome refuse(const Refusal& refusal);

// A successful outcome with the experience added (and the character marked
// for writing) when the rule grants some.
ActionOutcome succeed(Shard& shard, const std::string& character_id, std::vector<protocol::WorldDelta> deltas,
                      const std::optional<Experience>& experience);

// A rule made of a check and an apply over a plan type of the family's own.
// The check sees the shard read-only; the apply receives only a plan the
// check produced and returns the world changes it made, in order.
template <class Plan>
class Rule final : public ActionRule {
 public:
  using Check = Checked<Plan> (*)(const Shard&, const RuleInput&);
  using Apply = std::vector<protocol::WorldDelta> (*)(Shard&, const RuleInput&, Plan&&);

  constexpr Rule(Check check, Apply apply, std::optional<Experience> experience = std::nullopt)
      : check_(check), apply_(apply), experience_(experience) {}

  std::optional<Refusal> refusal(const Shard& shard, const RuleInput& input) const override {
    Checked<Plan> plan = check_(shard, input);
    if (plan) return std::nullopt;
    return std::move(plan.error());
  }

  ActionOutcome perform(Shard& shard, const RuleInput& input) const override {
    Checked<Plan> plan = check_(std::as_const(shard), input);
    if (!plan) return refuse(plan.error());
    return succeed(shard, input.character_id, apply_(shard, input, std::move(*plan)), experience_);
  }

 private:
  Check check_;
  Apply apply_;
  std::optional<Experience> experience_;
};

// The world tile or corner that a chunk-local coordinate names:
// chunk × tiles per chunk side + local, on both axes, wrapping in 32 bits.
inline protocol::GridCoord world_coord(const world::World& world, protocol::ChunkCoord chunk,
                                       protocol::GridCoord local) noexcept {
  const auto n = static_cast<std::int32_t>(world.chunk_tiles_per_side);
  return {wrapping_add(wrapping_mul(chunk.x, n), local.x), wrapping_add(wrapping_mul(chunk.z, n), local.z)};
}

// The target as the kind a rule needs, or null for any other kind.
template <class Kind>
const Kind* target_as(const protocol::TargetRef& target) noexcept {
  return std::get_if<Kind>(&target.value);
}

}  // namespace orvel::simulation::actions
