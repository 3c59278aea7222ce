// Giving freed memory back to the system: glibc keeps what a thread freed in
// that thread's arena, and large blocks below its (moving) mmap threshold
// come from there too, so without a trim a worker keeps the peak of every
// large message it has handled.
#include "support/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvel {

void return_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace orvel
