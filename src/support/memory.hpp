// Giving freed memory back to the system.
#pragma once

namespace orvel {

// Returns the free memory the allocator holds (on every thread's arena) to
// the system. Worth its cost only after something large was freed: a big
// message read and handled.
void return_free_memory() noexcept;

// Notes that much was freed (a large message handled, a connection ended):
// the next `return_noted_memory` gives it back. Cheap, from any thread.
void note_freed_memory() noexcept;
// Gives the free memory back when something was noted since the last call;
// whether it did. A server calls it once a second, so that a load gives its
// memory back within a second of ending, at the cost of one trim a second
// at most while it lasts.
bool return_noted_memory() noexcept;

// Makes every block of 1 MiB or more a mapping of its own, given back to the
// system when it is freed. Called once at start-up, before any thread.
void map_large_blocks() noexcept;

}  // namespace orvel
