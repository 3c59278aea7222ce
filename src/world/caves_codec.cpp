// The cave records to and from free JSON values, through their field tables.
// A cave read yields the whole record or fails; its failure text is never
// shown.
#include "world/caves_codec.hpp"

namespace orvel::world {

using nlohmann::json;
using protocol::decode_value;
using protocol::encode_value;
using protocol::JsonError;

json Mine::to_json_value(const Mine& mine) { return encode_value(mine); }
json CaveCell::to_json_value(const CaveCell& cell) { return encode_value(cell); }
json CaveWall::to_json_value(const CaveWall& wall) { return encode_value(wall); }
json CaveConnection::to_json_value(const CaveConnection& connection) { return encode_value(connection); }
json CaveSystem::to_json_value(const CaveSystem& system) { return encode_value(system); }

std::expected<Mine, JsonError> Mine::from_json_value(const json& value) { return decode_value<Mine>(value); }

std::expected<CaveCell, JsonError> CaveCell::from_json_value(const json& value) {
  return decode_value<CaveCell>(value);
}

std::expected<CaveWall, JsonError> CaveWall::from_json_value(const json& value) {
  return decode_value<CaveWall>(value);
}

std::expected<CaveConnection, JsonError> CaveConnection::from_json_value(const json& value) {
  return decode_value<CaveConnection>(value);
}

std::expected<CaveSystem, JsonError> CaveSystem::from_json_value(const json& value) {
  return decode_value<CaveSystem>(value);
}

}  // namespace orvel::world
