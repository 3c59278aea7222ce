// The admin command table and its handlers. A handler checks its words
// from left to right, calls its operation and answers in its side's form:
// chat lines from "Server" to the sender, or console log lines and refusals.
#include "net/session/admin_commands.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "net/session/admin_operations.hpp"
#include "net/state/broadcast.hpp"
#include "net/session/player_name.hpp"
#include "net/session/replies.hpp"
#include "net/session/time_weather_control.hpp"
#include "protocol/json_writer.hpp"
#include "simulation/action_outcome.hpp"
#include "support/log.hpp"
#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace orvel::net {

namespace {

namespace asio = boost::asio;

// Console answers and the help announcement log under this target. Chat answers never log; they
// only return replies.
constexpr std::string_view console_target = "orvel_server";
// On the console, a number word that parse_command_f32 rejects is refused with this text. The chat
// shows the usage line instead.
constexpr std::string_view float_error = "invalid float literal";

// A float in a log line: its shortest digits ("0.5", "1.0").
std::string f32_field(float value) { return protocol::f32_display_text(value); }

// --- Answers ---------------------------------------------------------------

CommandOutcome reply(const CommandCall& call, std::string text) {
  // Only the replies are set. The error and the stop flag keep their defaults, so the caller sends
  // the chat line and nothing else.
  return CommandOutcome{.replies = server_chat_reply(*call.state, call.request_id, std::move(text))};
}

// Only the error is set, with no replies. Console-only commands use this directly, since their
// faults never become chat lines.
CommandOutcome refuse(std::string message) { return CommandOutcome{.error = std::move(message)}; }

// A fault of the command line or of its operation: the chat replies with
// the text, the console refuses the command with it.
CommandOutcome fail(const CommandCall& call, std::string text) {
  return call.side == CommandSide::chat ? reply(call, std::move(text)) : refuse(std::move(text));
}

// The usage line of the command being run, or of its form that begins with
// the word `form`.
CommandOutcome usage(const CommandCall& call, std::string_view form = {}) {
  // call.command must be set. run_command_line sets it just before the handler runs and clears it
  // right after, so this is only valid inside a handler.
  return fail(call, command_usage(call.side, *call.command, form));
}

// --- Arguments -------------------------------------------------------------

// N numbers, checked from the left: a missing word, a word that is not a
// number, then a word more. The chat answers every such fault with the
// usage line (of the command's form `form`, when given), the console names
// the faulty number.
template <std::size_t N>
std::expected<std::array<float, N>, CommandOutcome> number_arguments(const CommandCall& call,
                                                                    std::span<const std::string_view> words,
                                                                    std::string_view form = {}) {
  std::array<float, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    // A missing word is caught before anything is parsed: "time" alone gives the usage line on
    // both sides.
    if (i >= words.size()) return std::unexpected(usage(call, form));
    const auto value = parse_command_f32(words[i]);
    if (!value) {
      // The console names the fault with float_error, while the chat only repeats the usage line.
      return std::unexpected(call.side == CommandSide::chat ? usage(call, form) : refuse(std::string(float_error)));
    }
    values[i] = *value;
  }
  // Extra words are checked only after all N have parsed. So on the console "time x 8" is refused
  // as a bad float, not as a usage fault.
  if (words.size() > N) return std::unexpected(usage(call, form));
  return values;
}

// Fixed-point text with `digits` decimals, the precision passed as a nested argument: fixed(0.5f,
// 2) gives "0.50".
std::string fixed(float value, int digits) { return fmt::format("{:.{}f}", value, digits); }

// --- Commands of both sides ----------------------------------------------

asio::awaitable<CommandOutcome> run_time(CommandCall& call) {
  const auto hour = number_arguments<1>(call, call.arguments);
  if (!hour) co_return hour.error();
  // Faults from the operation (a rejected hour, say) arrive as text and take the side's form
  // through fail.
  const auto time = set_time_of_day(*call.state, (*hour)[0]);
  if (!time) co_return fail(call, time.error());
  if (call.side == CommandSide::chat) {
    // The fraction of the day becomes a whole hour, zero-padded by {:02}: a time of day of 0.25
    // reads "06:00".
    co_return reply(call, fmt::format("Time set to {:02}:00. Current day {}.", reply_hour(time->time_of_day), time->day));
  }
  // The console answers with a log line and an empty outcome: no reply and no error.
  log::info(console_target, "world time changed",
            {log::unsigned_integer("day", time->day), log::display("time_of_day", f32_field(time->time_of_day))});
  co_return CommandOutcome{};
}

asio::awaitable<CommandOutcome> run_timespeed(CommandCall& call) {
  const auto seconds = number_arguments<1>(call, call.arguments);
  if (!seconds) co_return seconds.error();
  // Applies the new day length. Both sides then report the day and time of day as they stand after
  // the change.
  const auto time = set_day_length(*call.state, (*seconds)[0]);
  if (!time) co_return fail(call, time.error());
  if (call.side == CommandSide::chat) {
    co_return reply(call, fmt::format("Day length set to {}s. Current day {}, time {}.",
                                      fixed(time->day_length_seconds, 1), time->day, fixed(time->time_of_day, 2)));
  }
  log::info(console_target, "world time speed changed",
            {log::unsigned_integer("day", time->day), log::display("time_of_day", f32_field(time->time_of_day)),
             log::display("day_length_seconds", f32_field(time->day_length_seconds))});
  co_return CommandOutcome{};
}

// A row's syntax: each of its forms that `keep` accepts behind the
// command's name of its own ("weather clouds <0..1> | weather show"), after
// `prefix` ("/" in the chat).
template <class Keep>
std::string command_syntax(const AdminCommand& command, std::string_view prefix, Keep keep) {
  // For the weather row in the chat, keeping every form gives "/weather clouds <0..1> | /weather
  // rain <0..1> | /weather wind <x> <z> <speed> | /weather show".
  std::string syntax;
  for (const CommandForm& form : command.forms) {
    if (!keep(form)) continue;
    if (!syntax.empty()) syntax += " | ";
    syntax.append(prefix).append(command.name);
    // A form with no arguments adds no trailing space, so "help" stays bare.
    if (!form.arguments.empty()) syntax.append(" ").append(form.arguments);
  }
  return syntax;
}

// The sub-commands share one path: apply the change, fail with the operation's text, or hand the
// resulting weather to the answer chosen for that sub-command.
CommandOutcome weather_changed(const CommandCall& call, const WeatherChange& change,
                               CommandOutcome (*answer)(const CommandCall&, const protocol::WorldWeatherPayload&)) {
  const auto weather = set_world_weather(*call.state, change);
  if (!weather) return fail(call, weather.error());
  return answer(call, *weather);
}

CommandOutcome clouds_answer(const CommandCall& call, const protocol::WorldWeatherPayload& w) {
  if (call.side == CommandSide::chat) return reply(call, fmt::format("Cloudiness set to {}.", fixed(w.cloudiness, 2)));
  log::info(console_target, "world weather changed", {log::display("cloudiness", f32_field(w.cloudiness))});
  return {};
}

CommandOutcome rain_answer(const CommandCall& call, const protocol::WorldWeatherPayload& w) {
  if (call.side == CommandSide::chat) {
    // The cloudiness shown is the one in the weather set_world_weather returned, read after the
    // rain change was applied.
    return reply(call, fmt::format("Rain intensity set to {}. Cloudiness is now {}.", fixed(w.rain_intensity, 2),
                                   fixed(w.cloudiness, 2)));
  }
  log::info(console_target, "world weather changed",
            {log::display("rain_intensity", f32_field(w.rain_intensity)),
             log::display("cloudiness", f32_field(w.cloudiness))});
  return {};
}

CommandOutcome wind_answer(const CommandCall& call, const protocol::WorldWeatherPayload& w) {
  if (call.side == CommandSide::chat) {
    return reply(call, fmt::format("Wind set to [{}, {}] at {}.", fixed(w.wind_direction[0], 2),
                                   fixed(w.wind_direction[1], 2), fixed(w.wind_speed, 2)));
  }
  log::info(console_target, "world weather changed",
            {log::display("wind_x", f32_field(w.wind_direction[0])),
             log::display("wind_z", f32_field(w.wind_direction[1])),
             log::display("wind_speed", f32_field(w.wind_speed))});
  return {};
}

CommandOutcome weather_show(const CommandCall& call, std::span<const std::string_view> words) {
  // "show" takes no further words. "weather show 1" gets the usage line of the show form alone.
  if (!words.empty()) return usage(call, "show");
  // Reads the current weather without changing it.
  const protocol::WorldWeatherPayload w = call.state->world_weather();
  if (call.side == CommandSide::chat) {
    return reply(call, fmt::format("Weather: clouds {}, rain {}, wind [{}, {}] speed {}.", fixed(w.cloudiness, 2),
                                   fixed(w.rain_intensity, 2), fixed(w.wind_direction[0], 2),
                                   fixed(w.wind_direction[1], 2), fixed(w.wind_speed, 2)));
  }
  log::info(console_target, "world weather",
            {log::display("cloudiness", f32_field(w.cloudiness)),
             log::display("rain_intensity", f32_field(w.rain_intensity)),
             log::display("wind_x", f32_field(w.wind_direction[0])),
             log::display("wind_z", f32_field(w.wind_direction[1])),
             log::display("wind_speed", f32_field(w.wind_speed))});
  return {};
}

asio::awaitable<CommandOutcome> run_weather(CommandCall& call) {
  // A bare "weather" gets the usage line listing every form.
  if (call.arguments.empty()) co_return usage(call);
  const std::string_view sub = call.arguments[0];
  const auto words = call.arguments.subspan(1);
  if (sub == "clouds") {
    // The sub-word is passed as the form, so "/weather clouds" alone answers "Usage: /weather
    // clouds <0..1>".
    const auto v = number_arguments<1>(call, words, sub);
    if (!v) co_return v.error();
    co_return weather_changed(call, WeatherChange{.cloudiness = (*v)[0]}, clouds_answer);
  }
  if (sub == "rain") {
    const auto v = number_arguments<1>(call, words, sub);
    if (!v) co_return v.error();
    co_return weather_changed(call, WeatherChange{.rain_intensity = (*v)[0]}, rain_answer);
  }
  if (sub == "wind") {
    // Three numbers: the x and z of the wind direction, then the speed.
    const auto v = number_arguments<3>(call, words, sub);
    if (!v) co_return v.error();
    co_return weather_changed(
        call, WeatherChange{.wind_direction = std::array<float, 2>{(*v)[0], (*v)[1]}, .wind_speed = (*v)[2]},
        wind_answer);
  }
  if (sub == "show") co_return weather_show(call, words);
  // An unknown sub-word gets the full usage line, not that of any one form.
  co_return usage(call);
}

// --- Chat only ---------------------------------------------------------------

asio::awaitable<CommandOutcome> run_speed(CommandCall& call) {
  // The multiplier used when no word is given.
  float multiplier = 10.0f;
  if (call.arguments.size() > 1) co_return usage(call);
  if (call.arguments.size() == 1) {
    const auto value = parse_command_f32(call.arguments[0]);
    // A NaN would pass the clamp and reach the client as null; an infinity
    // is clamped like any other number.
    if (!value || std::isnan(*value)) co_return usage(call);
    multiplier = *value;
  }
  // The clamp keeps the multiplier in 0.25 to 20: "/speed 50" sets 20, and "/speed -inf" or
  // "/speed 0.1" sets 0.25.
  if (multiplier < 0.25f) multiplier = 0.25f;
  if (multiplier > 20.0f) multiplier = 20.0f;
  CommandOutcome outcome;
  // Two replies, in this order: the speed payload naming the sender, then the chat line. Both
  // carry the request's id.
  outcome.replies.push_back(call.state->stamp_server_message(
      call.request_id, protocol::ServerMessage{protocol::PlayerSpeedPayload{std::string(call.sender), multiplier}}));
  auto line = server_chat_reply(*call.state, call.request_id,
                                fmt::format("Movement speed set to {}x.", fixed(multiplier, 2)));
  // server_chat_reply returns a vector of one envelope, and that envelope is moved out of it.
  outcome.replies.push_back(std::move(line.front()));
  co_return outcome;
}

asio::awaitable<CommandOutcome> run_fastmine(CommandCall& call) {
  // With no word, fast mining is turned on.
  bool on = true;
  if (call.arguments.size() > 1) co_return usage(call);
  if (call.arguments.size() == 1) {
    if (call.arguments[0] == "on") {
      on = true;
    } else if (call.arguments[0] == "off") {
      on = false;
    } else {
      co_return usage(call);
    }
  }
  // Applies to the sender only.
  set_fast_mining(*call.state, call.sender, on);
  co_return reply(call, on ? "Fast mining enabled." : "Fast mining disabled.");
}

asio::awaitable<CommandOutcome> run_complete(CommandCall& call) {
  if (!call.arguments.empty()) co_return usage(call);
  // call.target is optional, and without one the command answers with this hint instead of
  // running.
  if (!call.target) co_return reply(call, "Target a designed structure part before using /complete.");
  // The coroutine suspends until the simulation answers with an outcome or an error. The error is
  // shown through its display text.
  auto outcome = co_await call.state->simulation.complete_structure_part(*call.target);
  if (!outcome) co_return reply(call, std::string(simulation::display_text(outcome.error())));
  // Copied before the outcome is moved into its messages below.
  const protocol::ResponsePayload response = outcome->response;
  // The response is the command's own reply; the changes reach every
  // connection through its interest filter, the sender's included.
  for (auto& message : simulation::action_outcome_messages(std::move(*outcome))) {
    // Only the world deltas are broadcast from the outcome's messages; any other message in it is
    // dropped here.
    if (auto* changes = std::get_if<protocol::WorldDeltaPayload>(&message.value)) {
      broadcast_world_deltas(*call.state, std::move(changes->deltas));
    }
  }
  if (response.ok) co_return reply(call, "Completed targeted structure part.");
  // A refused response shows its own error message when it carries one, and a fixed fallback
  // otherwise.
  co_return reply(call, response.error ? response.error->message : std::string("Could not complete target."));
}

// --- Console only ------------------------------------------------------------

asio::awaitable<CommandOutcome> run_help(CommandCall&) {
  // Takes no argument check: "help foo" still logs the command summary.
  announce_admin_console();
  co_return CommandOutcome{};
}

asio::awaitable<CommandOutcome> run_stop(CommandCall& call) {
  if (!call.arguments.empty()) co_return usage(call);
  // std::exchange clears the pointer, so the signal fires at most once through this call. The log
  // line and the stop flag are returned every time.
  if (ShutdownSignal* signal = std::exchange(call.shutdown, nullptr)) signal->fire();
  log::info(console_target, "server shutdown requested");
  co_return CommandOutcome{.stop = true};
}

// A player named on the console, taken through the rule hello applies, so
// that "give Carol ..." reaches the character the client "Carol" plays.
std::expected<std::string, CommandOutcome> player_argument(std::string_view typed) {
  // An empty result means the typed word held no character the name rule keeps.
  std::string name = normalize_player_name(typed);
  if (name.empty()) return std::unexpected(refuse("player name must hold an ASCII letter, digit, '_' or '-'"));
  return name;
}

asio::awaitable<CommandOutcome> run_give(CommandCall& call) {
  const auto words = call.arguments;
  // Fewer than three words is a usage fault. The player and quantity are checked before extra
  // words, so "give Carol stone x more" is refused for the quantity.
  if (words.size() < 3) co_return usage(call);
  const auto player = player_argument(words[0]);
  if (!player) co_return player.error();
  const auto quantity = parse_command_u32(words[2]);
  if (!quantity) co_return refuse(quantity.error());
  if (words.size() > 3) co_return usage(call);
  // Zero parses as a number and is refused only here.
  if (*quantity == 0) co_return refuse("quantity must be greater than zero");
  // The item word is passed as typed. give_item returns the player's updated inventory or a
  // refusal text.
  auto inventory = co_await give_item(*call.state, *player, std::string(words[1]), *quantity);
  if (!inventory) co_return refuse(std::move(inventory.error()));
  // The updated inventory is sent to the named player.
  send_inventory_update(*call.state, *player, std::move(*inventory));
  log::info(console_target, "admin command applied",
            {log::text("player", *player), log::text("item", words[1]), log::unsigned_integer("quantity", *quantity)});
  co_return CommandOutcome{};
}

asio::awaitable<CommandOutcome> run_admin(CommandCall& call) {
  // Exactly one word, the player name.
  if (call.arguments.size() != 1) co_return usage(call);
  const auto player = player_argument(call.arguments[0]);
  if (!player) co_return player.error();
  grant_admin(*call.state, *player);
  log::info(console_target, "player admin commands enabled", {log::text("player", *player)});
  co_return CommandOutcome{};
}

asio::awaitable<CommandOutcome> run_unadmin(CommandCall& call) {
  if (call.arguments.size() != 1) co_return usage(call);
  const auto player = player_argument(call.arguments[0]);
  if (!player) co_return player.error();
  // Revoking is not refused when the player held no rights; the log line records whether anything
  // was removed.
  const bool removed = revoke_admin(*call.state, *player);
  log::info(console_target, "player admin commands disabled",
            {log::text("player", *player), log::display("removed", removed ? "true" : "false")});
  co_return CommandOutcome{};
}

// Each command's syntax, typed once: its usage lines and the console's
// summary are written from these.
constexpr CommandForm no_arguments[] = {{""}};
// A form's arguments are written after the command's name; "[...]" marks an optional word.
constexpr CommandForm player_form[] = {{"<player>"}};
constexpr CommandForm give_form[] = {{"<player> <item> <quantity>"}};
constexpr CommandForm time_form[] = {{"<hour>"}};
constexpr CommandForm timespeed_form[] = {{"<day_length_seconds>"}};
// The summary leaves show out: the weather usage line names it, the summary
// never has.
constexpr CommandForm weather_forms[] = {
    {"clouds <0..1>"}, {"rain <0..1>"}, {"wind <x> <z> <speed>"}, {"show", false}};
constexpr CommandForm speed_form[] = {{"[multiplier]"}};
constexpr CommandForm fastmine_form[] = {{"[on|off]"}};

// The console's help lists its commands in this order. Every chat command
// needs admin rights: the chat checks them before it even looks a command
// up. The console is the operator's own.
constexpr AdminCommand table[] = {
    {.name = "help", .forms = no_arguments, .console_allowed = true, .handler = run_help},
    {.name = "admin", .forms = player_form, .console_allowed = true, .handler = run_admin},
    {.name = "unadmin", .forms = player_form, .console_allowed = true, .handler = run_unadmin},
    {.name = "give", .forms = give_form, .console_allowed = true, .handler = run_give},
    {.name = "time", .forms = time_form, .console_allowed = true, .chat_allowed = true, .handler = run_time},
    {.name = "timespeed",
     .forms = timespeed_form,
     .console_allowed = true,
     .chat_allowed = true,
     .handler = run_timespeed},
    {.name = "weather", .forms = weather_forms, .console_allowed = true, .chat_allowed = true, .handler = run_weather},
    {.name = "stop", .forms = no_arguments, .console_allowed = true, .handler = run_stop},
    {.name = "speed", .forms = speed_form, .chat_allowed = true, .handler = run_speed},
    {.name = "fastmine", .forms = fastmine_form, .chat_allowed = true, .handler = run_fastmine},
    {.name = "complete", .forms = no_arguments, .chat_allowed = true, .handler = run_complete},
};

// A sequence counts as white space when trimming leaves nothing of it.
bool is_white_space_sequence(std::string_view sequence) noexcept {
  return trim_white_space(sequence).empty();
}

}  // namespace

// A linear scan in table order with an exact name match. A command its side does not allow is not
// found: "stop" from the chat returns null.
const AdminCommand* find_admin_command(CommandSide side, std::string_view name) noexcept {
  for (const AdminCommand& command : table) {
    const bool allowed = side == CommandSide::chat ? command.chat_allowed : command.console_allowed;
    if (allowed && command.name == name) return &command;
  }
  return nullptr;
}

std::string command_usage(CommandSide side, const AdminCommand& command, std::string_view form) {
  const bool chat = side == CommandSide::chat;
  // The form named by its first word: "wind" picks "wind <x> <z> <speed>".
  const auto chosen = [form](const CommandForm& candidate) {
    if (form.empty()) return true;
    const std::string_view arguments = candidate.arguments;
    return arguments.starts_with(form) && (arguments.size() == form.size() || arguments[form.size()] == ' ');
  };
  // The sides differ only in capital and prefix: "Usage: /time <hour>" in the chat, "usage: time
  // <hour>" on the console.
  return (chat ? "Usage: " : "usage: ") + command_syntax(command, chat ? "/" : "", chosen);
}

std::string admin_console_summary() {
  std::string summary;
  for (const AdminCommand& command : table) {
    if (!command.console_allowed) continue;
    // Only forms marked for the summary are written, and a command left with no such form is
    // skipped.
    const std::string syntax = command_syntax(command, "", [](const CommandForm& form) { return form.in_summary; });
    if (syntax.empty()) continue;
    if (!summary.empty()) summary += " | ";
    summary += syntax;
  }
  return summary;
}

void announce_admin_console() {
  log::info(console_target, "admin console ready", {log::text("commands", admin_console_summary())});
}

asio::awaitable<std::expected<CommandOutcome, std::string>> run_command_line(CommandCall& call,
                                                                            std::string_view line) {
  // An empty or all-white line has no first word, so the lookup finds nothing and an empty string
  // is returned as the error.
  const std::vector<std::string_view> words = split_command_words(line);
  const std::string_view first = words.empty() ? std::string_view{} : words.front();
  std::string_view name = first;
  if (call.side == CommandSide::chat) {
    // The error carries the first word as typed (the chat's slash included), so the caller can
    // name what was not run.
    if (!name.starts_with('/')) co_return std::unexpected(std::string(first));
    name.remove_prefix(1);
  }
  const AdminCommand* command = find_admin_command(call.side, name);
  if (command == nullptr) co_return std::unexpected(std::string(first));
  // The arguments point into `words`, which is local to this call, so they stay valid only while
  // the handler runs.
  call.arguments = std::span<const std::string_view>(words).subspan(1);
  call.command = command;
  CommandOutcome outcome = co_await command->handler(call);
  // The words end with this call.
  call.arguments = {};
  call.command = nullptr;
  co_return outcome;
}

// Splits on white space of any length: "  time   7 " gives ["time", "7"], with leading and
// trailing white space dropped.
std::vector<std::string_view> split_command_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  std::size_t at = 0;
  while (at < line.size()) {
    // A byte that starts no well-formed sequence is ink on its own.
    std::size_t length = utf8_sequence_length(line.substr(at));
    // The loop still advances one byte over bytes that start no sequence, and such a byte counts
    // as part of a word.
    if (length == 0) length = 1;
    const bool white = is_white_space_sequence(line.substr(at, length));
    if (white && in_word) {
      words.push_back(line.substr(start, at - start));
      in_word = false;
    } else if (!white && !in_word) {
      start = at;
      in_word = true;
    }
    at += length;
  }
  if (in_word) words.push_back(line.substr(start));
  return words;
}

// Accepts an optional sign, "inf", "infinity" or "nan" in any case, and decimal digits with an
// optional fraction and exponent. ".5" and "5." pass, while "." and "1e" do not.
std::optional<float> parse_command_f32(std::string_view word) {
  std::size_t at = 0;
  bool negative = false;
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) {
    negative = word[at] == '-';
    ++at;
  }
  std::string lower;
  // Only ASCII letters are lowered, which is enough to match the three names.
  for (const char c : word.substr(at)) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  // The sign is ignored here, so "-nan" also gives a quiet NaN.
  if (lower == "nan") return std::numeric_limits<float>::quiet_NaN();

  const auto digits = [&](std::size_t from) {
    std::size_t to = from;
    while (to < word.size() && word[to] >= '0' && word[to] <= '9') ++to;
    return to - from;
  };
  std::size_t mantissa_digits = digits(at);
  at += mantissa_digits;
  if (at < word.size() && word[at] == '.') {
    ++at;
    const std::size_t fraction_digits = digits(at);
    at += fraction_digits;
    mantissa_digits += fraction_digits;
  }
  // The mantissa needs at least one digit in its whole or fraction part.
  if (mantissa_digits == 0) return std::nullopt;
  if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
    ++at;
    if (at < word.size() && (word[at] == '+' || word[at] == '-')) ++at;
    const std::size_t exponent_digits = digits(at);
    if (exponent_digits == 0) return std::nullopt;
    at += exponent_digits;
  }
  // Any other character left over (a space, a hex digit, a second dot) rejects the whole word.
  if (at != word.size()) return std::nullopt;
  // The syntax is checked; the C library rounds the decimal to the nearest
  // float, to an infinity or zero beyond the range.
  const std::string text(word);
  return std::strtof(text.c_str(), nullptr);
}

std::expected<std::uint32_t, std::string> parse_command_u32(std::string_view word) {
  // The error texts are the ones the console shows for the quantity.
  if (word.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = word;
  if (digits.front() == '+') digits.remove_prefix(1);
  // A lone "+" is rejected. A minus sign is never accepted, so "-1" is an invalid digit.
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    // Each step is computed in 64 bits before the range check: "4294967295" passes, "4294967296"
    // is too large.
    const std::uint64_t next = std::uint64_t{value} * 10 + static_cast<std::uint64_t>(c - '0');
    if (next > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("number too large to fit in target type");
    }
    value = static_cast<std::uint32_t>(next);
  }
  return value;
}

// A time of day of 0.5 gives floor(12.004) = 12.
std::uint32_t reply_hour(float time_of_day) noexcept {
  // A quarter of a minute of slack: day 1 + 7/24 held in single precision
  // reads back as a time of day just below 7/24, which would name hour 6.
  const std::uint32_t hour = saturating_u32(std::floor(time_of_day * 24.0f + 1.0f / 240.0f));
  // A time of day of 1.0 would give 24; it is capped at 23.
  return hour < 23 ? hour : 23;
}

}  // namespace orvel::net
