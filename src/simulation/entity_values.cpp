// Entity message values, built by the records' field tables (sorted keys,
// widened floats) so that each value has one shape for every caller.
#include "simulation/entity_values.hpp"

#include "protocol/codec.hpp"
#include "protocol/entities_codec.hpp"

namespace orvel::simulation {

nlohmann::json item_stack_value(const protocol::ItemStack& stack) { return protocol::encode_value(stack); }

nlohmann::json item_pile_value(const protocol::ItemPile& pile) { return protocol::encode_value(pile); }

nlohmann::json tree_value(const protocol::TreeInstance& tree) { return protocol::encode_value(tree); }

nlohmann::json character_skill_value(const protocol::CharacterSkill& skill) { return protocol::encode_value(skill); }

nlohmann::json character_stat_value(const protocol::CharacterStatValue& stat) { return protocol::encode_value(stat); }

nlohmann::json character_stats_value(const protocol::CharacterStats& stats) { return protocol::encode_value(stats); }

nlohmann::json character_value(const protocol::CharacterState& character) {
  return protocol::encode_value(character);
}

}  // namespace orvel::simulation
