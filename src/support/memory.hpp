// Giving freed memory back to the system.
#pragma once

namespace orvel {

// Returns the free memory the allocator holds (on every thread's arena) to
// the system. Worth its cost only after something large was freed: a big
// message read and handled.
void return_free_memory() noexcept;

// Makes every block of 1 MiB or more a mapping of its own, given back to the
// system when it is freed. Called once at start-up, before any thread.
void map_large_blocks() noexcept;

}  // namespace orvel
