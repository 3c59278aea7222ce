// The test server and clients. Each client runs its operations on an
// io_context of its own, one at a time, and gives up at the wait limit by
// closing its socket.
#include "server_test_support.hpp"

#include <array>
#include <condition_variable>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <stdexcept>

#include <stdlib.h>

#include <boost/beast/core/buffers_to_string.hpp>

#include "net/beast.hpp"
#include "persistence/default_world.hpp"
#include "persistence/world_store.hpp"
#include "simulation/shard_task.hpp"
#include "protocol/json_reader.hpp"
#include "support/log.hpp"

namespace orvel::net::testing {

namespace {

// Starts an operation with a handler taking (error_code, std::size_t) or
// (error_code), runs the context until it completes, and closes the socket
// when the wait limit passes first (the operation then ends aborted).
template <class Start>
error_code run_bounded(asio::io_context& io, tcp::socket& socket, Start start, std::size_t* transferred = nullptr) {
  bool done = false;
  error_code result;
  start([&](error_code ec, std::size_t n = 0) {
    done = true;
    result = ec;
    if (transferred != nullptr) *transferred = n;
  });
  io.restart();
  io.run_for(wait_limit);
  if (!done) {
    error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    result = asio::error::timed_out;
  }
  return result;
}

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

std::string random_mask() {
  static std::mt19937 generator(12345);
  std::string mask(4, '\0');
  for (char& c : mask) c = static_cast<char>(generator() & 0xFF);
  return mask;
}

}  // namespace

// ---------------------------------------------------------------- logs

struct LogCapture::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  log::set_sink([shared = shared_, echo = std::getenv("ORVEL_TEST_LOG_ECHO") != nullptr](std::string_view line) {
    if (echo) std::fwrite(line.data(), 1, line.size(), stderr);
    {
      const std::lock_guard lock(shared->mutex);
      shared->lines.emplace_back(line);
    }
    shared->changed.notify_all();
  });
}

LogCapture::~LogCapture() { log::set_sink({}); }

std::vector<std::string> LogCapture::lines() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->lines;
}

std::vector<std::string> LogCapture::matching(std::string_view part) const {
  std::vector<std::string> found;
  for (const std::string& line : lines()) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

bool LogCapture::wait_for(std::string_view part, std::size_t count) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, wait_limit, [&] {
    std::size_t seen = 0;
    for (const std::string& line : shared_->lines) {
      if (line.find(part) != std::string::npos) ++seen;
    }
    return seen >= count;
  });
}

// ---------------------------------------------------------------- server

namespace {

std::string make_temp_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-net-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  return pattern;
}

// The shard over the default world, in a new database in `directory`.
simulation::SimulationHandle start_test_shard(const std::string& directory) {
  auto store = persistence::WorldStore::open(directory + "/world.sqlite3");
  if (!store) throw std::runtime_error("test store did not open");
  return simulation::start_shard(persistence::default_world("local"),
                                 std::shared_ptr<persistence::WorldStore>(std::move(*store)));
}

}  // namespace

TestServer::TestServer(ServerOptions options, std::size_t workers)
    : runtime_(std::make_unique<Runtime>(workers)),
      directory_(make_temp_directory()),
      state_(ServerState::create(start_test_shard(directory_))) {
  start(std::move(options));
}

TestServer::TestServer(ServerState state, ServerOptions options, std::size_t workers)
    : runtime_(std::make_unique<Runtime>(workers)), state_(std::move(state)) {
  start(std::move(options));
}

void TestServer::start(ServerOptions options) {
  std::promise<std::uint16_t> ready;
  auto bound = ready.get_future();
  thread_ = std::thread([this, options = std::move(options), ready = std::move(ready)]() mutable {
    bool told = false;
    auto result = run_server(
        *runtime_, state_, *parse_socket_address("127.0.0.1:0"),
        [&](const SocketAddress& address) {
          told = true;
          ready.set_value(address.port);
        },
        shutdown_, std::move(options));
    if (!told) ready.set_value(0);
    result_ = result;
  });
  port_ = bound.get();
  if (port_ == 0) throw std::runtime_error("test server did not listen");
}

TestServer::~TestServer() {
  shutdown_.fire();
  if (thread_.joinable()) thread_.join();
  runtime_->stop();
  // A test may keep a copy of the state beyond the server: the queues and
  // cancel channels still registered belong to the runtime's contexts, so
  // they go now, before the runtime does.
  state_.registries().connections.with([](auto& connections) { connections.clear(); });
  state_.registries().action_cancels.with([](auto& cancels) { cancels.clear(); });
  // The tasks that held copies of the state are gone; the last handle to
  // the shard ends it, and the database can go.
  state_ = ServerState::create(simulation::SimulationHandle{});
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

std::expected<void, std::error_code> TestServer::wait_stopped() {
  if (thread_.joinable()) thread_.join();
  return result_.value_or(std::unexpected(std::make_error_code(std::errc::operation_canceled)));
}

bool can_connect(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  error_code ec;
  socket.connect(loopback(port), ec);
  return !ec;
}

std::string HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return {};
}

// ---------------------------------------------------------------- raw

struct RawConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;

  // Makes sure `size` bytes are buffered; false when the connection ended.
  bool fill(std::size_t size) {
    while (buffer.size() < size) {
      std::size_t n = 0;
      const error_code ec = run_bounded(
          io, socket,
          [&](auto handler) { socket.async_read_some(buffer.prepare(64 * 1024), handler); }, &n);
      if (ec) return false;
      buffer.commit(n);
    }
    return true;
  }

  std::string take(std::size_t size) {
    std::string bytes(static_cast<const char*>(buffer.data().data()), size);
    buffer.consume(size);
    return bytes;
  }
};

RawConnection::RawConnection(std::uint16_t port, const std::function<void()>& before_connect)
    : impl_(std::make_unique<Impl>()) {
  error_code ec;
  impl_->socket.open(tcp::v4(), ec);
  if (!ec && before_connect) before_connect();
  if (!ec) impl_->socket.connect(loopback(port), ec);
  if (ec) throw std::runtime_error("connect failed: " + ec.message());
}

RawConnection::~RawConnection() = default;

bool RawConnection::send(std::string_view bytes) {
  const error_code ec = run_bounded(impl_->io, impl_->socket, [&](auto handler) {
    asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), handler);
  });
  return !ec;
}

std::optional<HttpReply> RawConnection::read_response(bool answer_to_head) {
  http::response_parser<http::string_body> parser;
  parser.skip(answer_to_head);
  const error_code ec = run_bounded(impl_->io, impl_->socket, [&](auto handler) {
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

bool RawConnection::wait_closed() {
  for (;;) {
    std::size_t n = 0;
    const error_code ec = run_bounded(
        impl_->io, impl_->socket,
        [&](auto handler) { impl_->socket.async_read_some(impl_->buffer.prepare(64 * 1024), handler); }, &n);
    if (ec == asio::error::timed_out) return false;
    if (ec) return true;
    impl_->buffer.commit(n);
    impl_->buffer.consume(impl_->buffer.size());
  }
}

void RawConnection::reset() {
  error_code ignored;
  impl_->socket.set_option(asio::socket_base::linger(true, 0), ignored);
  impl_->socket.close(ignored);
}

unsigned RawConnection::upgrade() {
  send(
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  const auto reply = read_response(true);
  return reply ? reply->status : 0;
}

std::optional<RawConnection::Frame> RawConnection::read_frame() {
  Impl& impl = *impl_;
  if (!impl.fill(2)) return std::nullopt;
  const auto* head = static_cast<const unsigned char*>(impl.buffer.data().data());
  Frame frame;
  frame.fin = (head[0] & 0x80) != 0;
  frame.opcode = head[0] & 0x0F;
  const unsigned length7 = head[1] & 0x7F;
  const std::size_t extra = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  if (!impl.fill(2 + extra)) return std::nullopt;
  head = static_cast<const unsigned char*>(impl.buffer.data().data());
  std::uint64_t length = length7;
  if (extra > 0) {
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | head[2 + i];
  }
  impl.buffer.consume(2 + extra);
  if (!impl.fill(static_cast<std::size_t>(length))) return std::nullopt;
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
  return send(client_frame_header(opcode, length, fin, random_mask()));
}

bool RawConnection::send_frame(unsigned opcode, std::string_view payload, bool fin) {
  const std::string mask = random_mask();
  std::string frame = client_frame_header(opcode, payload.size(), fin, mask);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return send(frame);
}

// ---------------------------------------------------------------- websocket

struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;

  tcp::socket& socket() { return ws.next_layer(); }
};

WsClient::WsClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  error_code ec;
  impl_->socket().connect(loopback(port), ec);
  if (ec) throw std::runtime_error("connect failed: " + ec.message());
  impl_->ws.auto_fragment(false);
  impl_->ws.read_message_max(0);  // the server decides what it sends
  ec = run_bounded(impl_->io, impl_->socket(),
                   [&](auto handler) { impl_->ws.async_handshake("127.0.0.1", "/ws", handler); });
  if (ec) throw std::runtime_error("handshake failed: " + ec.message());
}

WsClient::~WsClient() = default;

bool WsClient::send_text(std::string_view text) {
  impl_->ws.text(true);
  return !run_bounded(impl_->io, impl_->socket(), [&](auto handler) {
    impl_->ws.async_write(asio::buffer(text.data(), text.size()), handler);
  });
}

bool WsClient::send_binary(std::string_view data) {
  impl_->ws.binary(true);
  return !run_bounded(impl_->io, impl_->socket(), [&](auto handler) {
    impl_->ws.async_write(asio::buffer(data.data(), data.size()), handler);
  });
}

bool WsClient::send_text_in_frames(std::string_view text, std::size_t frame_bytes) {
  impl_->ws.text(true);
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(frame_bytes, text.size() - at);
    const bool last = at + size == text.size();
    const error_code ec = run_bounded(impl_->io, impl_->socket(), [&](auto handler) {
      impl_->ws.async_write_some(last, asio::buffer(text.data() + at, size), handler);
    });
    if (ec) return false;
    at += size;
  } while (at < text.size());
  return true;
}

bool WsClient::ping() {
  return !run_bounded(impl_->io, impl_->socket(), [&](auto handler) { impl_->ws.async_ping({}, handler); });
}

bool WsClient::pong() {
  return !run_bounded(impl_->io, impl_->socket(), [&](auto handler) { impl_->ws.async_pong({}, handler); });
}

bool WsClient::close() {
  return !run_bounded(impl_->io, impl_->socket(),
                      [&](auto handler) { impl_->ws.async_close(websocket::close_code::normal, handler); });
}

std::optional<std::string> WsClient::read() {
  for (;;) {
    impl_->buffer.clear();
    const error_code ec =
        run_bounded(impl_->io, impl_->socket(), [&](auto handler) { impl_->ws.async_read(impl_->buffer, handler); });
    if (ec) return std::nullopt;
    if (impl_->ws.got_text()) return beast::buffers_to_string(impl_->buffer.data());
  }
}

std::optional<std::string> WsClient::read_reply() {
  // Broadcasts keep coming while the wanted message does not: the wait is
  // bounded as a whole.
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = read();
    if (!text || !is_periodic_broadcast(parse_json(*text))) return text;
  }
  return std::nullopt;
}

bool WsClient::wait_closed() {
  for (;;) {
    impl_->buffer.clear();
    const error_code ec =
        run_bounded(impl_->io, impl_->socket(), [&](auto handler) { impl_->ws.async_read(impl_->buffer, handler); });
    if (ec == asio::error::timed_out) return false;
    if (ec) return true;
  }
}

// ---------------------------------------------------------------- messages

nlohmann::json parse_json(std::string_view text) {
  auto value = protocol::parse_value(text);
  if (!value) throw std::runtime_error("server sent unreadable JSON: " + value.error().to_string());
  return std::move(*value);
}

bool is_periodic_broadcast(const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("type") || !message.contains("request_id")) return false;
  const auto& type = message.at("type");
  return message.at("request_id").is_null() && type.is_string() &&
         (type.get<std::string>() == "world_time" || type.get<std::string>() == "world_weather");
}

std::string server_status_request(std::optional<std::string> request_id) {
  std::string text = R"({"type":"server_status","payload":{})";
  if (request_id) text += R"(,"request_id":")" + *request_id + '"';
  return text + "}";
}

}  // namespace orvel::net::testing
