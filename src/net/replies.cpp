// The replies every message handler makes.
#include "net/replies.hpp"

#include <utility>

namespace orvel::net {

namespace pr = protocol;

// Every other reply helper here goes through this one. The state stamps the message with the
// request's id (or none), and the result is a vector that holds exactly one envelope.
Replies single_reply(const ServerState& state, const std::optional<std::string>& request_id,
                     pr::ServerMessage message) {
  Replies replies;
  // Moved in, so the message is not copied again on its way into the envelope.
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

// The code is only viewed and the message is moved. ResponsePayload::failure_with_message builds
// the refusal payload from both, and it is then stamped like any other reply.
Replies failure_response(const ServerState& state, const std::optional<std::string>& request_id, std::string_view code,
                         std::string message) {
  return single_reply(state, request_id,
                      pr::ServerMessage{pr::ResponsePayload::failure_with_message(code, std::move(message))});
}

}  // namespace orvel::net
