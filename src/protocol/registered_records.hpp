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
#include "protocol/server_codec.hpp"

namespace orvel::protocol {

// The list in families of a few types each; ProtocolRecords is all of them
// in order. A family is the unit the round-trip test, the records fuzz
// target and the codec's instances (registered_instances.hpp) compile apart,
// so that none of their units compiles the codec for every type at once.
// A new type goes into the family it belongs to, and into that family's
// list in registered_instances.hpp (a check there says so).
using CoordinateRecords = RecordList<ChunkCoord, GridCoord, Vec3Dto, BorderAxis, CardinalSide>;
using TargetRecords = RecordList<TargetRef, TargetRef::Tile, TargetRef::Corner, TargetRef::Border,
                                 TargetRef::CaveWall, TargetRef::StructurePart, TargetRef::ItemPile, TargetRef::Entity>;
// stored entities
using EntityRecords = RecordList<TreeInstance, ItemStack, ItemPile, CharacterStatValue, CharacterStats,
                                 CharacterSkill, CharacterState>;
// client requests, then movement, chat and the client's message
using ClientRequestRecords =
    RecordList<ServerStatusRequest, HelloRequest, LoadWorldRequest, LoadChunksRequest, UpdateInterestRequest,
               EntityStateUpdateRequest, AvailableActionsRequest, ActionRequest, CancelActionRequest>;
using ClientMessageRecords = RecordList<MoveInput, MoveIntent, CharacterStatValueDto, CharacterStatsDto,
                                        MovementSnapshot, ChatRequest, ClientMessage>;
// records the server's messages embed
using EmbeddedRecords = RecordList<TerrainInfo, ItemDefinitionDto, RecipeDefinitionDto, WorldSnapshot,
                                   TerrainChunkDto, TerrainChunksSnapshot, AvailableActionDto, SkillSummary,
                                   PlayerSnapshot>;
// world changes: the terrain and structures, then items, skills, trees and entities
using TerrainChangeRecords =
    RecordList<WorldDelta, WorldDelta::TerrainCornerHeightChanged, WorldDelta::TileMaterialChanged,
               WorldDelta::StructurePlaced, WorldDelta::StructurePartUpdated, WorldDelta::StructureRemoved,
               WorldDelta::StructuresSnapshotChanged, WorldDelta::CavesSnapshotChanged>;
using EntityChangeRecords =
    RecordList<WorldDelta::InventoryUpdated, WorldDelta::SkillsUpdated, WorldDelta::ItemPileSpawned,
               WorldDelta::ItemPileRemoved, WorldDelta::TreeUpdated, WorldDelta::TreeRemoved,
               WorldDelta::EntityStateChanged>;
// server payloads: replies, then broadcasts and the server's message
using ReplyPayloadRecords =
    RecordList<ServerStatusPayload, ErrorDto, ResponsePayload, AvailableActionsPayload, ActionStartedPayload,
               ActionProgressPayload, ActionResultDto, ActionCompletedPayload, ActionCancelledPayload,
               ActionFailedPayload>;
using BroadcastPayloadRecords = RecordList<WorldDeltaPayload, PlayerSnapshotsPayload, ChatMessagePayload,
                                           PlayerSpeedPayload, WorldTimePayload, WorldWeatherPayload, ServerMessage>;

using ProtocolRecordFamilies =
    RecordFamilies<CoordinateRecords, TargetRecords, EntityRecords, ClientRequestRecords, ClientMessageRecords,
                   EmbeddedRecords, TerrainChangeRecords, EntityChangeRecords, ReplyPayloadRecords,
                   BroadcastPayloadRecords>;
using ProtocolRecords = JoinedRecords<ProtocolRecordFamilies>;

static_assert(every_part_listed(ProtocolRecords{}),
              "every type with a table that a listed type holds is listed too");

}  // namespace orvel::protocol
