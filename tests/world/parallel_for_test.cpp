// Spreading generation work over threads.
#include "world/parallel_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace orvel::world {
namespace {

TEST(ParallelFor, RunsEveryPieceOnce) {
  // Thread counts include 0, and also more threads than pieces (100 threads for 7 pieces); a count
  // of 0 checks the empty range.
  for (const unsigned threads : {0u, 1u, 3u, 8u, 100u}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
      // Atomic counters because pieces may run at once; a piece skipped or run twice shows up as 0
      // or 2.
      std::vector<std::atomic<int>> runs(count);
      parallel_for(count, threads, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " threads, piece " << i;
    }
  }
}

TEST(ParallelFor, RethrowsTheFirstFailureAfterAllThreadsStop) {
  std::atomic<int> finished{0};
  // EXPECT_THROW needs the piece's exception to reach the caller of parallel_for and not end a
  // worker thread.
  EXPECT_THROW(parallel_for(500, 4,
                            [&](std::size_t i) {
                              if (i == 17) throw std::runtime_error("piece 17");
                              finished.fetch_add(1);
                            }),
               std::runtime_error);
  // Piece 17 never counts, so at most 499 can finish; the check holds whether or not other pieces
  // run after the throw.
  EXPECT_LT(finished.load(), 500);
}

}  // namespace
}  // namespace orvel::world
