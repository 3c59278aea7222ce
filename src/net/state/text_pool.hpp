// Room for texts that several workers share and any one of them may drop
// last (a chunk's players joined for the movement replies): each buffer goes
// back to the worker that made it, which fills it again, so that neither
// making nor dropping such a text takes another worker's allocator lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace orvel::net {

// An empty text with room for at least `capacity` bytes, from this thread's
// pool. When the last holder drops it, from whatever thread, it returns to
// this thread's pool (or is freed, once this thread has ended). Texts of
// under half a kibibyte or over a mebibyte are plain ones.
std::shared_ptr<std::string> pooled_text(std::size_t capacity);

}  // namespace orvel::net
