// The dispatch of one client message: the status reply, answered at once
// without a task, its text compared byte for byte with the envelope written
// whole.
#include "net/session/dispatch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/state/server_state.hpp"

namespace orvel::net {
namespace {

namespace pr = protocol;

// All cases share one state and one context, so sequence numbers must keep rising from one case to
// the next, not just within a case.
TEST(Dispatch, StatusReplyIsTheEnvelopesOwnText) {
  struct Case {
    std::string name;
    std::optional<std::string> request_id;
  };
  const std::vector<Case> cases = {
      {"no id", std::nullopt},
      {"empty id", ""},
      {"plain id", "r-1"},
      {"id needing escapes", "q\"uote\\back\nline\x01\x1f"},
      {"non-ASCII id", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8c\xb2"},
      {"long id", std::string(5000, 'x')},
  };
  // A default simulation handle is enough here, because the status reply is built from the state
  // alone.
  ServerState state = ServerState::create(simulation::SimulationHandle{});
  std::string player_name = "player-1";
  SessionHolds holds;
  MessageContext context{state, 1, player_name, holds};
  std::uint64_t last_sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerResult handled =
        handle_client_message(context, pr::ClientEnvelope{c.request_id, pr::ClientMessage{pr::ServerStatusRequest{}}});
    // Getting Replies back, rather than another alternative, shows the request was answered at
    // once.
    ASSERT_TRUE(std::holds_alternative<Replies>(handled));
    Replies& replies = std::get<Replies>(handled);
    ASSERT_EQ(replies.size(), 1U);
    const pr::ServerEnvelope& envelope = replies[0];
    EXPECT_EQ(envelope.request_id, c.request_id);
    // The check is strictly greater than the previous value, starting from 0, so a repeated
    // sequence fails.
    EXPECT_GT(envelope.sequence, last_sequence);
    last_sequence = envelope.sequence;
    EXPECT_EQ(envelope.message, (pr::ServerMessage{pr::ServerStatusPayload{true, std::string(server_version)}}));
    // The text the reply carries must match the whole envelope's to_text byte for byte. This
    // includes the escaped, non-ASCII and 5000-byte ids.
    const std::string whole = envelope.to_text();
    EXPECT_EQ(replies[0].take_text().str(), whole);
  }
}

}  // namespace
}  // namespace orvel::net
