// Giving freed memory back to the system: glibc keeps what a thread freed in
// that thread's arena, and large blocks below its (moving) mmap threshold
// come from there too, so without a trim a worker keeps the peak of every
// large message it has handled.
#include "support/memory.hpp"

// <cstddef> brings in the C library's feature header, which defines
// __GLIBC__: without a system header before the test, both functions below
// were compiled empty.
#include <atomic>
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvel {

void map_large_blocks() noexcept {
#if defined(__GLIBC__)
  // glibc raises its threshold to the size of each mapped block freed (up to
  // 32 MiB), after which a large message's buffers come from a worker's
  // arena, whose top a trim does not give back. A fixed threshold keeps them
  // mapped.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void return_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

namespace {
std::atomic<bool> freed_noted{false};
}  // namespace

void note_freed_memory() noexcept { freed_noted.store(true, std::memory_order_relaxed); }

bool return_noted_memory() noexcept {
  if (!freed_noted.exchange(false, std::memory_order_relaxed)) return false;
  return_free_memory();
  return true;
}

}  // namespace orvel
