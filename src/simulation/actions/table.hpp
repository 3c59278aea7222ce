// Every action a client may request, one row each: its id, its rule, what
// clients are shown of it, the kinds of target whose list offers it and how
// the list shows it, how long a request takes, whether the common pre-check
// runs before its rule, whether an admin's fast mining applies to it, and
// whether its params go out whole to every connection once taken. The
// definitions, the request's operations, the list of available actions and
// the network handler all read this table, so adding an action is its
// family's rule and one row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "protocol/json_text.hpp"

namespace orvel::simulation {
class Shard;
}

namespace orvel::simulation::actions {

class ActionRule;
struct Refusal;
struct RuleInput;

struct ActionItem {
  std::string_view item_id;
  std::uint32_t quantity = 0;
};

// What clients are shown of an action. The rules check tools and materials
// and move items themselves, and no rule spends stamina.
struct ActionDefinition {
  std::string_view display_name;
  std::string_view toolbar_label;  // two words stand on two lines
  std::span<const ActionItem> consumed{};
  std::span<const ActionItem> produced{};
  std::optional<std::string_view> required_tool{};
  std::optional<std::string_view> skill{};
  float duration_seconds = 0.0f;  // before the skill factor
  float stamina_cost = 0.0f;
};

// The kinds of target whose list of available actions may offer an action;
// a row names any number of them.
enum class OfferedFor : std::uint16_t {
  none = 0,
  tile = 1u << 0,
  corner = 1u << 1,
  cave_wall = 1u << 2,
  wall_side = 1u << 3,
  surface = 1u << 4,  // a floor or a ceiling
  item_pile = 1u << 5,
  standing_tree = 1u << 6,
  fallen_tree = 1u << 7,
};

constexpr OfferedFor operator|(OfferedFor a, OfferedFor b) noexcept {
  return static_cast<OfferedFor>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}

// Whether a row's kinds include `kind`.
constexpr bool offered(OfferedFor kinds, OfferedFor kind) noexcept {
  return (static_cast<std::uint16_t>(kinds) & static_cast<std::uint16_t>(kind)) != 0;
}

// Where the list of available actions shows an action otherwise than its
// rule answers a request. By default an entry shows the refusal the rule's
// checks give, with no params.
struct Listing {
  // Asked before the rule's checks: without the display's tool the entry
  // shows this reason. Empty: the rule alone asks for tools.
  std::string_view tool_first_reason{};
  // The params the list checks with, for an action offered without asking
  // what the player would pick. Null: none.
  const protocol::JsonText& (*params)() = nullptr;
  // The code of a refusal of the rule that the list does not show: the entry
  // stays enabled. Empty: every refusal is shown.
  std::string_view unshown_refusal{};
  // Asked once the rule's checks pass; a refusal disables the entry. Null:
  // nothing more is asked.
  const Refusal* (*after_rule)(const Shard& shard, const RuleInput& input) = nullptr;
};

// The base seconds of a request and the skill that scales them.
using TimingBasis = std::pair<float, std::string_view>;

// What a request is checked for before its rule: that the character exists
// and reaches the target, or nothing (the rule alone decides).
enum class Precheck : std::uint8_t { character_and_reach, none };

struct ActionRow {
  std::string_view id;
  const ActionRule& (*rule)();
  // The lists that offer the action; each list shows its actions in table
  // order.
  OfferedFor offered_for = OfferedFor::none;
  Precheck precheck = Precheck::character_and_reach;
  // An admin with fast mining on strikes through at once.
  bool fast_mining = false;
  // The params, once the rule takes them, go out whole to every connection
  // (the structures document a client sends): the network side refuses a
  // request whose params could never be sent before the shard sees it.
  bool params_sent_whole = false;
  // None for an action that no list offers and clients are shown nothing of.
  std::optional<ActionDefinition> display;
  Listing listing{};
  // The timing of a request when it is not the display's duration and skill
  // (a crafting request's comes from its recipe); none for a request that
  // names nothing timed. Null: the display's, when it has a skill.
  std::optional<TimingBasis> (*timing)(const protocol::JsonText& params) = nullptr;
};

// Every row, in table order.
std::span<const ActionRow> action_table() noexcept;

// The row whose id equals `id` byte for byte (no trimming or case folding),
// or null.
const ActionRow* find_action(std::string_view id) noexcept;

}  // namespace orvel::simulation::actions
