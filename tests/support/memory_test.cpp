// Large blocks stay mappings of their own once map_large_blocks has run: each
// is given back to the system when it is freed, however many were freed
// before it (glibc would otherwise raise its threshold to each mapped block
// it frees and serve the next from an arena); and what is noted as freed is
// given back once. The allocator's test runs in the optimised build: the
// sanitizers bring an allocator of their own.
#include "support/memory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace orvel {
namespace {

// Where each block escapes to, so that its allocation is not optimised away.
char* volatile sink = nullptr;

TEST(Memory, LargeBlocksStayMappingsOfTheirOwn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
  map_large_blocks();
  constexpr std::size_t size = 3 * 1024 * 1024;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    sink = static_cast<char*>(std::malloc(size));
    ASSERT_NE(sink, nullptr);
    std::memset(sink, 1, size);
    EXPECT_GE(mallinfo2().hblkhd, size);
    std::free(sink);
    sink = nullptr;
  }
  return_free_memory();
}

// Freed memory noted from anywhere is given back by the next call only.
TEST(Memory, NotedMemoryIsGivenBackOnce) {
  return_noted_memory();
  EXPECT_FALSE(return_noted_memory());
  note_freed_memory();
  note_freed_memory();
  EXPECT_TRUE(return_noted_memory());
  EXPECT_FALSE(return_noted_memory());
}

}  // namespace
}  // namespace orvel
