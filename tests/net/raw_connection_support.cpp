// The raw test connection: HTTP and WebSocket frames written and read by
// hand, one operation at a time on the connection's own io_context, each
// within the connection's deadline; and the bare check that a port accepts
// connections.
#include "raw_connection_support.hpp"

#include <random>
#include <stdexcept>

#include "bounded_io.hpp"

namespace orvel::net::testing {

namespace {

// Every call draws from one generator shared across all connections, seeded with a fixed value, so
// a test run always produces the same sequence of masks; each of the four bytes is the low byte of
// one draw.
std::string random_mask() {
  static std::mt19937 generator(12345);
  std::string mask(4, '\0');
  for (char& c : mask) c = static_cast<char>(generator() & 0xFF);
  return mask;
}

}  // namespace

// Makes a blocking connect on a throwaway io_context and reports only whether it raised an error;
// the socket closes when it goes out of scope.
bool can_connect(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  error_code ec;
  socket.connect(loopback(port), ec);
  return !ec;
}

// Names are compared case-insensitively and the first match wins; a missing header and an empty
// value both give an empty string.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return {};
}

// The buffer keeps whatever one read fetched beyond what it used, so read_response, read_frame and
// wait_closed pick up each other's leftover bytes in arrival order.
struct RawConnection::Impl {
  explicit Impl(std::chrono::milliseconds deadline_in) : deadline(deadline_in) {}

  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;
  std::chrono::milliseconds deadline;

  // Makes sure `size` bytes are buffered; false when the connection ended.
  bool fill(std::size_t size, const Deadline& until) {
    // Each read asks for up to 64 KiB and may overshoot `size`; the surplus stays buffered for the
    // next call, and on any error the bytes read so far stay buffered too.
    while (buffer.size() < size) {
      std::size_t n = 0;
      const error_code ec = run_until(
          io, socket, until,
          [&](auto handler) { socket.async_read_some(buffer.prepare(64 * 1024), handler); }, &n);
      if (ec) return false;
      buffer.commit(n);
    }
    return true;
  }

  // Callers must have buffered at least `size` bytes first; the flat buffer's readable bytes are
  // contiguous, so a single copy from its start is enough.
  std::string take(std::size_t size) {
    if (size == 0) return {};
    std::string bytes(static_cast<const char*>(buffer.data().data()), size);
    buffer.consume(size);
    return bytes;
  }
};

RawConnection::RawConnection(std::uint16_t port, const std::function<void()>& before_connect,
                             std::chrono::milliseconds length, std::string_view source_address)
    : impl_(std::make_unique<Impl>(length)) {
  // The hook runs after the socket is opened (and bound to the source address, if one is given)
  // but before it connects; any error along the way throws.
  error_code ec = open_from(impl_->socket, source_address);
  if (!ec && before_connect) before_connect();
  if (!ec) impl_->socket.connect(loopback(port), ec);
  if (ec) throw std::runtime_error("connect failed: " + ec.message());
}

RawConnection::~RawConnection() = default;

// async_write either writes every byte or fails, so true means the whole view was sent within the
// deadline.
bool RawConnection::send(std::string_view bytes) {
  const Deadline until(impl_->deadline, "bytes to be sent");
  const error_code ec = run_until(impl_->io, impl_->socket, until, [&](auto handler) {
    asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), handler);
  });
  return !ec;
}

std::optional<HttpReply> RawConnection::read_response(bool answer_to_head) {
  http::response_parser<http::string_body> parser;
  // With skip set, the parser expects no body, as for a HEAD reply or a 101 upgrade; bytes after
  // the headers stay in the shared buffer.
  parser.skip(answer_to_head);
  const Deadline until(impl_->deadline, "an HTTP response");
  const error_code ec = run_until(impl_->io, impl_->socket, until, [&](auto handler) {
    http::async_read(impl_->socket, impl_->buffer, parser, handler);
  });
  if (ec) return std::nullopt;
  const auto& message = parser.get();
  HttpReply reply;
  reply.status = message.result_int();
  reply.body = message.body();
  reply.keep_alive = message.keep_alive();
  for (const auto& field : message) reply.headers.emplace_back(field.name_string(), field.value());
  return reply;
}

std::string RawConnection::wait_closed(bool* reset) {
  const Deadline until(impl_->deadline, "the server to end the connection");
  for (;;) {
    std::size_t n = 0;
    // Reads until any error, commonly end of stream; the return value also includes bytes left
    // over from earlier reads.
    const error_code ec = run_until(
        impl_->io, impl_->socket, until,
        [&](auto handler) { impl_->socket.async_read_some(impl_->buffer.prepare(64 * 1024), handler); }, &n);
    if (ec) {
      // Only connection_reset counts as a reset, so an orderly close reports false.
      if (reset != nullptr) *reset = ec == asio::error::connection_reset;
      return impl_->take(impl_->buffer.size());
    }
    impl_->buffer.commit(n);
  }
}

void RawConnection::reset() {
  error_code ignored;
  // Linger on with a zero timeout makes close abort the connection instead of ending it with an
  // orderly shutdown.
  impl_->socket.set_option(asio::socket_base::linger(true, 0), ignored);
  impl_->socket.close(ignored);
}

void RawConnection::shutdown_send() {
  error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

unsigned RawConnection::upgrade() {
  // The send result is ignored; a failed send shows up as no reply, which returns 0.
  send(
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  const auto reply = read_response(true);
  return reply ? reply->status : 0;
}

Deadline RawConnection::deadline(std::string_view what) const { return Deadline(impl_->deadline, what); }

std::optional<RawConnection::Frame> RawConnection::read_frame() { return read_frame(deadline("a WebSocket frame")); }

std::optional<RawConnection::Frame> RawConnection::read_frame(const Deadline& until) {
  Impl& impl = *impl_;
  if (!impl.fill(2, until)) return std::nullopt;
  const auto* head = static_cast<const unsigned char*>(impl.buffer.data().data());
  Frame frame;
  frame.fin = (head[0] & 0x80) != 0;
  frame.opcode = head[0] & 0x0F;
  // The mask bit is dropped here. A value of 126 means a 2-byte big-endian length follows, and 127
  // means an 8-byte one; for example, 0x7E followed by 0x01 0x2C gives 300.
  const unsigned length7 = head[1] & 0x7F;
  const std::size_t extra = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  if (!impl.fill(2 + extra, until)) return std::nullopt;
  // The second fill may have reallocated the buffer, so the header pointer is taken again.
  head = static_cast<const unsigned char*>(impl.buffer.data().data());
  std::uint64_t length = length7;
  if (extra > 0) {
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | head[2 + i];
  }
  // The header is consumed before waiting for the payload, so the payload then starts at the front
  // of the buffer.
  impl.buffer.consume(2 + extra);
  if (!impl.fill(static_cast<std::size_t>(length), until)) return std::nullopt;
  frame.payload = impl.take(static_cast<std::size_t>(length));
  return frame;
}

namespace {

// A client frame header: the opcode, the length in its shortest form, the
// mask bit and the mask.
std::string client_frame_header(unsigned opcode, std::uint64_t length, bool fin, const std::string& mask) {
  std::string header;
  header.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  if (length < 126) {
    // The mask bit is always set on client frames; a length of 300 is written as 0xFE, 0x01, 0x2C.
    header.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    header.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xFF));
  } else {
    header.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  return header + mask;
}

}  // namespace

bool RawConnection::send_frame_header(unsigned opcode, std::uint64_t length, bool fin) {
  // Only the header and a fresh mask go out; no payload bytes are sent here.
  return send(client_frame_header(opcode, length, fin, random_mask()));
}

bool RawConnection::send_frame(unsigned opcode, std::string_view payload, bool fin) {
  const std::string mask = random_mask();
  std::string frame = client_frame_header(opcode, payload.size(), fin, mask);
  // Each payload byte is XORed with mask byte i mod 4.
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return send(frame);
}

std::unique_ptr<RawConnection> upgraded_from(std::uint16_t port, std::string_view source_address) {
  auto connection = std::make_unique<RawConnection>(port, std::function<void()>{}, default_deadline, source_address);
  // A connection whose upgrade reply is not 101 is dropped and nullptr returned; a failed connect
  // still throws from the constructor.
  if (connection->upgrade() != 101) return nullptr;
  return connection;
}

}  // namespace orvel::net::testing
