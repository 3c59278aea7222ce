// The sizes a WebSocket message and frame may have, and the buffer outgoing
// frames are written through. Fixed for every server: the incoming budget's
// default is reckoned from the largest message, and the transport reads and
// writes by them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::net {

// A received message may be at most 64 MiB, a received frame at most 16 MiB;
// outgoing data is written through a 128 KiB buffer.
inline constexpr std::uint64_t max_message_bytes = std::uint64_t{64} * 1024 * 1024;
inline constexpr std::uint64_t max_frame_bytes = std::uint64_t{16} * 1024 * 1024;
inline constexpr std::size_t write_buffer_bytes = 128 * 1024;

}  // namespace orvel::net
