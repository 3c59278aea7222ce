// Runs one fuzz target's checks on its seeds and on the findings kept with
// their mends (fuzz/corpus/<target>/, fuzz/regressions/<target>/), so that the
// ordinary test run holds every kept finding mended. A check that fails stops
// the program with what it found, as under the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(const std::string& folder) {
  const std::filesystem::path dir = std::filesystem::path(ORVEL_SOURCE_DIR) / "fuzz" / folder / ORVEL_FUZZ_TARGET;
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One suite per target (ORVEL_FUZZ_SUITE), so that ctest names them apart.
TEST(ORVEL_FUZZ_SUITE, SeedsAndKeptFindings) {
  std::size_t count = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    for (const auto& file : inputs_of(folder)) {
      SCOPED_TRACE(file.string());
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  EXPECT_GT(count, 0u) << "no seeds for " << ORVEL_FUZZ_TARGET;
}

}  // namespace
