// The one table of admin commands, shared by the chat ("/time 12") and the
// operator console ("time 12"): each row names a command, its forms (the
// arguments of its usage lines), which sides may run it, and its handler.
// Admin rights are no column: every chat command needs them, and the chat
// checks them before it looks a command up; the console is the operator's.
// The commands both sides offer (time, timespeed, weather) parse their words
// and call their operation once; each side keeps its own syntax and texts:
// the chat answers with chat lines to the sender, the console with log
// lines and refusals.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/session/replies.hpp"
#include "net/state/server_state.hpp"
#include "net/shutdown_signal.hpp"
#include "protocol/coords.hpp"
#include "protocol/server_messages.hpp"

namespace orvel::net {

enum class CommandSide : std::uint8_t { chat, console };

struct AdminCommand;

// One command line being run.
struct CommandCall {
  CommandSide side = CommandSide::console;
  const ServerState* state = nullptr;
  // The words after the command's name.
  std::span<const std::string_view> arguments{};
  // The row being run; its forms give the usage lines.
  const AdminCommand* command = nullptr;

  // Chat: the sender's player name, the chat request's id and its target.
  std::string_view sender{};
  std::optional<std::string> request_id{};
  std::optional<protocol::TargetRef> target{};

  // Console: the signal the stop command fires; taken (set to null) when it
  // does, so that it fires at most once.
  ShutdownSignal* shutdown = nullptr;
};

struct CommandOutcome {
  // Chat: the stamped replies to the sender, in order.
  Replies replies{};
  // Console: why the command was refused.
  std::optional<std::string> error{};
  // Console: the stop command ran; the console reads no more lines.
  bool stop = false;
};

using CommandHandler = boost::asio::awaitable<CommandOutcome> (*)(CommandCall& call);

// One way of calling a command: the words after its name ("clouds <0..1>",
// empty for none), as its usage line names them, and whether the console's
// command summary names it too.
struct CommandForm {
  std::string_view arguments;
  bool in_summary = true;
};

struct AdminCommand {
  std::string_view name;  // typed after '/' in the chat
  // Every form, in the order the usage line names them.
  std::span<const CommandForm> forms;
  bool console_allowed = false;
  bool chat_allowed = false;
  CommandHandler handler = nullptr;
};

// The row of that exact name (compared byte for byte) that the side may
// run, or null.
const AdminCommand* find_admin_command(CommandSide side, std::string_view name) noexcept;

// The usage line of a row in the side's form ("Usage: /time <hour>" in the
// chat, "usage: time <hour>" on the console): every form of it behind the
// command's name ("usage: weather clouds <0..1> | weather rain <0..1> | …"),
// or, given `form`, the one form whose arguments begin with that word
// ("usage: weather clouds <0..1>").
std::string command_usage(CommandSide side, const AdminCommand& command, std::string_view form = {});

// The command summary of "admin console ready": every console command with
// its forms, in table order, leaving out the forms a row keeps out of it.
std::string admin_console_summary();
// Logs "admin console ready" with the summary.
void announce_admin_console();

// Runs one command line of the call's side: its first word names the
// command (after a '/' in the chat), the rest are its arguments. The first
// word comes back when the side has no such command, for the side's own
// answer. The chat checks the sender's rights before.
boost::asio::awaitable<std::expected<CommandOutcome, std::string>> run_command_line(CommandCall& call,
                                                                                   std::string_view line);

// The words of a command line, split at runs of Unicode white space.
std::vector<std::string_view> split_command_words(std::string_view line);

// A single-precision number: optional sign, digits with an optional
// fraction, an optional exponent, or inf, infinity and nan in any case;
// rounded to the nearest float. None for anything else.
std::optional<float> parse_command_f32(std::string_view word);
// An unsigned 32-bit count: an optional '+' and decimal digits. Fails with
// "invalid digit found in string" or "number too large to fit in target
// type", whichever fault comes first from the left.
std::expected<std::uint32_t, std::string> parse_command_u32(std::string_view word);

// The hour a chat reply names for a time of day: the hour set, also where
// the time of day read back in single precision falls just below h / 24.
std::uint32_t reply_hour(float time_of_day) noexcept;

}  // namespace orvel::net
