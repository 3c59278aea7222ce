// A thin layer between a WebSocket and its socket. Reading, it follows the
// frame headers in the client's bytes and fails the read as soon as a frame
// declares more payload than a frame may carry (the WebSocket layer only caps
// whole messages). Writing, it notes when bytes last left, so a writer can
// tell a connection that stopped reading from one that is merely busy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "net/beast.hpp"
#include "net/frame_scanner.hpp"
#include "net/transport_error.hpp"

namespace orvel::net {

template <class NextLayer>
class FrameLimitStream {
 public:
  using next_layer_type = NextLayer;
  using executor_type = typename NextLayer::executor_type;
  using clock = std::chrono::steady_clock;

  FrameLimitStream(NextLayer next, std::uint64_t max_frame_payload)
      : next_(std::move(next)), scanner_(max_frame_payload) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  // A write of the socket is under way.
  bool write_pending() const noexcept { return writes_pending_ > 0; }
  // When a write last started or finished.
  clock::time_point last_write_activity() const noexcept { return last_write_activity_; }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return asio::async_compose<ReadToken, void(error_code, std::size_t)>(ReadOp<MutableBufferSequence>{this, buffers},
                                                                         token, next_);
  }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return asio::async_compose<WriteToken, void(error_code, std::size_t)>(WriteOp<ConstBufferSequence>{this, buffers},
                                                                          token, next_);
  }

 private:
  template <class Buffers>
  struct ReadOp {
    FrameLimitStream* stream;
    Buffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t transferred = 0) {
      if (!started) {
        started = true;
        stream->next_.async_read_some(buffers, std::move(self));
        return;
      }
      if (!stream->scan(buffers, transferred)) {
        ec = TransportError::frame_too_large;
        transferred = 0;
      }
      self.complete(ec, transferred);
    }
  };

  template <class Buffers>
  struct WriteOp {
    FrameLimitStream* stream;
    Buffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t transferred = 0) {
      stream->last_write_activity_ = clock::now();
      if (!started) {
        started = true;
        ++stream->writes_pending_;
        stream->next_.async_write_some(buffers, std::move(self));
        return;
      }
      --stream->writes_pending_;
      self.complete(ec, transferred);
    }
  };

  template <class Buffers>
  bool scan(const Buffers& buffers, std::size_t transferred) noexcept {
    std::size_t left = transferred;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && left > 0; ++it) {
      const asio::mutable_buffer buffer = *it;
      const std::size_t taken = buffer.size() < left ? buffer.size() : left;
      scanner_.feed(static_cast<const unsigned char*>(buffer.data()), taken);
      left -= taken;
    }
    return !scanner_.refused();
  }

  NextLayer next_;
  FrameScanner scanner_;
  std::uint32_t writes_pending_ = 0;
  clock::time_point last_write_activity_ = clock::now();
};

// The WebSocket's closing handshake ends on the socket underneath.
template <class NextLayer>
void teardown(beast::role_type role, FrameLimitStream<NextLayer>& stream, error_code& ec) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(beast::role_type role, FrameLimitStream<NextLayer>& stream, TeardownHandler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace orvel::net
