// The server program as a process: its start-up lines, the failures that end
// start-up, the console's commands and refusals, stopping, the end of its
// input, the periodic broadcasts, a restart, and a damaged caves document.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <SQLiteCpp/Statement.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/console.hpp"
#include "persistence/world_store.hpp"
#include "../net/raw_connection_support.hpp"
#include "../net/test_client_support.hpp"
#include "../persistence/store_test_support.hpp"
#include "console_lines_support.hpp"
#include "server_process_support.hpp"
#include "simulation/items.hpp"
#include "simulation/recipes.hpp"

namespace orvel::app {
namespace {

using namespace testing;
using net::testing::TestClient;
using persistence::testing::TempDir;
using persistence::testing::file_bytes;
using persistence::testing::write_file;
namespace fs = std::filesystem;

// Whether `text` has the shape of `pattern`, where '9' stands for any digit
// and every other character for itself.
bool has_shape(std::string_view text, std::string_view pattern) {
  // Lengths must match first, so a pattern stands for exactly one string length: "12:30" has the
  // shape "99:99", "1:30" does not.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A '9' in the pattern accepts any digit, a literal '9' included; every other pattern
    // character must appear unchanged at the same place.
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  // An empty text matches only an empty pattern, by the length check alone.
  return true;
}

// The log lines of the program's own targets, without their times.
std::vector<std::string> own_lines(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::vector<std::string> own;
  // Lines before `from` are skipped, so a caller can look only at what one command caused.
  for (std::size_t i = from; i < lines.size(); ++i) {
    // The time is taken off before the target test, so the result compares equal between runs
    // whatever the clock said.
    const std::string line = without_time(lines[i]);
    // Only the server's and the network layer's targets are kept; lines that any other target
    // writes are dropped.
    if (line.find(" orvel_server: ") != std::string::npos || line.find(" orvel_net: ") != std::string::npos) {
      own.push_back(line);
    }
  }
  return own;
}

// Each test gets a fresh temporary directory with the shipped content copied in, and a port
// reserved when the fixture is built.
class ServerProgram : public ::testing::Test {
 protected:
  // The content is copied before any server starts, because start-up loads the item and recipe
  // files from it.
  void SetUp() override { copy_shipped_content(root()); }

  std::unique_ptr<ServerProcess> start(ServerProcess::Environment environment = {},
                                       std::optional<rlim_t> max_open_files = std::nullopt) {
    // The fixture's reserved port is appended after the caller's variables, so every server
    // started through `start` listens on the fixture's port.
    environment.emplace_back("ORVEL_SERVER_ADDR", "127.0.0.1:" + std::to_string(port));
    // The server is held by pointer so a test can keep it past a scope or hand it to `stop` by
    // reference.
    return std::make_unique<ServerProcess>(root(), environment, max_open_files);
  }

  std::unique_ptr<ServerProcess> start_and_wait_for_console(ServerProcess::Environment environment = {},
                                                            std::optional<rlim_t> max_open_files = std::nullopt) {
    auto server = start(std::move(environment), max_open_files);
    // This uses EXPECT rather than ASSERT because the function returns a value; on failure both
    // outputs are printed to show why no prompt came.
    EXPECT_TRUE(server->wait_for_prompts(1)) << server->raw_output() << server->error_output();
    return server;
  }

  static void stop(ServerProcess& server) {
    // "stop" goes in through standard input as any console command does, and a clean stop must end
    // with status 0.
    server.send_line("stop");
    EXPECT_EQ(server.wait_exit(), std::optional<int>(0)) << server.error_output();
  }

  // This is the path the start-up line reports as data/orvel.sqlite3, taken below the test's own
  // directory.
  fs::path database() const { return root() / "data" / "orvel.sqlite3"; }

  fs::path root() const { return dir.path(); }

  TempDir dir;
  std::uint16_t port = free_port();
};

// The soft limit on open files the server should reach: the hard one, or
// the kernel's ceiling where the hard one is unlimited.
rlim_t open_file_ceiling() {
  // This reads the limits of the test process; the server started from it begins with the same
  // hard limit.
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A finite hard limit is the ceiling itself; for example, a hard limit of 4096 gives 4096.
  if (limit.rlim_max != RLIM_INFINITY) return limit.rlim_max;
  // Where the hard limit is unlimited, the Linux kernel's per-process maximum from nr_open is read
  // instead; if the file cannot be read, the value stays 0.
  std::ifstream nr_open("/proc/sys/fs/nr_open");
  unsigned long long ceiling = 0;
  nr_open >> ceiling;
  return static_cast<rlim_t>(ceiling);
}

TEST_F(ServerProgram, StartsWithItsLinesInOrderAndStopsWithStatusZero) {
  // Started under a low soft limit on open files, which it raises.
  rlimit saved{};
  // The original limits are kept so they can be put back right after the child has started.
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // min keeps a soft limit that is already below 256 as it is, so the server always starts at or
  // below 256 and must raise the limit itself.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The child inherits the lowered soft limit of the test process at start.
  auto server = start();
  // The limit is restored at once, so the rest of this test and later tests run with the usual
  // limit.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(server->wait_for_prompts(1)) << server->raw_output() << server->error_output();
  // The expected counts come from parsing the same copied files in-process, so the expected lines
  // follow any change to the shipped content.
  const std::size_t items =
      simulation::parse_item_definitions(file_bytes(root() / "content" / "items.json"))->size();
  const std::size_t recipes =
      simulation::parse_recipe_definitions(file_bytes(root() / "content" / "recipes.json"))->size();
  const std::vector<std::string> expected{
      " INFO orvel_server: orvel server starting version=\"bcbbe02\"",
      " INFO orvel_server: open file limit set max_open_files=" + std::to_string(open_file_ceiling()),
      " INFO orvel_server: item definitions loaded items_path=content/items.json item_count=" + std::to_string(items),
      " INFO orvel_server: recipe definitions loaded recipes_path=content/recipes.json recipe_count=" +
          std::to_string(recipes),
      " INFO orvel_server: sqlite persistence ready database_path=data/orvel.sqlite3",
      " INFO orvel_net: listening on 127.0.0.1:" + std::to_string(port),
      console_ready_line,
  };
  // Exact equality checks the order and that no other server or network line came before the
  // prompt.
  EXPECT_EQ(own_lines(server->lines()), expected);
  for (const auto& line : server->lines()) {
    // Every line, including those of other targets, must begin with a 27-character UTC timestamp
    // with microseconds and then one space, 28 characters in all.
    EXPECT_TRUE(has_shape(line.substr(0, 28), "9999-99-99T99:99:99.999999Z ")) << line;
  }
  // The prompt waits at the end of the output, without a line end.
  EXPECT_TRUE(server->raw_output().ends_with("> "));
  // Start-up has created the database by the time the console is ready.
  EXPECT_TRUE(fs::exists(database()));

  stop(*server);
  // The count stays at 1 because "stop" ends the process without printing another prompt.
  EXPECT_EQ(server->prompt_count(), 1U);
  // The shutdown line is the last one, so nothing is logged after the stop is requested.
  EXPECT_TRUE(server->lines().back().ends_with(" INFO orvel_server: server shutdown requested"));
  // A clean run writes nothing to standard error.
  EXPECT_EQ(server->error_output(), "");
}

TEST_F(ServerProgram, StartUpFailuresEndWithTheirReportAndNoConsole) {
  const fs::path bad_items = root() / "bad_items.json";
  // An empty array is valid JSON but is expected to be rejected by the item loader.
  write_file(bad_items, "[]");
  const fs::path bad_recipes = root() / "bad_recipes.json";
  // A recipe whose id is a number instead of a string.
  write_file(bad_recipes, "[{\"id\": 1}]");
  const fs::path endless_recipe = root() / "endless_recipe.json";
  // 1e39 is larger than the largest 32-bit float (about 3.4e38), so the duration parses as a
  // double but cannot be narrowed.
  write_file(endless_recipe,
             R"([{"id":"plank","display_name":"Plank","inputs":[["log",1]],"outputs":[["plank",2]],)"
             R"("duration_seconds":1e39}])");
  const fs::path a_directory = root() / "a_directory";
  // A directory given as the database path, which the store cannot open as a file.
  fs::create_directory(a_directory);
  // This file is never created.
  const fs::path missing = root() / "missing.json";

  // A listener already holds this port.
  boost::asio::io_context io;
  // Binding to port 0 lets the system pick a free port; the acceptor keeps holding it for the
  // whole test, so the server's bind fails with EADDRINUSE.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t taken_port = taken.local_endpoint().port();

  // The expected reports come from the same loaders run here.
  const auto item_error = [](const fs::path& path) { return simulation::ItemRegistry().load(path.string()).error(); };
  // database_created is true only for the address cases; those fail after the database has been
  // opened, while every other case fails before anything is written.
  struct Case {
    const char* what;
    ServerProcess::Environment environment;
    std::string error;
    bool database_created;
  };
  const Case cases[] = {
      {"items file missing", {{"ORVEL_ITEMS_PATH", missing.string()}}, item_error(missing), false},
      {"items path empty", {{"ORVEL_ITEMS_PATH", ""}}, item_error(""), false},
      {"items file invalid", {{"ORVEL_ITEMS_PATH", bad_items.string()}}, item_error(bad_items), false},
      {"recipes file invalid",
       {{"ORVEL_RECIPES_PATH", bad_recipes.string()}},
       simulation::RecipeRegistry().load(bad_recipes.string()).error(),
       false},
      {"recipe duration beyond the float range",
       {{"ORVEL_RECIPES_PATH", endless_recipe.string()}},
       "recipe definition plank has duration_seconds too large for a 32-bit float",
       false},
      {"database path empty", {{"ORVEL_DATABASE_PATH", ""}}, "ORVEL_DATABASE_PATH must not be empty", false},
      {"database can't be opened",
       {{"ORVEL_DATABASE_PATH", a_directory.string()}},
       persistence::WorldStore::open(a_directory.string()).error().message,
       false},
      {"address limits neither on nor off", {{"ORVEL_ADDRESS_LIMITS", "yes"}}, "ORVEL_ADDRESS_LIMITS must be on or off",
       false},
      {"address limits empty", {{"ORVEL_ADDRESS_LIMITS", ""}}, "ORVEL_ADDRESS_LIMITS must be on or off", false},
      {"connections per address not a number",
       {{"ORVEL_ADDRESS_MAX_CONNECTIONS", "many"}},
       "ORVEL_ADDRESS_MAX_CONNECTIONS must be a whole number from 0 to 4294967295",
       false},
      {"connections per address out of range",
       {{"ORVEL_ADDRESS_MAX_CONNECTIONS", "4294967296"}},
       "ORVEL_ADDRESS_MAX_CONNECTIONS must be a whole number from 0 to 4294967295",
       false},
      {"connects per second negative",
       {{"ORVEL_ADDRESS_CONNECTS_PER_SECOND", "-1"}},
       "ORVEL_ADDRESS_CONNECTS_PER_SECOND must be a whole number from 0 to 4294967295",
       false},
      {"broadcast lines a fraction",
       {{"ORVEL_ADDRESS_BROADCAST_LINES", "2.5"}},
       "ORVEL_ADDRESS_BROADCAST_LINES must be a whole number from 0 to 18446744073709551615",
       false},
      {"broadcast bytes with a unit",
       {{"ORVEL_ADDRESS_BROADCAST_BYTES", "1MiB"}},
       "ORVEL_ADDRESS_BROADCAST_BYTES must be a whole number from 0 to 18446744073709551615",
       false},
      {"incoming bytes past 64 bits",
       {{"ORVEL_ADDRESS_INCOMING_BYTES", "18446744073709551616"}},
       "ORVEL_ADDRESS_INCOMING_BYTES must be a whole number from 0 to 18446744073709551615",
       false},
      {"server connections negative",
       {{"ORVEL_SERVER_MAX_CONNECTIONS", "-1"}},
       "ORVEL_SERVER_MAX_CONNECTIONS must be a whole number from 0 to 4294967295",
       false},
      {"server broadcast lines negative",
       {{"ORVEL_BROADCAST_LINES", "-1"}},
       "ORVEL_BROADCAST_LINES must be a whole number from 0 to 18446744073709551615",
       false},
      {"server broadcast bytes empty",
       {{"ORVEL_BROADCAST_BYTES", ""}},
       "ORVEL_BROADCAST_BYTES must be a whole number from 0 to 18446744073709551615",
       false},
      {"host name", {{"ORVEL_SERVER_ADDR", "localhost:7777"}}, "invalid socket address syntax", true},
      {"no port", {{"ORVEL_SERVER_ADDR", "127.0.0.1"}}, "invalid socket address syntax", true},
      {"unbracketed IPv6", {{"ORVEL_SERVER_ADDR", "::1:7777"}}, "invalid socket address syntax", true},
      {"port out of range", {{"ORVEL_SERVER_ADDR", "127.0.0.1:65536"}}, "invalid socket address syntax", true},
      {"empty address", {{"ORVEL_SERVER_ADDR", ""}}, "invalid socket address syntax", true},
      {"port in use",
       {{"ORVEL_SERVER_ADDR", "127.0.0.1:" + std::to_string(taken_port)}},
       std::system_category().message(EADDRINUSE),
       true},
  };
  // Every file and folder below the test's directory.
  const auto tree = [&] {
    // Collects every path under the root, so a case that must leave no trace can be compared
    // before and after.
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root())) paths.push_back(entry.path());
    // Sorting makes the comparison independent of the order in which the directory is walked.
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty expected message would reduce the check to a bare "Error: " line, so such a case is
    // refused outright.
    ASSERT_FALSE(c.error.empty());
    // Removing the data folder gives every case a start without a database; otherwise an earlier
    // address case would leave one behind for database_created to find.
    fs::remove_all(root() / "data");
    const auto before = tree();
    ServerProcess server(root(), c.environment);
    // No console line is ever sent; the outcome must come from start-up alone.
    server.close_input();
    EXPECT_EQ(server.wait_exit(), std::optional<int>(1));
    // Standard error holds exactly one line: "Error: ", the message, and a newline.
    EXPECT_EQ(server.error_output(), "Error: " + c.error + "\n");
    // A failing start-up never reaches the console, so no prompt is printed.
    EXPECT_EQ(server.prompt_count(), 0U);
    const auto lines = own_lines(server.lines());
    ASSERT_FALSE(lines.empty());
    // The starting line always comes first, so every failure happens after the version has been
    // logged.
    EXPECT_EQ(lines.front(), " INFO orvel_server: orvel server starting version=\"bcbbe02\"");
    for (const auto& line : lines) EXPECT_EQ(line.find("admin console ready"), std::string::npos);
    // The database exists exactly in the cases that fail after persistence was ready.
    EXPECT_EQ(fs::exists(database()), c.database_created);
    if (!c.database_created) {
      // Where the database is not expected, nothing else may appear or vanish below the root
      // either, not even an empty data folder.
      EXPECT_EQ(tree(), before);
    }
  }
}

// The lines with an effect run in order, each seeing what the ones before
// it changed; the lines without one, shared with the in-process console
// test, follow.
TEST_F(ServerProgram, ConsoleCommandsLogTheirResultsAndRefusals) {
  // One server takes every case in turn, so state carries over: the weather show line sees the
  // clouds, rain and wind set just before it.
  auto server = start_and_wait_for_console();
  struct Case {
    std::string line;
    // A line ending in "=" is compared as a prefix, because time and speed values depend on how
    // long the server has run.
    std::vector<std::string> logged;  // the console's own lines; a line ending in "=" is a prefix, "<?>" a word
  };
  // Worked values: 12 hours is 12/24 = 0.5 of a day and 6 hours is 0.25; spaces and a trailing
  // carriage return are accepted; "+2" counts as 2; clouds 1.5 is held at 1.0; wind 3 4 becomes
  // the unit direction 0.6, 0.8.
  std::vector<Case> cases = {
      {"  time   12  ", {" INFO orvel_server: world time changed day=0 time_of_day=0.5<?>"}},
      {"time 6\r", {" INFO orvel_server: world time changed day=0 time_of_day=0.25<?>"}},
      {"timespeed 0", {" INFO orvel_server: world time speed changed day=0 time_of_day="}},
      {"timespeed 1800", {" INFO orvel_server: world time speed changed day="}},
      {"give alice shovel 3", {" INFO orvel_server: admin command applied player=\"alice\" item=\"shovel\" quantity=3"}},
      {"give alice Shovel 3", {" INFO orvel_server: admin command applied player=\"alice\" item=\"Shovel\" quantity=3"}},
      {"give alice shovel +2", {" INFO orvel_server: admin command applied player=\"alice\" item=\"shovel\" quantity=2"}},
      // Player names go through the rule hello applies.
      {"give Carol shovel 1", {" INFO orvel_server: admin command applied player=\"carol\" item=\"shovel\" quantity=1"}},
      {"weather clouds 1.5", {" INFO orvel_server: world weather changed cloudiness=1.0"}},
      {"weather rain 0.5", {" INFO orvel_server: world weather changed rain_intensity=0.5 cloudiness=1.0"}},
      {"weather wind 3 4 20", {" INFO orvel_server: world weather changed wind_x=0.6 wind_z=0.8 wind_speed=12.0"}},
      {"weather show",
       {" INFO orvel_server: world weather cloudiness=1.0 rain_intensity=0.5 wind_x=0.6 wind_z=0.8 wind_speed=12.0"}},
      {"admin Alice", {" INFO orvel_server: player admin commands enabled player=\"alice\""}},
      {"unadmin ALICE!", {" INFO orvel_server: player admin commands disabled player=\"alice\" removed=true"}},
  };
  // The shared lines without effect run last, so they meet the state that the cases above have
  // built up.
  for (const ConsoleLine& shared : console_lines_without_effect()) cases.push_back({shared.line, shared.logged});
  // The count starts from the current total of 1, since the console's first prompt is already
  // there.
  std::size_t prompts = server->prompt_count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The line count is taken before sending, so only the lines this command caused are examined.
    const std::size_t from = server->lines().size();
    server->send_line(c.line);
    // Every command, refused or not, ends with a new prompt, so the next prompt marks that all of
    // its lines are out.
    ASSERT_TRUE(server->wait_for_prompts(++prompts));
    std::vector<std::string> logged;
    for (const auto& line : own_lines(server->lines(), from)) {
      // Network lines are ignored here; only the console's own server lines are compared.
      if (line.find(" orvel_server: ") != std::string::npos) logged.push_back(line);
    }
    // On a count mismatch the actual lines are printed, because the index-by-index checks below
    // would not run meaningfully.
    ASSERT_EQ(logged.size(), c.logged.size()) << ::testing::PrintToString(logged);
    for (std::size_t i = 0; i < logged.size(); ++i) {
      if (c.logged[i].ends_with("=")) {
        EXPECT_TRUE(logged[i].starts_with(c.logged[i])) << logged[i];
      } else {
        EXPECT_TRUE(has_form(logged[i], c.logged[i])) << logged[i];
      }
    }
  }
  stop(*server);
  // "stop" adds no prompt, so the total is still the one reached after the last command.
  EXPECT_EQ(server->prompt_count(), prompts);
}

TEST_F(ServerProgram, StopEndsTheProcessAndDropsClientsWithoutACloseFrame) {
  auto server = start_and_wait_for_console();
  // Connecting on the fixture's port; the client receives its greeting on connect.
  TestClient client(port);
  // The greeting: the world time, then the weather.
  ASSERT_EQ(client.greeting().size(), 2U);
  EXPECT_EQ(client.greeting()[0].at("type"), "world_time");
  stop(*server);
  // Whatever comes is read until the end, which comes without a close frame.
  EXPECT_EQ(client.wait_end(), TestClient::Ending::dropped);
}

// The limits of each client (an address) as configured: a third connection
// from one address is refused while another address is served, and one
// count line says so; with the limits off, every connection is a client of
// its own.
TEST_F(ServerProgram, ConnectionsPerAddressAreLimitedAsConfigured) {
  struct Case {
    const char* what;
    ServerProcess::Environment environment;
    // When true, a third connection from the same address must fail, because the configured limit
    // is 2.
    bool third_refused;
  };
  const Case cases[] = {
      {"two per address", {{"ORVEL_ADDRESS_MAX_CONNECTIONS", "2"}}, true},
      {"limits off", {{"ORVEL_ADDRESS_LIMITS", "off"}, {"ORVEL_ADDRESS_MAX_CONNECTIONS", "2"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = start_and_wait_for_console(c.environment);
    {
      const TestClient first(port, net::testing::default_deadline, "127.0.0.1");
      const TestClient second(port, net::testing::default_deadline, "127.0.0.1");
      if (c.third_refused) {
        // The refused connection shows up in the client as a thrown runtime_error.
        EXPECT_THROW(TestClient(port, net::testing::default_deadline, "127.0.0.1"), std::runtime_error);
        // The refusal is logged once, with count=1 for the one refused attempt.
        EXPECT_TRUE(server->wait_for_line("WARN orvel_net: connections refused peer_addr=127.0.0.1 count=1"));
      } else {
        const TestClient third(port, net::testing::default_deadline, "127.0.0.1");
      }
      // A second loopback address counts as another client and is served even while the first
      // address is at its limit.
      const TestClient other(port, net::testing::default_deadline, "127.0.0.2");
      EXPECT_EQ(other.greeting().size(), 2U);
    }
    stop(*server);
  }
}

// Under a low file limit (as `ulimit -n 256` sets it), one address's idle
// connections take every seat the files leave and the next is refused;
// another address's hello is answered all the same, the first address's
// connection idle longest ending for it, and accepting never fails for
// want of a file.
TEST_F(ServerProgram, UnderALowFileLimitAnotherAddressIsAnsweredWhileOneFillsTheServer) {
  // The same number serves as the server's file limit and as the loop's upper bound, so the
  // filling loop ends even if nothing is ever refused.
  constexpr rlim_t files = 256;
  // The address's own limits out of the way: the files alone bind.
  auto server = start_and_wait_for_console(
      {{"ORVEL_ADDRESS_MAX_CONNECTIONS", "0"}, {"ORVEL_ADDRESS_CONNECTS_PER_SECOND", "0"}}, files);
  // The server must log exactly the lowered limit, showing it started at 256 and did not raise it.
  ASSERT_TRUE(server->wait_for_line("open file limit set max_open_files=" + std::to_string(files)));
  std::vector<std::unique_ptr<net::testing::RawConnection>> filling;
  for (rlim_t i = 0; i < files; ++i) {
    auto connection = net::testing::upgraded_from(port, "127.0.0.2");
    // The first failed upgrade ends the filling; every connection made so far stays open.
    if (!connection) break;
    filling.push_back(std::move(connection));
  }
  // Refused while files were left: the reserve and what the server holds
  // besides its connections are a part of the limit, not all of it.
  EXPECT_LT(filling.size(), files - 64);
  EXPECT_GT(filling.size(), files / 4);
  // One refused attempt from the filling address is logged.
  ASSERT_TRUE(server->wait_for_line("WARN orvel_net: connections refused peer_addr=127.0.0.2 count=1"));

  TestClient newcomer(port, net::testing::default_deadline, "127.0.0.3");
  // A hello from a third address must still receive an ok reply while the server is full.
  const auto replies = newcomer.hello("newcomer");
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.front().at("payload").at("ok"), true);
  // Making room for the newcomer ends one of the filling connections with the reason server_full.
  const auto ended = server->wait_for_line("reason=server_full");
  ASSERT_TRUE(ended);
  // The one ended is connection 1, the first filling connection opened and so the one idle
  // longest.
  EXPECT_NE(ended->find("websocket connection disconnected connection_id=1 peer_addr=127.0.0.2:"), std::string::npos)
      << *ended;
  // No line of any target may report a failed accept.
  for (const auto& line : server->lines()) EXPECT_EQ(line.find("accept failed"), std::string::npos) << line;
  stop(*server);
}

TEST_F(ServerProgram, EndOfInputEndsTheConsoleAndTheServerGoesOn) {
  // Started without waiting, so standard input can be closed before the console has read anything.
  auto server = start();
  server->close_input();
  // The console still starts and prints its one prompt even when its input is already at end.
  ASSERT_TRUE(server->wait_for_line("admin console ready"));
  ASSERT_TRUE(server->wait_for_prompts(1));

  // The HTTP health endpoint must answer 200 with the body "ok" while the console has ended.
  const std::string health = http_get(port, "/health");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  EXPECT_TRUE(health.ends_with("\r\n\r\nok")) << health;
  const TestClient client(port);
  ASSERT_EQ(client.greeting().size(), 2U);
  EXPECT_EQ(client.greeting()[0].at("type"), "world_time");
  // The end of input stops only the console; the process keeps serving clients.
  EXPECT_TRUE(server->running());
  // No further prompt follows, since the console has nothing left to read.
  EXPECT_EQ(server->prompt_count(), 1U);
  // With the console gone, "stop" cannot be sent, so the process is ended by signal instead.
  server->terminate();
}

TEST_F(ServerProgram, ConnectedClientsReceiveTheTimeAndWeatherPeriodically) {
  auto server = start_and_wait_for_console();
  TestClient client(port);
  std::vector<std::string> types;
  // The greeting types in order: the time, then the weather.
  for (const auto& greeting : client.greeting()) types.push_back(greeting.at("type").get<std::string>());
  EXPECT_EQ(types, (std::vector<std::string>{"world_time", "world_weather"}));
  // The first weather step normalises the initial wind, which counts as a
  // change; the world time follows every 5 seconds.
  const auto weather = client.read_type("world_weather");
  ASSERT_TRUE(weather) << "the connection ended";
  // The broadcast wind direction starts with 0.97, the normalised initial wind that the first
  // weather step sends.
  EXPECT_NE(weather->find(R"("wind_direction":[0.97)"), std::string::npos) << *weather;
  const auto time = client.read_type("world_time");
  ASSERT_TRUE(time) << "the connection ended";
  // A periodic time message carries a null request id, since it answers no request.
  EXPECT_NE(time->find(R"("request_id":null)"), std::string::npos);
  stop(*server);
}

// A chat line of a connected player and what came back for it.
struct ChatExchange {
  std::vector<std::string> broadcast_types;  // without request id, before the replies
  std::vector<std::string> reply_types;      // with the line's request id, in order
  std::string reply_text;                    // the text of the last chat reply
};

std::string member_text(const std::string& text, std::string_view key) {
  // The search looks for the key followed by a quoted string value, as in "text":"...".
  const std::string quoted = "\"" + std::string(key) + "\":\"";
  const std::size_t at = text.find(quoted);
  // An absent key gives an empty string, which callers treat as no text.
  if (at == std::string::npos) return {};
  const std::size_t start = at + quoted.size();
  // The value runs to the next double quote; for example, {"text":"Hi"} gives Hi.
  return text.substr(start, text.find('"', start) - start);
}

ChatExchange say(TestClient& client, const std::string& request_id, const std::string& line) {
  EXPECT_TRUE(
      client.send_text(R"({"request_id":")" + request_id + R"(","type":"chat","payload":{"text":")" + line + R"("}})"));
  ChatExchange exchange;
  // Replies are recognised by carrying this request id; anything without it is a broadcast.
  const std::string id_member = R"("request_id":")" + request_id + "\"";
  // One deadline for the broadcasts and the replies.
  const net::testing::Deadline until = client.deadline("the answer to " + line);
  for (;;) {
    const auto frame = client.read(until);
    // If the connection ends, the test fails and the partial exchange is returned so the caller's
    // checks still run.
    if (!frame) {
      ADD_FAILURE() << "the connection ended";
      return exchange;
    }
    const std::string type = message_type(*frame);
    if (frame->find(id_member) == std::string::npos) {
      // Broadcasts are recorded only until the first reply, so broadcast_types holds just those
      // that came before the replies.
      if (exchange.reply_types.empty()) exchange.broadcast_types.push_back(type);
      continue;
    }
    exchange.reply_types.push_back(type);
    // The chat reply is taken as the last one for the line; other replies with the id, such as
    // player_speed, are recorded before it.
    if (type == "chat_message") {
      exchange.reply_text = member_text(*frame, "text");
      return exchange;
    }
  }
}

TEST_F(ServerProgram, ChatCommandsOfAPlayerGrantedAdminRightsOnTheConsole) {
  auto server = start_and_wait_for_console();
  TestClient client(port);
  ASSERT_TRUE(client.send_text(
      R"({"request_id":"h","type":"hello","payload":{"client_version":"bcbbe02","player_name":" Alice "}})"));
  // The inventory delta follows the hello's reply; reading it here keeps it out of the first
  // exchange.
  ASSERT_TRUE(client.read_type("world_delta"));  // the inventory after the hello's reply

  // Before any admin grant, an admin command is refused with a single chat reply.
  const auto refused = say(client, "c1", "/time 12");
  EXPECT_EQ(refused.reply_types, (std::vector<std::string>{"chat_message"}));
  EXPECT_EQ(refused.reply_text, "You are not allowed to use admin commands.");

  // The console takes names through hello's rule: its "Alice" is the
  // player "alice", who receives what it is given.
  server->send_line("admin Alice");
  ASSERT_TRUE(server->wait_for_line("player admin commands enabled player=\"alice\""));
  // Console names go through the same rule, so "ALICE" gives to the connected player.
  server->send_line("give ALICE dirt 2");
  const auto given = client.read_type("world_delta");
  ASSERT_TRUE(given) << "the connection ended";
  // The delta names the player "alice", whose inventory now holds 2 dirt.
  EXPECT_NE(given->find(R"("kind":"inventory_updated","character_id":"alice",)"), std::string::npos) << *given;
  EXPECT_NE(given->find(R"({"item_id":"dirt","quantity":2}])"), std::string::npos) << *given;

  struct Step {
    std::string line;
    // An empty broadcast means none is checked; the broadcast list may still hold other types.
    std::string broadcast;  // a type that must come before the replies, or ""
    std::vector<std::string> replies;
    std::string text;
  };
  // "/Time" is refused as unknown, so command names are matched with their case as written.
  const Step steps[] = {
      {"/time 12", "world_time", {"chat_message"}, "Time set to 12:00. Current day 0."},
      {"/time 7", "world_time", {"chat_message"}, "Time set to 07:00. Current day 0."},
      {"/timespeed 0", "world_time", {"chat_message"}, ""},
      {"/speed 2", "", {"player_speed", "chat_message"}, "Movement speed set to 2.00x."},
      {"/weather clouds 0.25", "world_weather", {"chat_message"}, "Cloudiness set to 0.25."},
      {"/weather show", "", {"chat_message"}, ""},
      {"/fastmine", "", {"chat_message"}, "Fast mining enabled."},
      {"/complete", "", {"chat_message"}, "Target a designed structure part before using /complete."},
      {"/Time 12", "", {"chat_message"}, "Unknown admin command: /Time"},
  };
  // Request ids start at c2 because c1 was used for the refused command.
  int n = 2;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    const auto exchange = say(client, fmt::format("c{}", n++), step.line);
    EXPECT_EQ(exchange.reply_types, step.replies);
    // An empty expected text skips the comparison, for replies whose text depends on the state of
    // the world.
    if (!step.text.empty()) {
      EXPECT_EQ(exchange.reply_text, step.text);
    }
    if (!step.broadcast.empty()) {
      // The named broadcast must be among those that came before the replies, not necessarily the
      // only one.
      EXPECT_NE(std::find(exchange.broadcast_types.begin(), exchange.broadcast_types.end(), step.broadcast),
                exchange.broadcast_types.end());
    }
  }

  server->send_line("unadmin alice");
  // The console takes the admin grant back, and removed=true shows that alice held it.
  ASSERT_TRUE(server->wait_for_line("player admin commands disabled player=\"alice\" removed=true"));
  // After the grant is removed, the same command is refused again.
  EXPECT_EQ(say(client, "c99", "/time 12").reply_text, "You are not allowed to use admin commands.");
  stop(*server);
}

world::World stored_world(const fs::path& database) {
  // The database is opened in-process only after the server has stopped, so the test reads what
  // the server saved.
  auto store = persistence::WorldStore::open(database.string());
  EXPECT_TRUE(store) << store.error().message;
  auto loaded = (*store)->load("local");
  // The world must have been stored, not only made up as a default by the load.
  EXPECT_TRUE(loaded && loaded->stored);
  return std::move(loaded->world);
}

TEST_F(ServerProgram, AStoppedWorldIsFoundAsItWasAfterARestart) {
  {
    auto server = start_and_wait_for_console();
    server->send_line("give alice shovel 3");
    ASSERT_TRUE(server->wait_for_line("admin command applied"));
    stop(*server);
  }
  const world::World first = stored_world(database());
  // The first run saved the character that the give created, with its 3 shovels.
  ASSERT_TRUE(first.characters.contains("alice"));
  EXPECT_EQ(first.characters.at("alice").inventory, (std::vector<protocol::ItemStack>{{"shovel", 3}}));
  // Terrain and trees are stored as well, so the comparison after a restart covers generated
  // content too.
  EXPECT_FALSE(first.chunks.empty());
  EXPECT_FALSE(first.trees.empty());
  {
    auto server = start_and_wait_for_console();
    stop(*server);
  }
  // Starting and stopping without commands must leave the stored world equal, field for field, to
  // the first save.
  EXPECT_TRUE(stored_world(database()) == first);
  {
    auto server = start_and_wait_for_console();
    server->send_line("give alice shovel 1");
    ASSERT_TRUE(server->wait_for_line("admin command applied"));
    stop(*server);
  }
  // The third run adds 1 to the stored 3, giving a single stack of 4, so the inventory was loaded
  // and not made anew.
  EXPECT_EQ(stored_world(database()).characters.at("alice").inventory,
            (std::vector<protocol::ItemStack>{{"shovel", 4}}));
}

TEST_F(ServerProgram, AnUnreadableCavesDocumentIsBackedUpBeforeItIsReplaced) {
  {
    // A first run creates the database and stores the world, so there is a row to damage.
    auto server = start_and_wait_for_console();
    stop(*server);
  }
  // Truncated JSON that no parser can read.
  const std::string damaged = "{\"version\": 3, \"cells\": [";
  {
    SQLite::Database db = persistence::testing::raw_connection(database());
    SQLite::Statement update(db, "UPDATE worlds SET caves_json = ? WHERE world_id = 'local'");
    update.bind(1, damaged);
    // Exactly one row is changed: the stored "local" world.
    ASSERT_EQ(update.exec(), 1);
  }
  auto server = start_and_wait_for_console();
  const auto warning = server->wait_for_line("stored world document unreadable");
  ASSERT_TRUE(warning);
  // The warning names the caves document and says it was replaced by its default.
  EXPECT_TRUE(without_time(*warning).starts_with(
      " WARN orvel_server: stored world document unreadable, replaced by its default document=\"caves_json\" error="))
      << *warning;
  // The backup is reported after the warning, and must exist before the replacement is written.
  const auto backed_up = server->wait_for_line("database backed up");
  ASSERT_TRUE(backed_up);
  stop(*server);

  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(database().parent_path())) {
    // Backups are found by name prefix in the database's own folder.
    if (entry.path().filename().string().starts_with("orvel.sqlite3.backup-")) backups.push_back(entry.path());
  }
  // A single damaged document produces exactly one backup.
  ASSERT_EQ(backups.size(), 1U);
  // The suffix has the shape of eight digits, a T, six digits and a Z.
  EXPECT_TRUE(has_shape(backups[0].filename().string(), "orvel.sqlite3.backup-99999999T999999Z"))
      << backups[0];
  // The logged path may be given absolutely or relative to the working directory, as data/ plus
  // the file name.
  EXPECT_TRUE(backed_up->ends_with("backup_path=" + backups[0].string()) ||
              backed_up->ends_with("backup_path=data/" + backups[0].filename().string()))
      << *backed_up;
  SQLite::Database backup(backups[0].string(), SQLite::OPEN_READONLY);
  // The backup keeps the damaged text unchanged, so nothing is lost before the replacement.
  EXPECT_EQ(backup.execAndGet("SELECT caves_json FROM worlds WHERE world_id = 'local'").getString(), damaged);
  SQLite::Database saved(database().string(), SQLite::OPEN_READONLY);
  // The live database no longer holds the damaged text, so the replacement was saved.
  EXPECT_NE(saved.execAndGet("SELECT caves_json FROM worlds WHERE world_id = 'local'").getString(), damaged);
}

}  // namespace
}  // namespace orvel::app
