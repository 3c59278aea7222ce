// The operator console in-process: each command line run as the console
// task runs it (run_console_line, through the admin command table's shared
// runner) over a state and shard of its own, with what it logs, what the
// connections receive and what it changes; and the reader that cuts the
// console's input into lines.
#include "app/console.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../net/fake_connection_support.hpp"
#include "../net/server_test_support.hpp"
#include "console_lines_support.hpp"
#include "net/session/admin_commands.hpp"
#include "net/session/admin_operations.hpp"
#include "persistence/default_world.hpp"
#include "server_process_support.hpp"
#include "simulation/shard_task.hpp"
#include "world/world.hpp"

namespace orvel::app {
namespace {

using net::ServerState;
using net::testing::FakeConnection;
using net::testing::LogCapture;
using net::testing::parse_json;
using net::testing::run_to_end;
using testing::has_form;

// A state over a shard of the default world of its own (no database). Its
// world clock is anchored an hour ahead, and time before the anchor does
// not count: it stands at day 0, time 0 until a command sets it, so that
// what a command sets is read back exactly.
ServerState console_state() {
  static const world::World world = persistence::default_world("local");
  return ServerState::create(simulation::start_shard(world, nullptr),
                             std::chrono::steady_clock::now() + std::chrono::hours(1));
}

// What the console's commands change.
struct Observed {
  float days = 0.0f;  // the world clock's days at its last setting
  float day_length_seconds = 0.0f;
  protocol::WorldWeatherPayload weather;
  std::vector<std::string> admins;  // of alice, bob and carol
  bool stop_fired = false;
  bool signal_held = true;  // the console may still fire the stop signal
  friend bool operator==(const Observed&, const Observed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Observed& o) {
  out << "days " << o.days << ", day length " << o.day_length_seconds << ", clouds " << o.weather.cloudiness
      << ", rain " << o.weather.rain_intensity << ", wind [" << o.weather.wind_direction[0] << ", "
      << o.weather.wind_direction[1] << "] " << o.weather.wind_speed << ", admins";
  for (const auto& name : o.admins) out << " " << name;
  return out << (o.stop_fired ? ", stop fired" : "") << (o.signal_held ? "" : ", signal given up");
}

Observed observe(const ServerState& state, const net::ShutdownSignal& signal, const net::ShutdownSignal* held) {
  Observed o;
  state.clock().with([&](const net::WorldClock& clock) {
    o.days = clock.days();
    o.day_length_seconds = clock.day_length_seconds();
  });
  o.weather = state.world_weather();
  for (const char* name : {"alice", "bob", "carol"}) {
    if (net::is_admin(state, name)) o.admins.emplace_back(name);
  }
  o.stop_fired = signal.fired();
  o.signal_held = held != nullptr;
  return o;
}

// A message a connection received: its type, and for a world change the
// kind, the character and the items of each inventory in it.
std::string summary(const std::string& text) {
  const nlohmann::json message = parse_json(text);
  std::string line = message.at("type").get<std::string>();
  if (line != "world_delta") return line;
  for (const auto& delta : message.at("payload").at("deltas")) {
    line.append(" ").append(delta.at("kind").get<std::string>());
    if (!delta.contains("items")) continue;
    line.append(" ").append(delta.at("character_id").get<std::string>());
    for (const auto& item : delta.at("items")) {
      line.append(" ").append(item.at("item_id").get<std::string>());
      line.append(":").append(std::to_string(item.at("quantity").get<int>()));
    }
  }
  return line;
}

std::vector<std::string> received(FakeConnection& connection) {
  std::vector<std::string> summaries;
  for (const auto& text : connection.take()) summaries.push_back(summary(text));
  return summaries;
}

// The console's own log lines (target orvel_server) from index `from`
// on, without their times and line ends: " INFO orvel_server: ...".
std::vector<std::string> console_lines(const LogCapture& logs, std::size_t from) {
  std::vector<std::string> own;
  const auto lines = logs.lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::string line = testing::without_time(lines[i]);
    if (line.ends_with('\n')) line.pop_back();
    if (line.find(" orvel_server: ") != std::string::npos) own.push_back(line);
  }
  return own;
}

bool have_forms(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  if (lines.size() != patterns.size()) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!has_form(lines[i], patterns[i])) return false;
  }
  return true;
}

TEST(ConsoleCommands, EachLineLogsItsResultOrRefusalAndTakesItsEffect) {
  using Change = std::function<void(Observed&)>;
  using Lines = std::vector<std::string>;
  struct Case {
    std::string line;
    Lines logged;            // the console's log lines; "<?>" stands for a word
    Lines everyone = {};     // what every connection receives
    Lines to_alice = {};     // what alice's connection receives besides
    Lines to_carol = {};     // what carol's connection receives besides
    Change change = {};      // what the line changes; nothing when empty
    Lines before = {};       // lines run first
    bool stops = false;      // the console reads no more lines
  };
  const Lines time{"world_time"};
  const Lines weather{"world_weather"};
  const auto days = [](float value) { return [value](Observed& o) { o.days = value; }; };
  const auto day_length = [](float seconds) { return [seconds](Observed& o) { o.day_length_seconds = seconds; }; };
  // The lines with an effect; the lines without one, shared with the
  // process test, follow.
  std::vector<Case> cases = {
      {"time 12", {" INFO orvel_server: world time changed day=0 time_of_day=0.5<?>"}, time, {}, {}, days(0.5f)},
      {"  time   6\r", {" INFO orvel_server: world time changed day=0 time_of_day=0.25<?>"}, time, {}, {}, days(0.25f)},
      {"\xc2\xa0time 18\xe3\x80\x80", {" INFO orvel_server: world time changed day=0 time_of_day=0.75<?>"}, time, {}, {},
       days(0.75f)},
      // Midnight of this day.
      {"time 24", {" INFO orvel_server: world time changed day=0 time_of_day=<?>"}, time, {}, {}, days(0.0f)},

      {"timespeed 600", {" INFO orvel_server: world time speed changed day=0 time_of_day=<?> day_length_seconds=600.0"},
       time, {}, {}, day_length(600.0f)},
      {"timespeed 0", {" INFO orvel_server: world time speed changed day=0 time_of_day=<?> day_length_seconds=1.0"},
       time, {}, {}, day_length(1.0f)},
      {"timespeed 1e9",
       {" INFO orvel_server: world time speed changed day=0 time_of_day=<?> day_length_seconds=86400.0"}, time, {}, {},
       day_length(86400.0f)},

      // Items go to the character of the player named, created when new;
      // its connections receive the whole inventory.
      {"give alice shovel 3",
       {" INFO orvel_server: admin command applied player=\"alice\" item=\"shovel\" quantity=3"}, {},
       {"world_delta inventory_updated alice shovel:3"}},
      {"give alice Shovel 1",
       {" INFO orvel_server: admin command applied player=\"alice\" item=\"Shovel\" quantity=1"}, {},
       {"world_delta inventory_updated alice shovel:3"}, {}, {}, {"give alice shovel 2"}},
      // Player names go through the rule hello applies.
      {"give Carol wood-log +2",
       {" INFO orvel_server: admin command applied player=\"carol\" item=\"wood-log\" quantity=2"}, {}, {},
       {"world_delta inventory_updated carol log:2"}},
      {"give bob shovel 1", {" INFO orvel_server: admin command applied player=\"bob\" item=\"shovel\" quantity=1"}},

      {"weather clouds 1.5", {" INFO orvel_server: world weather changed cloudiness=1.0"}, weather, {}, {},
       [](Observed& o) { o.weather.cloudiness = 1.0f; }},
      // Rain brings clouds with it, never fewer.
      {"weather rain 0.5", {" INFO orvel_server: world weather changed rain_intensity=0.5 cloudiness=0.89"}, weather,
       {}, {},
       [](Observed& o) {
         o.weather.rain_intensity = 0.5f;
         o.weather.cloudiness = 0.5f * 0.22f + 0.78f;
       }},
      {"weather rain 0.5", {" INFO orvel_server: world weather changed rain_intensity=0.5 cloudiness=0.95"}, weather,
       {}, {}, [](Observed& o) { o.weather.rain_intensity = 0.5f; }, {"weather clouds 0.95"}},
      {"weather wind 3 4 20", {" INFO orvel_server: world weather changed wind_x=0.6 wind_z=0.8 wind_speed=12.0"},
       weather, {}, {},
       [](Observed& o) {
         o.weather.wind_direction = {0.6f, 0.8f};
         o.weather.wind_speed = 12.0f;
       }},
      // A refused part ends the change there: the direction before it stays,
      // and nothing is broadcast.
      {"weather wind 3 4 nan",
       {testing::rejected_line("wind speed must be a finite number", "weather wind 3 4 nan")}, {}, {}, {},
       [](Observed& o) { o.weather.wind_direction = {0.6f, 0.8f}; }},
      {"weather show",
       {" INFO orvel_server: world weather cloudiness=0.46 rain_intensity=0.0 wind_x=1.0 wind_z=0.25 wind_speed=1.0"}},
      {"weather show",
       {" INFO orvel_server: world weather cloudiness=1.0 rain_intensity=0.5 wind_x=0.6 wind_z=0.8 wind_speed=12.0"},
       {}, {}, {}, {}, {"weather rain 0.5", "weather clouds 1", "weather wind 3 4 20"}},

      {"admin Alice", {" INFO orvel_server: player admin commands enabled player=\"alice\""}, {}, {}, {},
       [](Observed& o) { o.admins = {"alice"}; }},
      {"admin alice", {" INFO orvel_server: player admin commands enabled player=\"alice\""}, {}, {}, {}, {},
       {"admin alice"}},
      {"unadmin ALICE!", {" INFO orvel_server: player admin commands disabled player=\"alice\" removed=true"}, {}, {},
       {}, [](Observed& o) { o.admins = {"carol"}; }, {"admin alice", "admin carol"}},

      {"stop", {" INFO orvel_server: server shutdown requested"}, {}, {}, {}, [](Observed& o) {
         o.stop_fired = true;
         o.signal_held = false;
       }, {}, true},
      {" stop\t", {" INFO orvel_server: server shutdown requested"}, {}, {}, {}, [](Observed& o) {
         o.stop_fired = true;
         o.signal_held = false;
       }, {}, true},
      // The signal fires once: a stop after a stop only ends the console.
      {"stop", {" INFO orvel_server: server shutdown requested"}, {}, {}, {}, {}, {"stop"}, true},
  };
  for (const testing::ConsoleLine& shared : testing::console_lines_without_effect()) {
    cases.push_back(Case{.line = shared.line, .logged = shared.logged});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ServerState state = console_state();
    net::ShutdownSignal signal;
    net::ShutdownSignal* held = &signal;
    for (const auto& line : c.before) run_to_end(run_console_line(state, line, held));
    FakeConnection alice(state, "alice");
    FakeConnection carol(state, "carol");
    FakeConnection stranger(state, std::nullopt);
    const LogCapture logs;
    Observed expected = observe(state, signal, held);
    if (c.change) c.change(expected);

    const bool stops = run_to_end(run_console_line(state, c.line, held));

    EXPECT_EQ(stops, c.stops);
    const Lines logged = console_lines(logs, 0);
    EXPECT_TRUE(have_forms(logged, c.logged)) << ::testing::PrintToString(logged);
    Lines to_alice = c.everyone;
    to_alice.insert(to_alice.end(), c.to_alice.begin(), c.to_alice.end());
    Lines to_carol = c.everyone;
    to_carol.insert(to_carol.end(), c.to_carol.begin(), c.to_carol.end());
    EXPECT_EQ(received(alice), to_alice);
    EXPECT_EQ(received(carol), to_carol);
    EXPECT_EQ(received(stranger), c.everyone);
    EXPECT_EQ(observe(state, signal, held), expected);
  }
}

// A player given items on the console holds them: later gifts add to them.
TEST(ConsoleCommands, GiftsAddUp) {
  const ServerState state = console_state();
  net::ShutdownSignal signal;
  net::ShutdownSignal* held = &signal;
  FakeConnection alice(state, "alice");
  for (const char* line : {"give alice shovel 3", "give ALICE dirt 2", "give alice shovel 1"}) {
    EXPECT_FALSE(run_to_end(run_console_line(state, line, held))) << line;
  }
  EXPECT_EQ(received(alice), (std::vector<std::string>{"world_delta inventory_updated alice shovel:3",
                                                       "world_delta inventory_updated alice shovel:3 dirt:2",
                                                       "world_delta inventory_updated alice shovel:4 dirt:2"}));
}

// The reader cuts the console's input at each LF, drops a CR before it, and
// sends a last line without a line end too; the end of the input ends the
// lines.
TEST(ConsoleInput, LinesOfTheInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "time 12\r\n\nweather show\n  stop \r\nhelp";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  auto lines = std::make_shared<ConsoleLines>();
  read_input_lines(fds[0], lines);
  ::close(fds[0]);

  std::vector<std::string> taken;
  for (;;) {
    ConsoleLines::Next next = lines->take();
    if (!next.line) {
      EXPECT_FALSE(next.waiting);  // the input has ended
      break;
    }
    taken.push_back(*next.line);
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"time 12", "", "weather show", "  stop ", "help"}));
  // Once the console is gone, lines are refused.
  lines->close();
  EXPECT_FALSE(lines->push("late"));
}

}  // namespace
}  // namespace orvel::app
