// The frame-header walk: payload lengths in all three forms, masked and
// unmasked headers, headers and payloads cut anywhere between reads, the
// refusal at the first frame above the limit, and the messages the data
// frames make up.
#include "net/transport/frame_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::net {
namespace {

// A frame header as a client would write it (the payload is not needed: the
// scanner skips it by count).
std::string header(std::uint64_t length, bool masked = true, unsigned char first = 0x81) {
  // The first byte carries FIN and the opcode. The default 0x81 is a final text frame.
  std::string bytes(1, static_cast<char>(first));
  const unsigned char mask_bit = masked ? 0x80 : 0x00;
  // Lengths up to 125 fit in 7 bits. Up to 0xFFFF the marker is 126 followed by 2 big-endian
  // bytes, and above that 127 followed by 8. For example, a masked 300 gives 0xFE, 0x01, 0x2C.
  if (length < 126) {
    bytes.push_back(static_cast<char>(mask_bit | length));
  } else if (length <= 0xFFFF) {
    bytes.push_back(static_cast<char>(mask_bit | 126));
    for (int shift = 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
  } else {
    bytes.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  // The four mask-key bytes follow the length. The payload is not XORed, because the scanner only
  // counts it.
  if (masked) bytes += "\x01\x02\x03\x04";
  return bytes;
}

std::string frame(std::uint64_t length, bool masked = true) {
  return header(length, masked) + std::string(static_cast<std::size_t>(length), 'p');
}

// Only the last feed's result is returned. This is enough because a refused scanner refuses every
// later feed. Empty bytes feed nothing and give true.
bool feed_in_pieces(FrameScanner& scanner, const std::string& bytes, std::size_t piece) {
  bool accepted = true;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t size = std::min(piece, bytes.size() - at);
    accepted = scanner.feed(reinterpret_cast<const unsigned char*>(bytes.data() + at), size);
  }
  return accepted;
}

TEST(FrameScanner, AcceptsFramesUpToTheLimitAndRefusesTheFirstAboveIt) {
  // 70,000 is above 0xFFFF, so both the accepted and the refused case use the 64-bit length form.
  constexpr std::uint64_t limit = 70'000;
  struct Case {
    std::string name;
    std::string bytes;
    bool accepted;
  };
  // In "payload bytes that look like a large header", header(10) declares 10 payload bytes. These
  // are exactly the first 10 bytes of header(limit + 1), which the scanner must skip as payload.
  // In "control frame then a large header", an empty ping is followed by a final continuation of
  // limit + 1, which is refused.
  const std::vector<Case> cases = {
      {"empty frame", frame(0), true},
      {"7-bit length", frame(125), true},
      {"16-bit length", frame(126) + frame(65'535), true},
      {"64-bit length at the limit", frame(limit), true},
      {"unmasked frames", frame(10, false) + frame(300, false), true},
      {"64-bit length one above the limit", header(limit + 1), false},
      {"refused after good frames", frame(5) + frame(limit) + header(limit + 1), false},
      {"highest 64-bit length", header(0xFFFF'FFFF'FFFF'FFFFull), false},
      {"control frame then a large header", header(0, true, 0x89) + header(limit + 1, true, 0x80), false},
      {"payload bytes that look like a large header", header(10) + header(limit + 1).substr(0, 10), true},
  };
  for (const Case& c : cases) {
    // Pieces of 1 split every header byte, pieces of 3 cut through the length fields and mask
    // keys, and 4096 delivers most cases whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      FrameScanner scanner(limit);
      EXPECT_EQ(feed_in_pieces(scanner, c.bytes, piece), c.accepted);
      EXPECT_EQ(scanner.refused(), !c.accepted);
    }
  }
}

TEST(FrameScanner, StaysRefusedOnceAFrameWasTooLarge) {
  // The second feed is a valid 1-byte frame, yet it is still refused after the 11-byte header
  // broke the limit of 10.
  FrameScanner scanner(10);
  const std::string large = header(11);
  EXPECT_FALSE(scanner.feed(reinterpret_cast<const unsigned char*>(large.data()), large.size()));
  const std::string small = frame(1);
  EXPECT_FALSE(scanner.feed(reinterpret_cast<const unsigned char*>(small.data()), small.size()));
}

// The messages the frames make up: a text or binary frame begins one, a
// continuation adds to it, the payload of the final frame ends it; control
// frames between fragments belong to none, and their payload is no message
// progress.
TEST(FrameScanner, FollowsTheMessagesTheDataFramesMakeUp) {
  constexpr unsigned char text = 0x01;
  constexpr unsigned char binary = 0x02;
  constexpr unsigned char continuation = 0x00;
  constexpr unsigned char ping = 0x09;
  constexpr unsigned char fin = 0x80;
  const auto data = [](unsigned char first, std::uint64_t length) {
    return header(length, true, first) + std::string(static_cast<std::size_t>(length), 'p');
  };
  struct Case {
    std::string name;
    std::string bytes;
    // messages_begun counts the text and binary frames that started a message.
    std::uint64_t begun;
    bool open;
    // declared sums the payload lengths that the current or last message's data-frame headers
    // announce, even before those payloads arrive.
    std::uint64_t declared;
    bool final_seen;
    // data_bytes counts data-frame payload bytes received across every message, while received
    // counts only the last message's.
    std::uint64_t data_bytes;
    std::uint64_t received;  // of the last message
  };
  // "part of a final frame" has a 6-byte header (2 plus a 4-byte mask), so the first 50 bytes
  // leave 44 of the 100 payload bytes. With a ping between fragments, declared is 10 + 20 = 30 and
  // the ping's 4 bytes count nowhere. The next message gives data_bytes 9 + 4 = 13 but received 4.
  const std::vector<Case> cases = {
      {"nothing yet", "", 0, false, 0, false, 0, 0},
      {"one whole text frame", data(fin | text, 300), 1, false, 300, true, 300, 300},
      {"a final header, its payload to come", header(70'000, true, fin | text), 1, true, 70'000, true, 0, 0},
      {"part of a final frame", data(fin | text, 100).substr(0, 50), 1, true, 100, true, 44, 44},
      {"a first fragment, more to come", data(text, 1000), 1, true, 1000, false, 1000, 1000},
      {"fragments with a ping between them", data(text, 10) + data(fin | ping, 4) + data(continuation, 20), 1, true,
       30, false, 30, 30},
      {"a fragmented message ended", data(text, 10) + data(continuation, 20) + data(fin | continuation, 5), 1, false,
       35, true, 35, 35},
      {"an empty final fragment ends it", data(binary, 7) + data(fin | continuation, 0), 1, false, 7, true, 7, 7},
      {"the next message restarts the count", data(fin | text, 9) + data(binary, 4), 2, true, 4, false, 13, 4},
      {"a pong alone is no message", data(fin | 0x0A, 8), 0, false, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      // 1 << 20 is far above every case, including the 70,000-byte header, so nothing is refused
      // here.
      FrameScanner scanner(1 << 20);
      if (!c.bytes.empty()) {
        ASSERT_TRUE(feed_in_pieces(scanner, c.bytes, piece));
      }
      EXPECT_EQ(scanner.messages_begun(), c.begun);
      EXPECT_EQ(scanner.message_open(), c.open);
      EXPECT_EQ(scanner.message_declared(), c.declared);
      EXPECT_EQ(scanner.message_final_seen(), c.final_seen);
      EXPECT_EQ(scanner.data_bytes(), c.data_bytes);
      EXPECT_EQ(scanner.message_received(), c.received);
    }
  }
}

}  // namespace
}  // namespace orvel::net
