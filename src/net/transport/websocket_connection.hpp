// One WebSocket connection once its handshake is done: the session, its
// writer and its output watch. They all run on the worker that accepted the
// socket, so they share the connection's state without locks; other threads
// reach the connection only through its outgoing queue. The upgrade that
// makes it is in websocket_session.cpp: the handshake and the session are
// Beast's two largest instantiations, compiled in a unit each.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "net/transport/beast.hpp"
#include "net/limits/broadcast_gate.hpp"
#include "net/limits/address_accounts.hpp"
#include "net/limits/limits.hpp"
#include "net/limits/message_sizes.hpp"
#include "net/session/message_handler.hpp"
#include "net/transport/frame_limit_stream.hpp"
#include "net/server_options.hpp"
#include "net/socket_address.hpp"

namespace orvel::net {

class OutQueue;

using WebSocket = websocket::stream<FrameLimitStream<tcp::socket>, false>;
using ReadEnvelope = std::expected<protocol::ClientEnvelope, protocol::JsonError>;

// The bytes of the message being read, in one block that grows with what
// has arrived and hands out room a piece at a time. It grows by `realloc`,
// at most doubling: a large block is mapped on its own, and the kernel moves
// its pages to the larger one instead of the worker copying them (a 64 MiB
// message cost a worker 30 to 100 ms of copying and page faults in a single
// read, with every other connection of the worker waiting behind it).
class MessageBuffer {
 public:
  MessageBuffer() = default;
  MessageBuffer(MessageBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  MessageBuffer& operator=(MessageBuffer&&) = delete;
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;
  ~MessageBuffer();

  std::string_view text() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // Room for the next read, at most `piece` bytes: the block grows (to at
  // least `first` bytes, else twice its size) once it is full. Throws
  // std::bad_alloc when it cannot.
  asio::mutable_buffer prepare(std::size_t piece, std::size_t first);
  // `bytes` of the room were filled.
  void commit(std::size_t bytes) noexcept { size_ += bytes; }
  void clear() noexcept { size_ = 0; }
  // The block goes back to the allocator.
  void release() noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Logs how a task of the connection failed, when it did.
void log_task_failure(std::exception_ptr failure, std::uint64_t connection_id);

// Bounds what the kernel holds unsent of the socket's output (see
// ConnectionLimits::socket_unsent_bytes); zero leaves it as it is. A socket
// that refuses keeps the kernel's bound.
void bound_unsent(tcp::socket& socket, std::uint32_t bytes) noexcept;

class WebSocketConnection {
 public:
  using Clock = std::chrono::steady_clock;

  WebSocketConnection(tcp::socket socket, ServerState state, std::shared_ptr<const ServerOptions> options,
                      std::uint64_t connection_id, SocketAddress peer, AddressAccounts::Seat seat)
      : ws_(std::move(socket), max_frame_bytes),
        state_(std::move(state)),
        options_(std::move(options)),
        connection_id_(connection_id),
        peer_(peer.to_string()),
        seat_(std::move(seat)),
        watch_timer_(ws_.get_executor()),
        gate_(ws_.get_executor(), options_->limits.broadcast_budget, seat_.account().pace, options_->broadcasts) {
    // The handshake gets 30 s. An open connection's silence and its
    // closing handshake are watched by the connection itself (see watch):
    // the stream's own idle timer would be set anew for every message read,
    // a timer cancelled and one started each time, and its close timer is
    // never set once a close frame has come in the middle of a read.
    ws_.set_option(
        websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_received_ = true;
    });
    ws_.read_message_max(max_message_bytes);
    bound_unsent(ws_.next_layer().next_layer(), options_->limits.socket_unsent_bytes);
    ws_.next_layer().set_incoming_budget(
        options_->incoming, std::shared_ptr<IncomingAddress>(seat_.shared_account(), &seat_.account().incoming),
        ShareLimits{options_->limits.unbudgeted_message_bytes, max_message_bytes,
                    options_->address_limits.incoming_bytes});
    // Outgoing messages bypass the WebSocket layer (see write_loop); it only
    // sends its pongs and its close reply.
  }

  WebSocket& websocket() noexcept { return ws_; }
  // The address the connection belongs to.
  AddressAccount& address() const noexcept { return seat_.account(); }

  // From the handshake on: when its address gives up the connection's
  // seat for another's connection, the connection ends as for a server-side
  // close, "server_full" its reason.
  void hold_seat(const std::shared_ptr<WebSocketConnection>& self);

  // Each task of the connection holds `self`, which keeps the connection
  // alive until the last of them ends.
  asio::awaitable<void> run(std::shared_ptr<WebSocketConnection> self);

 private:
  asio::awaitable<void> read_loop();
  // The reply to a frame that is no client message.
  Replies refuse_invalid(const protocol::JsonError& fault);
  asio::awaitable<void> write_loop(std::shared_ptr<WebSocketConnection> self);
  // Watches the output (a stalled write, too much unsent) and the peer's
  // silence (pinged, then given up).
  asio::awaitable<void> watch(std::shared_ptr<WebSocketConnection> self);
  void ping(std::shared_ptr<WebSocketConnection> self);
  // The peer left a ping unanswered: closed as the stream's own idle timer
  // would, a receive error.
  void time_out();
  // The peer stopped sending a message it began: closed, a receive error.
  void stall_out();
  // The peer left the closing handshake unfinished: closed, as its close
  // frame would have closed it (or, when the server began the close for a
  // fault, as the stream's own timer would have).
  void end_close();
  // Writes the line that counts the address's invalid-message warnings left
  // out in a second that has ended (all of them at the end).
  void report_left_out(Clock::time_point now, bool ending = false);
  // Serialises each reply once and queues it; false when the queue refused
  // one (the writer has ended), the rest then dropped.
  bool queue_replies(Replies replies);
  // The connection fell too far behind in reading: treated as a failed send.
  void cut_off();
  // On the connection's worker: its seat went to another address's
  // connection.
  void give_up_seat();
  void close_socket() noexcept;
  void unregister();

  WebSocket ws_;
  ServerState state_;
  std::shared_ptr<const ServerOptions> options_;
  std::uint64_t connection_id_;
  std::string peer_;
  // The connection's place in its address's account: what the address's
  // connections share is counted there.
  AddressAccounts::Seat seat_;
  std::shared_ptr<OutQueue> queue_;
  MessageBuffer message_;
  asio::steady_timer watch_timer_;
  // What a handler waits on before a chat line or an echo leaves.
  BroadcastGate gate_;
  std::string player_name_;
  SessionHolds holds_;
  std::string_view reason_ = "client_closed";
  bool cut_off_ = false;
  bool seat_given_up_ = false;
  bool timed_out_ = false;
  bool stalled_ = false;
  bool close_received_ = false;
  bool close_ended_ = false;
  bool pinging_ = false;
  bool ended_ = false;
};

}  // namespace orvel::net
