// Placeholders for shard operations whose units are not written yet; each
// unit removes its own here when it lands.
#include "simulation/shard.hpp"

namespace orvel::simulation {

protocol::WorldSnapshot Shard::load_world(const std::string&, protocol::ChunkCoord, std::int32_t) { return {}; }
protocol::TerrainChunksSnapshot Shard::load_chunks(const std::string&, const std::vector<protocol::ChunkCoord>&) {
  return {world_.world_id, {}};
}
nlohmann::json Shard::load_caves(const std::vector<protocol::ChunkCoord>&) { return world_.caves; }
std::vector<protocol::AvailableActionDto> Shard::available_actions(const std::string&, const protocol::TargetRef&) {
  return {};
}
float Shard::action_duration(const std::string&, const protocol::ActionRequest&) { return 0.0f; }
ActionOutcome Shard::complete_structure_part(const protocol::TargetRef&) {
  return ActionOutcome::refusal("invalid_target", "Unknown structure part");
}

}  // namespace orvel::simulation
