// Registered connections drained by the test.
#include "fake_connection_support.hpp"

namespace orvel::net::testing {

namespace asio = boost::asio;

// days × 1800 seconds are subtracted from now. For example, 0.5 days puts the anchor 900 s in the
// past.
std::chrono::steady_clock::time_point anchor_for_day(double days) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(days * 1800.0));
  return std::chrono::steady_clock::now() - elapsed;
}

// The queue is registered under a fresh connection id. A character mapping is added only when a
// character is given.
FakeConnection::FakeConnection(const ServerState& state, std::optional<std::string> character)
    : state_(state), id_(state.next_connection_id()), queue_(OutQueue::create(io_.get_executor(), state.registries().outgoing)) {
  state_.registries().connections.with([&](auto& map) { map[id_] = queue_; });
  if (character) state_.registries().connection_characters.with([&](auto& map) { map.assign(id_, *character); });
}

// Both registry entries are removed before the queue is closed.
FakeConnection::~FakeConnection() {
  state_.registries().connections.with([&](auto& map) { map.erase(id_); });
  state_.registries().connection_characters.with([&](auto& map) { map.erase(id_); });
  queue_->close();
}

std::vector<std::string> FakeConnection::take() {
  std::vector<std::string> texts;
  // When nothing is unsent, the result is empty and the coroutine is never started.
  if (queue_->unsent_bytes() == 0) return texts;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        auto batch = co_await queue_->next_batch();
        if (batch) {
          for (const auto& text : batch->texts()) texts.push_back(text.str());
        }
      },
      asio::detached);
  // restart() is needed because an io_context that has run out of work stays stopped until it is
  // restarted.
  io_.restart();
  io_.run();
  return texts;
}

// This returns the text between the first "type":" and the next quote, and {} when the key is
// absent.
std::string type_of(const std::string& text) {
  constexpr std::string_view key = R"("type":")";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return text.substr(start, text.find('"', start) - start);
}

std::uint64_t sequence_of(const std::string& text) {
  // 11 is the length of "sequence":, and stoull reads the digits that follow it.
  return std::stoull(text.substr(text.find(R"("sequence":)") + 11));
}

}  // namespace orvel::net::testing
