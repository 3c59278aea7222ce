// The world library is compiled with the float flags that keep generated
// terrain and trees identical in every build: read back from the build's own
// compile commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// A flag is found only when it is a separate whitespace-separated word of the command.
std::vector<std::string> words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// Only whole-word matches count, so a longer flag that merely starts with the wanted one does not
// match.
bool has(const std::vector<std::string>& flags, const std::string& flag) {
  for (const std::string& f : flags) {
    if (f == flag) return true;
  }
  return false;
}

// The last of several -ffp-contract= settings is the one that holds.
std::string last_fp_contract(const std::vector<std::string>& flags) {
  // This stays empty when no setting is given, and an empty result fails the check for
  // "-ffp-contract=off".
  std::string last;
  for (const std::string& f : flags) {
    if (f.starts_with("-ffp-contract=")) last = f;
  }
  return last;
}

TEST(WorldBuildFlags, EveryWorldSourceHasTheFloatFlags) {
  // The directory macros are string literals, joined with the path at compile time.
  std::ifstream file(ORVEL_BINARY_DIR "/compile_commands.json");
  ASSERT_TRUE(file) << "no compile_commands.json in " ORVEL_BINARY_DIR;
  std::stringstream text;
  text << file.rdbuf();
  const nlohmann::json commands = nlohmann::json::parse(text.str());
  const std::string world_sources = ORVEL_SOURCE_DIR "/src/world/";
  int checked = 0;
  for (const nlohmann::json& entry : commands) {
    const std::string source = entry.at("file").get<std::string>();
    // Entries for sources outside src/world/ are skipped.
    if (!source.starts_with(world_sources)) continue;
    ++checked;
    const std::vector<std::string> flags = words(entry.at("command").get<std::string>());
    for (const char* required : {"-fno-builtin-sinf", "-fno-builtin-powf", "-fno-builtin-tanf", "-fno-builtin-atanf"}) {
      EXPECT_TRUE(has(flags, required)) << source << " lacks " << required;
    }
    // Only the last setting is checked, so an earlier "-ffp-contract=off" that a later setting
    // overrides does not pass.
    EXPECT_EQ(last_fp_contract(flags), "-ffp-contract=off") << source;
    for (const char* forbidden : {"-ffast-math", "-Ofast", "-ffinite-math-only", "-funsafe-math-optimizations",
                                  "-fassociative-math", "-freciprocal-math", "-march=native"}) {
      EXPECT_FALSE(has(flags, forbidden)) << source << " has " << forbidden;
    }
  }
  // Requiring at least five checked sources stops an empty or mismatched compile_commands.json
  // from passing with nothing checked.
  EXPECT_GE(checked, 5);
}

}  // namespace
