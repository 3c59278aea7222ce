// Every type on the protocol's list of registered records, written and read
// back through every way of reading, on random values of every kind (each
// family of the list compiled in its own codec_round_trip_<family>.cpp); and
// the check that every table in the protocol library's files is on that list.
#include "protocol/registered_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "codec_round_trip.hpp"

namespace orvel::protocol {
namespace {

using testing::Rng;

TEST(CodecRoundTrip, EveryRegisteredRecordReadsBackAsWritten) {
  Rng rng(20261212);
  testing::check_every_family(ProtocolRecordFamilies{}, rng, 200);
}

TEST(CodecRoundTrip, EveryTableOfTheProtocolLibraryIsListed) {
  testing::expect_every_table_listed(ProtocolRecords{},
                                     std::filesystem::path(ORVEL_SOURCE_DIR) / "src" / "protocol");
}

}  // namespace
}  // namespace orvel::protocol
