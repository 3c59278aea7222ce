// The cave document written straight from the records as text, whole or
// for the records a set of chunks can see, through the records' field tables
// without building a free value: byte for byte the text of the system's free
// value (keys in byte order, each 32-bit float widened to a double, a
// non-finite one as null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/json_text.hpp"
#include "world/caves.hpp"

namespace orvel::world {

// Positions of records in the system's lists, each list in list order.
struct CaveSelection {
  std::vector<std::size_t> mines;
  std::vector<std::size_t> cells;
  std::vector<std::size_t> walls;
  std::vector<std::size_t> connections;
};

// The cells seen from the chunks (on them or one tile beside them) with
// their mines, walls and connections; a chunk size of 0 counts as 1. The
// set must not be empty (an empty set stands for the whole system).
CaveSelection select_for_chunks(const CaveSystem& system, const ChunkCoordSet& chunks, std::uint32_t chunk_size);

// One record's text as it stands in the document.
void write_cave_record(std::string& out, const Mine& mine);
void write_cave_record(std::string& out, const CaveCell& cell);
void write_cave_record(std::string& out, const CaveWall& wall);
void write_cave_record(std::string& out, const CaveConnection& connection);

// The texts of a system's records, list by list in list order.
struct CaveRecordTexts {
  std::vector<std::string> mines;
  std::vector<std::string> cells;
  std::vector<std::string> walls;
  std::vector<std::string> connections;
};

// Appends the whole system's document.
void write_caves_document(std::string& out, const CaveSystem& system);
// Appends the document made of its records' texts, with that version.
void write_caves_document(std::string& out, std::uint32_t version, const CaveRecordTexts& texts);
// Appends the document of the selected records, with the system's version.
void write_caves_document(std::string& out, const CaveSystem& system, const CaveSelection& selection);

// The whole system's document as text; `size_hint` is room to reserve.
protocol::JsonText caves_document_text(const CaveSystem& system, std::size_t size_hint = 0);

}  // namespace orvel::world
