// The chat's way into the admin command table: the sender's rights first,
// for every line, then the command named by the first word.
#include "net/session/chat_commands.hpp"

#include <utility>

#include "net/session/admin_commands.hpp"
#include "net/session/admin_operations.hpp"
#include "net/session/replies.hpp"

namespace orvel::net {

boost::asio::awaitable<Replies> handle_chat_command(
    const ServerState& state, std::string sender, std::optional<std::string> request_id,
    std::optional<protocol::TargetRef> target, std::string text) {
  if (!is_admin(state, sender)) {
    co_return server_chat_reply(state, request_id, "You are not allowed to use admin commands.");
  }
  CommandCall call{
      .side = CommandSide::chat,
      .state = &state,
      .sender = sender,
      .request_id = request_id,
      .target = std::move(target),
  };
  auto outcome = co_await run_command_line(call, text);
  if (!outcome) co_return server_chat_reply(state, request_id, "Unknown admin command: " + outcome.error());
  co_return std::move(outcome->replies);
}

}  // namespace orvel::net
