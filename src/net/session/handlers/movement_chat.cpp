// Movement, entity state and chat: what a client tells the server about its
// own character, about things it sees change, and what it says.
#include "net/session/handlers/movement_chat.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "net/state/broadcast.hpp"
#include "net/session/chat_commands.hpp"
#include "net/limits/line_limits.hpp"
#include "net/state/movement_texts.hpp"
#include "net/state/player_list.hpp"
#include "net/session/replies.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace orvel::net {

namespace asio = boost::asio;
namespace pr = protocol;

namespace {

constexpr std::string_view log_target = "orvel_net";

// A stat part the client left out counts as full.
pr::CharacterStatValue stat_or_full(const std::optional<pr::CharacterStatValueDto>& reported) {
  if (!reported) return pr::CharacterStatValue{100.0f, 100.0f};
  return pr::CharacterStatValue{reported->current, reported->maximum};
}

std::optional<pr::CharacterStats> stats_to_persist(const std::optional<pr::CharacterStatsDto>& reported) {
  if (!reported) return std::nullopt;
  return pr::CharacterStats{stat_or_full(reported->hp), stat_or_full(reported->stamina)};
}

// Whether this snapshot is written through. A height below the fall depth
// always is and leaves the interval alone; otherwise the first snapshot of a
// name and then one every interval are, and the time taken here is kept.
// The name's clock is found in the registry once and kept by the connection.
bool choose_persistence(MessageContext& context, float height) {
  if (height < immediate_persist_below) return true;
  const auto now = context.state.monotonic_now();
  return context.holds.clock(context.state.registries().last_persisted).choose(now, persist_interval);
}

// Whether a well-formed UTF-8 character is kept in a chat line: the tab and
// everything from U+0020 up, except DEL (U+007F) and the C1 controls
// (U+0080 to U+009F, written 0xC2 0x80 to 0xC2 0x9F).
bool kept_in_chat(std::string_view character) noexcept {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead == '\t' || (lead >= 0x20 && lead != 0x7F);
  if (character.size() == 2 && lead == 0xC2) return static_cast<unsigned char>(character[1]) >= 0xA0;
  return true;
}

// Stores the player's record and answers with the players in view, written
// from the texts the player list keeps; the reply's envelope keeps the stamp
// and the type. Nothing here waits for another movement: the record and the
// envelope are written first, the record is stored in its group alone, and
// the groups in view are read as published (see net/state/player_list.hpp).
Replies record_and_answer(MessageContext& context, const std::optional<std::string>& request_id,
                          const std::string& player, const pr::Vec3Dto& position, pr::MovementSnapshot request) {
  const ServerState& state = context.state;
  PlayerList& players = state.registries().player_list;
  SessionHolds& holds = context.holds;
  const PlayerRecordPtr record = make_player_record(pr::PlayerSnapshot{
      player, position, request.rotation_y, request.velocity, std::move(request.animation),
      std::move(request.active_item_id)});
  pr::ServerEnvelope stamp =
      state.stamp_server_message(request_id, pr::ServerMessage{pr::PlayerSnapshotsPayload{player, {}, {}}});
  MovementReply reply(stamp);
  players.record(holds.entry(), player, request.chunk, record);
  thread_local ListedPlayers listed;
  players.read(holds.watch(players), holds.entry(), record, listed);
  OutText text = std::move(reply).finish(listed);
  listed.clear();
  Replies replies;
  replies.emplace_back(std::move(stamp), std::move(text));
  return replies;
}

}  // namespace

std::string sanitize_chat_text(std::string_view text) {
  text = trim_white_space(text);
  std::string kept;
  std::size_t characters = 0;
  while (!text.empty() && characters < max_chat_characters) {
    // A byte that starts no well-formed character is dropped on its own.
    const std::size_t length = std::max<std::size_t>(utf8_sequence_length(text), 1);
    const std::string_view character = text.substr(0, length);
    text.remove_prefix(length);
    if (length == 1 && static_cast<unsigned char>(character[0]) >= 0x80) continue;
    if (!kept_in_chat(character)) continue;
    kept.append(character);
    ++characters;
  }
  return kept;
}

std::string_view normalize_chat_channel(std::string_view channel) {
  return trim_white_space(channel) == "global" ? "global" : "local";
}

asio::awaitable<Replies> handle_move_intent(MessageContext&, const std::optional<std::string>&, pr::MoveIntent) {
  co_return Replies{};
}

asio::awaitable<Replies> handle_movement_snapshot(MessageContext& context, const std::optional<std::string>& request_id,
                                                  pr::MovementSnapshot request) {
  const ServerState& state = context.state;
  const std::string player = context.player_name;
  context.holds.play(player, state.registries());

  pr::Vec3Dto position = request.position;
  if (choose_persistence(context, position.y)) {
    const auto stored = co_await state.simulation.sync_character_state(
        player, simulation::Position{position.x, position.y, position.z}, stats_to_persist(request.stats));
    if (stored) {
      position = pr::Vec3Dto{(*stored)[0], (*stored)[1], (*stored)[2]};
    } else {
      log::warn(log_target, "could not persist character state",
                {log::text("character_id", player), log::display("error", display_text(stored.error()))});
    }
  }

  co_return record_and_answer(context, request_id, player, position, std::move(request));
}

asio::awaitable<Replies> handle_entity_state_update(MessageContext& context,
                                                    const std::optional<std::string>& request_id,
                                                    pr::EntityStateUpdateRequest request) {
  const ServerState& state = context.state;
  if (trim_white_space(request.entity_id).empty()) {
    co_return failure_response(state, request_id, "invalid_entity", "Entity id is required");
  }
  write_limited(LoggedLine::entity_state_received, context.lines,
                {log::optional_text("request_id", request_id), log::text("character_id", context.player_name),
                 log::text("world_id", request.world_id), log::text("entity_id", request.entity_id)});
  // A state whose echo could never be sent is refused before anything is
  // written for it.
  const std::uint64_t echo =
      echo_bytes(state, pr::WorldDelta{pr::WorldDelta::EntityStateChanged{request.world_id, request.entity_id, {}}},
                 nullptr, request.state);
  if (echo > context.max_unsent_bytes) {
    co_return failure_response(state, request_id, "message_too_large",
                               echo_over_limit_text(echo, context.max_unsent_bytes));
  }
  std::vector<pr::WorldDelta> deltas;
  deltas.push_back(
      pr::WorldDelta{pr::WorldDelta::EntityStateChanged{std::move(request.world_id), std::move(request.entity_id),
                                                     std::move(request.state)}});
  // The echo waits for its turn before it leaves (see net/limits/broadcast_gate.hpp).
  const auto passage = context.gate ? co_await context.gate->pass(1, echo) : BroadcastGate::Passage::now;
  if (passage == BroadcastGate::Passage::closed) co_return Replies{};
  const Receivers receivers =
      passage == BroadcastGate::Passage::now ? Receivers{} : Receivers::only(context.connection_id);
  if (const auto sent = broadcast_world_deltas_within(state, deltas, context.max_unsent_bytes, receivers)) {
    co_return failure_response(state, request_id, "message_too_large",
                               echo_over_limit_text(*sent, context.max_unsent_bytes));
  }
  if (passage == BroadcastGate::Passage::later) {
    // The sender has its echo ahead of its answer; the others have theirs
    // in its turn.
    context.gate->hold([state = context.state, deltas = std::move(deltas), sender = context.connection_id,
                        max_bytes = context.max_unsent_bytes] {
      broadcast_world_deltas_within(state, deltas, max_bytes, Receivers::all_but(sender));
    });
  }
  co_return ok_response(state, request_id);
}

asio::awaitable<Replies> handle_chat(MessageContext& context, const std::optional<std::string>& request_id,
                                     pr::ChatRequest request) {
  const ServerState& state = context.state;
  std::string text = sanitize_chat_text(request.text);
  const std::string_view channel = normalize_chat_channel(request.channel);
  if (text.empty()) co_return failure_response(state, request_id, "empty_chat_message", "Chat message is empty");
  if (text.front() == '/') {
    co_return co_await handle_chat_command(state, context.player_name, request_id, request.target, std::move(text));
  }

  write_limited(LoggedLine::chat_received, context.lines,
                {log::optional_text("request_id", request_id), log::text("character_id", context.player_name),
                 log::text("channel", channel)});
  // The line waits for its turn before it leaves (see
  // net/limits/broadcast_gate.hpp); its sender has it ahead of its answer
  // either way.
  const SharedText line = broadcast_text(
      state, pr::ServerMessage{pr::ChatMessagePayload{context.player_name, std::move(text), std::string(channel)}});
  const auto passage = context.gate ? co_await context.gate->pass(1, line->size()) : BroadcastGate::Passage::now;
  switch (passage) {
    case BroadcastGate::Passage::closed:
      co_return Replies{};
    case BroadcastGate::Passage::now:
      send_broadcast(state, line);
      break;
    case BroadcastGate::Passage::later:
      send_broadcast(state, line, Receivers::only(context.connection_id));
      context.gate->hold([state = context.state, line, sender = context.connection_id] {
        send_broadcast(state, line, Receivers::all_but(sender));
      });
      break;
  }
  co_return ok_response(state, request_id);
}

}  // namespace orvel::net
