// Giving freed memory back to the system.
#pragma once

namespace orvel {

// Returns the free memory the allocator holds (on every thread's arena) to
// the system. Worth its cost only after something large was freed: a big
// message read and handled.
void return_free_memory() noexcept;

}  // namespace orvel
