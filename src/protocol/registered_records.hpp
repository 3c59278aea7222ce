// Every type of the protocol library that has a table, on one list. The
// codec's round-trip tests and the records fuzz target go over this list, so
// a type is checked with the rest as soon as it is listed; the check below
// refuses a list that misses a type held by a listed one, and a test refuses
// a table in this library's files whose type is not listed.
#pragma once

#include "protocol/client_codec.hpp"
#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"
#include "protocol/entities_codec.hpp"
#include "protocol/record_lists.hpp"
#include "protocol/server_codec.hpp"

// The list is told in families of a few types each, each family a list macro
// (record_lists.hpp) that names each of its types once: the type lists below
// and the codec's instances (registered_instances.hpp) are made from it. A
// family is the unit the round-trip test, the records fuzz target and the
// codec's instances compile apart, so that none of their units compiles the
// codec for every type at once. A new type goes into the family it belongs
// to; the messages' payloads are the lists of their messages
// (client_messages.hpp, server_messages.hpp).
// clang-format off
#define ORVEL_PROTOCOL_COORDINATE_RECORDS(X, M) \
  X(ChunkCoord) X(GridCoord) X(Vec3Dto) X(BorderAxis) X(CardinalSide)
#define ORVEL_PROTOCOL_TARGET_RECORDS(X, M) \
  X(TargetRef) X(TargetRef::Tile) X(TargetRef::Corner) X(TargetRef::Border) X(TargetRef::CaveWall) \
  X(TargetRef::StructurePart) X(TargetRef::ItemPile) X(TargetRef::Entity)
// stored entities
#define ORVEL_PROTOCOL_ENTITY_RECORDS(X, M) \
  X(TreeInstance) X(ItemStack) X(ItemPile) X(CharacterStatValue) X(CharacterStats) X(CharacterSkill) \
  X(CharacterState)
// the client's requests, then the records they embed and the client's message
#define ORVEL_PROTOCOL_CLIENT_REQUEST_RECORDS(X, M) ORVEL_PROTOCOL_CLIENT_REQUESTS(X, M)
#define ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS(X, M) \
  X(MoveInput) X(CharacterStatValueDto) X(CharacterStatsDto) M(ClientMessage)
// records the server's messages embed
#define ORVEL_PROTOCOL_EMBEDDED_RECORDS(X, M) \
  X(TerrainInfo) X(ItemDefinitionDto) X(RecipeDefinitionDto) X(TerrainChunkDto) X(AvailableActionDto) \
  X(SkillSummary) X(PlayerSnapshot) X(ErrorDto) X(ActionResultDto)
// world changes: the terrain and structures, then items, skills, trees and entities
#define ORVEL_PROTOCOL_TERRAIN_CHANGE_RECORDS(X, M) \
  X(WorldDelta) X(WorldDelta::TerrainCornerHeightChanged) X(WorldDelta::TileMaterialChanged) \
  X(WorldDelta::StructurePlaced) X(WorldDelta::StructurePartUpdated) X(WorldDelta::StructureRemoved) \
  X(WorldDelta::StructuresSnapshotChanged) X(WorldDelta::CavesSnapshotChanged)
#define ORVEL_PROTOCOL_ENTITY_CHANGE_RECORDS(X, M) \
  X(WorldDelta::InventoryUpdated) X(WorldDelta::SkillsUpdated) X(WorldDelta::ItemPileSpawned) \
  X(WorldDelta::ItemPileRemoved) X(WorldDelta::TreeUpdated) X(WorldDelta::TreeRemoved) \
  X(WorldDelta::EntityStateChanged)
// the server's messages: the replies and a timed action's course, then the
// broadcasts and the server's message
#define ORVEL_PROTOCOL_REPLY_PAYLOAD_RECORDS(X, M) ORVEL_PROTOCOL_SERVER_REPLIES(X, M)
#define ORVEL_PROTOCOL_BROADCAST_PAYLOAD_RECORDS(X, M) ORVEL_PROTOCOL_SERVER_BROADCASTS(X, M) M(ServerMessage)

// Every family, in the list's order.
#define ORVEL_PROTOCOL_RECORD_FAMILIES(F) \
  F(ORVEL_PROTOCOL_COORDINATE_RECORDS) F(ORVEL_PROTOCOL_TARGET_RECORDS) F(ORVEL_PROTOCOL_ENTITY_RECORDS) \
  F(ORVEL_PROTOCOL_CLIENT_REQUEST_RECORDS) F(ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS) \
  F(ORVEL_PROTOCOL_EMBEDDED_RECORDS) F(ORVEL_PROTOCOL_TERRAIN_CHANGE_RECORDS) \
  F(ORVEL_PROTOCOL_ENTITY_CHANGE_RECORDS) F(ORVEL_PROTOCOL_REPLY_PAYLOAD_RECORDS) \
  F(ORVEL_PROTOCOL_BROADCAST_PAYLOAD_RECORDS)
// clang-format on

namespace orvel::protocol {

// The families as type lists, by name, for the units that compile one each.
using CoordinateRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_COORDINATE_RECORDS);
using TargetRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_TARGET_RECORDS);
using EntityRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_ENTITY_RECORDS);
using ClientRequestRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_CLIENT_REQUEST_RECORDS);
using ClientMessageRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_CLIENT_MESSAGE_RECORDS);
using EmbeddedRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_EMBEDDED_RECORDS);
using TerrainChangeRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_TERRAIN_CHANGE_RECORDS);
using EntityChangeRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_ENTITY_CHANGE_RECORDS);
using ReplyPayloadRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_REPLY_PAYLOAD_RECORDS);
using BroadcastPayloadRecords = ORVEL_PROTOCOL_TYPE_LIST(ORVEL_PROTOCOL_BROADCAST_PAYLOAD_RECORDS);

#define ORVEL_PROTOCOL_AS_FAMILY(family) , ORVEL_PROTOCOL_TYPE_LIST(family)
using ProtocolRecordFamilies = typename codec::WithoutFirst<
    RecordFamilies<void ORVEL_PROTOCOL_RECORD_FAMILIES(ORVEL_PROTOCOL_AS_FAMILY)>>::type;
#undef ORVEL_PROTOCOL_AS_FAMILY
using ProtocolRecords = JoinedRecords<ProtocolRecordFamilies>;

static_assert(every_part_listed(ProtocolRecords{}),
              "every type with a table that a listed type holds is listed too");

}  // namespace orvel::protocol
