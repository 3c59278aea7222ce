// The processor's hint for a thread that spins on a value another thread
// will change soon: it waits a moment without hammering the cache line.
#pragma once

namespace orvel {

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace orvel
