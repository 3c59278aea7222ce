// Helpers of the item and recipe content tests: content files on disk and
// the table of faults an item or recipe list is checked against.
#pragma once

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orvel::simulation::testing {

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One content text and the first fault its reading and checks report.
struct ContentFault {
  std::string name;
  std::string text;
  std::string error;  // empty: the list passes
  friend void PrintTo(const ContentFault& fault, std::ostream* out) { *out << fault.name; }
};

template <class Parse>
void expect_first_fault(Parse&& parse, const ContentFault& fault) {
  const auto parsed = parse(fault.text);
  if (fault.error.empty()) {
    EXPECT_TRUE(parsed) << parsed.error();
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), fault.error);
  }
}

}  // namespace orvel::simulation::testing
