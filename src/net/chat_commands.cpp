// The chat's way into the admin command table: the sender's rights first,
// for every line, then the command named by the first word.
#include "net/chat_commands.hpp"

#include <utility>

#include "net/admin_commands.hpp"
#include "net/admin_operations.hpp"

namespace orvel::net {

// Wraps the text as one chat line from "Server" on the "local" channel, stamped with the request's
// id so the sender can match the answer to its message.
std::vector<protocol::ServerEnvelope> server_chat_reply(const ServerState& state,
                                                        const std::optional<std::string>& request_id,
                                                        std::string text) {
  std::vector<protocol::ServerEnvelope> replies;
  replies.push_back(state.stamp_server_message(
      request_id, protocol::ServerMessage{protocol::ChatMessagePayload{"Server", std::move(text), "local"}}));
  return replies;
}

boost::asio::awaitable<std::vector<protocol::ServerEnvelope>> handle_chat_command(
    const ServerState& state, std::string sender, std::optional<std::string> request_id,
    std::optional<protocol::TargetRef> target, std::string text) {
  // Rights are checked before the line is parsed, so a non-admin gets the same refusal whatever it
  // typed.
  if (!is_admin(state, sender)) {
    co_return server_chat_reply(state, request_id, "You are not allowed to use admin commands.");
  }
  const std::vector<std::string_view> words = split_command_words(text);
  // An empty line gives an empty first word, which has no '/' and so ends in the unknown-command
  // reply with an empty name.
  const std::string_view first = words.empty() ? std::string_view{} : words.front();
  // Only a first word starting with '/' is looked up, without its slash: "/kick bob" looks up
  // "kick" on the chat side.
  const AdminCommand* command =
      first.starts_with('/') ? find_admin_command(CommandSide::chat, first.substr(1)) : nullptr;
  if (command == nullptr) {
    co_return server_chat_reply(state, request_id, "Unknown admin command: " + std::string(first));
  }
  // The arguments are a view into `words`, which stays alive in this coroutine's frame while the
  // handler is awaited.
  CommandCall call{
      .side = CommandSide::chat,
      .state = &state,
      .arguments = std::span<const std::string_view>(words).subspan(1),
      .sender = sender,
      .request_id = std::move(request_id),
      .target = std::move(target),
  };
  CommandOutcome outcome = co_await command->handler(call);
  co_return std::move(outcome.replies);
}

}  // namespace orvel::net
