// The replies every message handler makes.
#include "net/session/replies.hpp"

#include <memory>
#include <utility>

namespace orvel::net {

namespace pr = protocol;

OutText Reply::take_text() {
  if (written) return std::move(written);
  // A reply goes to its connection alone: its text is that connection's own,
  // written in one allocation for most (instead of a chain of doublings).
  std::string text;
  text.reserve(256);
  serialize(text);
  return OutText::own(std::move(text));
}

Replies single_reply(const ServerState& state, const std::optional<std::string>& request_id,
                     pr::ServerMessage message) {
  Replies replies;
  replies.push_back(state.stamp_server_message(request_id, std::move(message)));
  return replies;
}

Replies ok_response(const ServerState& state, const std::optional<std::string>& request_id) {
  return single_reply(state, request_id, pr::ServerMessage{pr::ResponsePayload{}});
}

Replies server_chat_reply(const ServerState& state, const std::optional<std::string>& request_id, std::string text) {
  return single_reply(state, request_id,
                      pr::ServerMessage{pr::ChatMessagePayload{"Server", std::move(text), "local"}});
}

Replies failure_response(const ServerState& state, const std::optional<std::string>& request_id, std::string_view code,
                         std::string message) {
  return single_reply(state, request_id,
                      pr::ServerMessage{pr::ResponsePayload::failure_with_message(code, std::move(message))});
}

}  // namespace orvel::net
