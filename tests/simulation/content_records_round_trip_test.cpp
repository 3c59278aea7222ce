// The content records (items.json and recipes.json), written and read back
// through every way of reading on random values, and the check that every
// table in the simulation library's files is on their list.
#include "simulation/content_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "codec_round_trip.hpp"

namespace orvel::simulation {
namespace {

TEST(ContentRecordsRoundTrip, EveryListedRecordReadsBackAsWritten) {
  protocol::testing::Rng rng(20261213);
  protocol::testing::check_every_listed_type(ContentRecords{}, rng, 300);
}

TEST(ContentRecordsRoundTrip, EveryTableOfTheSimulationLibraryIsListed) {
  protocol::testing::expect_every_table_listed(ContentRecords{},
                                               std::filesystem::path(ORVEL_SOURCE_DIR) / "src" / "simulation");
}

}  // namespace
}  // namespace orvel::simulation
