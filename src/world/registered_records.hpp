// Every type of the world library that has a table, on one list, with the
// protocol types those records hold. The round-trip tests go over this
// list; the check below refuses a list that misses a type held by a listed
// one, and a test refuses a table in this library's files that is not listed.
#pragma once

#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"
#include "world/caves_codec.hpp"

namespace orvel::world {

// The protocol's types that the cave records hold.
using BorrowedRecords = protocol::RecordList<protocol::GridCoord, protocol::CardinalSide>;

// The list in families, compiled apart by the round-trip test: the cave
// document of the current version, version 2 cave documents (only ever
// read), and the borrowed types.
using CaveDocumentRecords =
    protocol::RecordList<CaveCellKind, CaveWallState, Mine, CaveCell, CaveWall, CaveConnection, CaveSystem>;
using CaveDocumentV2Records = protocol::RecordList<detail::V2Cell, detail::V2Wall, detail::V2Document>;

using WorldRecordFamilies = protocol::RecordFamilies<CaveDocumentRecords, CaveDocumentV2Records, BorrowedRecords>;
using WorldRecords = protocol::JoinedRecords<WorldRecordFamilies>;

static_assert(protocol::every_part_listed(WorldRecords{}),
              "every type with a table that a listed type holds is listed too");

}  // namespace orvel::world
