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

using ProtocolRecords = RecordList<
    // coordinates and action targets
    ChunkCoord, GridCoord, Vec3Dto, BorderAxis, CardinalSide, TargetRef, TargetRef::Tile, TargetRef::Corner,
    TargetRef::Border, TargetRef::CaveWall, TargetRef::StructurePart, TargetRef::ItemPile, TargetRef::Entity,
    // stored entities
    TreeInstance, ItemStack, ItemPile, CharacterStatValue, CharacterStats, CharacterSkill, CharacterState,
    // client requests
    ServerStatusRequest, HelloRequest, LoadWorldRequest, LoadChunksRequest, UpdateInterestRequest,
    EntityStateUpdateRequest, AvailableActionsRequest, ActionRequest, CancelActionRequest, MoveInput, MoveIntent,
    CharacterStatValueDto, CharacterStatsDto, MovementSnapshot, ChatRequest, ClientMessage,
    // records the server's messages embed
    TerrainInfo, ItemDefinitionDto, RecipeDefinitionDto, WorldSnapshot, TerrainChunkDto, TerrainChunksSnapshot,
    AvailableActionDto, SkillSummary, PlayerSnapshot,
    // world changes
    WorldDelta, WorldDelta::TerrainCornerHeightChanged, WorldDelta::TileMaterialChanged, WorldDelta::StructurePlaced,
    WorldDelta::StructurePartUpdated, WorldDelta::StructureRemoved, WorldDelta::StructuresSnapshotChanged,
    WorldDelta::CavesSnapshotChanged, WorldDelta::InventoryUpdated, WorldDelta::SkillsUpdated,
    WorldDelta::ItemPileSpawned, WorldDelta::ItemPileRemoved, WorldDelta::TreeUpdated, WorldDelta::TreeRemoved,
    WorldDelta::EntityStateChanged,
    // server payloads
    ServerStatusPayload, ErrorDto, ResponsePayload, AvailableActionsPayload, ActionStartedPayload,
    ActionProgressPayload, ActionResultDto, ActionCompletedPayload, ActionCancelledPayload, ActionFailedPayload,
    WorldDeltaPayload, PlayerSnapshotsPayload, ChatMessagePayload, PlayerSpeedPayload, WorldTimePayload,
    WorldWeatherPayload, ServerMessage>;

static_assert(every_part_listed(ProtocolRecords{}),
              "every type with a table that a listed type holds is listed too");

}  // namespace orvel::protocol
