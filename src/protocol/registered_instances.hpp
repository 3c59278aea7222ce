// The codec's functions of every type on the protocol's list, declared as
// instantiated elsewhere (codec/instances.hpp): a unit that includes this
// header calls them instead of compiling them again. Each family's are
// instantiated once, in the library orvel_protocol_instances
// (registered_instances/<family>.cpp), which the programs that go over the
// whole list link: the round-trip test and the records fuzz target.
//
// The families' lists below name the same types as registered_records.hpp,
// in its order (the checks at the end hold them to it); X names a record,
// enumeration or tagged record, M a message (read only from a frame).
#pragma once

#include <type_traits>

#include "protocol/codec/instances.hpp"
#include "protocol/registered_records.hpp"

// clang-format off
#define ORVEL_PROTOCOL_COORDINATE_RECORDS(X, M) \
  X(ChunkCoord) X(GridCoord) X(Vec3Dto) X(BorderAxis) X(CardinalSide)
#define ORVEL_PROTOCOL_TARGET_RECORDS(X, M) \
  X(TargetRef) X(TargetRef::Tile) X(TargetRef::Corner) X(TargetRef::Border) X(TargetRef::CaveWall) \
  X(TargetRef::StructurePart) X(TargetRef::ItemPile) X(TargetRef::Entity)
#define ORVEL_PROTOCOL_ENTITY_RECORDS(X, M) \
  X(TreeInstance) X(ItemStack) X(ItemPile) X(CharacterStatValue) X(CharacterStats) X(CharacterSkill) \
  X(CharacterState)
#define ORVEL_PROTOCOL_CLIENT_REQUEST_RECORDS(X, M) \
  X(ServerStatusRequest) X(HelloRequest) X(LoadWorldRequest) X(LoadChunksRequest) X(UpdateInterestRequest) \
  X(EntityStateUpdateRequest) X(AvailableActionsRequest) X(ActionRequest) X(CancelActionRequest)
#define ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS(X, M) \
  X(MoveInput) X(MoveIntent) X(CharacterStatValueDto) X(CharacterStatsDto) X(MovementSnapshot) X(ChatRequest) \
  M(ClientMessage)
#define ORVEL_PROTOCOL_EMBEDDED_RECORDS(X, M) \
  X(TerrainInfo) X(ItemDefinitionDto) X(RecipeDefinitionDto) X(WorldSnapshot) X(TerrainChunkDto) \
  X(TerrainChunksSnapshot) X(AvailableActionDto) X(SkillSummary) X(PlayerSnapshot)
#define ORVEL_PROTOCOL_TERRAIN_CHANGE_RECORDS(X, M) \
  X(WorldDelta) X(WorldDelta::TerrainCornerHeightChanged) X(WorldDelta::TileMaterialChanged) \
  X(WorldDelta::StructurePlaced) X(WorldDelta::StructurePartUpdated) X(WorldDelta::StructureRemoved) \
  X(WorldDelta::StructuresSnapshotChanged) X(WorldDelta::CavesSnapshotChanged)
#define ORVEL_PROTOCOL_ENTITY_CHANGE_RECORDS(X, M) \
  X(WorldDelta::InventoryUpdated) X(WorldDelta::SkillsUpdated) X(WorldDelta::ItemPileSpawned) \
  X(WorldDelta::ItemPileRemoved) X(WorldDelta::TreeUpdated) X(WorldDelta::TreeRemoved) \
  X(WorldDelta::EntityStateChanged)
#define ORVEL_PROTOCOL_REPLY_PAYLOAD_RECORDS(X, M) \
  X(ServerStatusPayload) X(ErrorDto) X(ResponsePayload) X(AvailableActionsPayload) X(ActionStartedPayload) \
  X(ActionProgressPayload) X(ActionResultDto) X(ActionCompletedPayload) X(ActionCancelledPayload) \
  X(ActionFailedPayload)
#define ORVEL_PROTOCOL_BROADCAST_PAYLOAD_RECORDS(X, M) \
  X(WorldDeltaPayload) X(PlayerSnapshotsPayload) X(ChatMessagePayload) X(PlayerSpeedPayload) X(WorldTimePayload) \
  X(WorldWeatherPayload) M(ServerMessage)

#define ORVEL_PROTOCOL_RECORD_FAMILIES(F) \
  F(ORVEL_PROTOCOL_COORDINATE_RECORDS) F(ORVEL_PROTOCOL_TARGET_RECORDS) F(ORVEL_PROTOCOL_ENTITY_RECORDS) \
  F(ORVEL_PROTOCOL_CLIENT_REQUEST_RECORDS) F(ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS) \
  F(ORVEL_PROTOCOL_EMBEDDED_RECORDS) F(ORVEL_PROTOCOL_TERRAIN_CHANGE_RECORDS) \
  F(ORVEL_PROTOCOL_ENTITY_CHANGE_RECORDS) F(ORVEL_PROTOCOL_REPLY_PAYLOAD_RECORDS) \
  F(ORVEL_PROTOCOL_BROADCAST_PAYLOAD_RECORDS)
// clang-format on

#define ORVEL_PROTOCOL_EXTERN_INSTANCES(T) ORVEL_CODEC_INSTANCES(extern, orvel::protocol::T)
#define ORVEL_PROTOCOL_EXTERN_WRITERS(T) ORVEL_CODEC_WRITER_INSTANCES(extern, orvel::protocol::T)
#define ORVEL_PROTOCOL_EXTERN_FAMILY(family) family(ORVEL_PROTOCOL_EXTERN_INSTANCES, ORVEL_PROTOCOL_EXTERN_WRITERS)
ORVEL_PROTOCOL_RECORD_FAMILIES(ORVEL_PROTOCOL_EXTERN_FAMILY)

// In the one unit of a family, at global scope:
//   ORVEL_PROTOCOL_INSTANTIATE_FAMILY(ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS)
#define ORVEL_PROTOCOL_INSTANCES(T) ORVEL_CODEC_INSTANCES(, orvel::protocol::T)
#define ORVEL_PROTOCOL_WRITERS(T) ORVEL_CODEC_WRITER_INSTANCES(, orvel::protocol::T)
#define ORVEL_PROTOCOL_INSTANTIATE_FAMILY(family) family(ORVEL_PROTOCOL_INSTANCES, ORVEL_PROTOCOL_WRITERS)

namespace orvel::protocol::registered_instances_checks {

#define ORVEL_PROTOCOL_LISTED(T) RecordList<T>,
#define ORVEL_PROTOCOL_LISTED_FAMILY(family) family(ORVEL_PROTOCOL_LISTED, ORVEL_PROTOCOL_LISTED)
#define ORVEL_PROTOCOL_SAME_FAMILY(family, Family)                                                            \
  static_assert(std::is_same_v<JoinedRecords<RecordFamilies<ORVEL_PROTOCOL_LISTED_FAMILY(family) RecordList<>>>, \
                               Family>,                                                                       \
                #family " names the types of " #Family " in order");

ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_COORDINATE_RECORDS, CoordinateRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_TARGET_RECORDS, TargetRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_ENTITY_RECORDS, EntityRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_CLIENT_REQUEST_RECORDS, ClientRequestRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS, ClientMessageRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_EMBEDDED_RECORDS, EmbeddedRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_TERRAIN_CHANGE_RECORDS, TerrainChangeRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_ENTITY_CHANGE_RECORDS, EntityChangeRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_REPLY_PAYLOAD_RECORDS, ReplyPayloadRecords)
ORVEL_PROTOCOL_SAME_FAMILY(ORVEL_PROTOCOL_BROADCAST_PAYLOAD_RECORDS, BroadcastPayloadRecords)
static_assert(std::is_same_v<JoinedRecords<RecordFamilies<ORVEL_PROTOCOL_RECORD_FAMILIES(ORVEL_PROTOCOL_LISTED_FAMILY)
                                                              RecordList<>>>,
                             ProtocolRecords>,
              "ORVEL_PROTOCOL_RECORD_FAMILIES names every family of ProtocolRecordFamilies, in order");

#undef ORVEL_PROTOCOL_SAME_FAMILY
#undef ORVEL_PROTOCOL_LISTED_FAMILY
#undef ORVEL_PROTOCOL_LISTED

}  // namespace orvel::protocol::registered_instances_checks
