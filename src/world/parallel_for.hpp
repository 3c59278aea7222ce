// Running independent pieces of world generation on several threads. Every
// piece writes only its own result slot, so the outcome does not depend on
// the number of threads or on which thread ran which piece.
#pragma once

#include <cstddef>
#include <functional>

namespace orvel::world {

// The processor count, at least 1: what generation uses unless told otherwise.
unsigned default_generation_threads() noexcept;

// Calls body(i) once for every i in 0..count-1, spread over up to `threads`
// threads (the caller's included), and returns when all are done. Threads
// that can't be started leave their share to the others. The first exception
// a piece throws stops the remaining pieces and is rethrown here.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

}  // namespace orvel::world
