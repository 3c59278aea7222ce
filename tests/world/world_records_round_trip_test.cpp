// The world library's records (the cave document of every version),
// written and read back through every way of reading on random values (each
// family compiled in its own world_records_round_trip_<family>.cpp), and the
// check that every table in the world library's files is on their list.
#include "world/registered_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "codec_round_trip.hpp"

namespace orvel::world {
namespace {

TEST(WorldRecordsRoundTrip, EveryListedRecordReadsBackAsWritten) {
  protocol::testing::Rng rng(20261214);
  protocol::testing::check_every_family(WorldRecordFamilies{}, rng, 200);
}

TEST(WorldRecordsRoundTrip, EveryTableOfTheWorldLibraryIsListed) {
  protocol::testing::expect_every_table_listed(WorldRecords{}, std::filesystem::path(ORVEL_SOURCE_DIR) / "src" / "world",
                                               BorrowedRecords{});
}

}  // namespace
}  // namespace orvel::world
