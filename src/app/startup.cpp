// The start-up sequence and the wiring of the stop signal.
#include "app/startup.hpp"

#include <sys/resource.h>

#include <charconv>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "app/console.hpp"
#include "net/server.hpp"
#include "net/state/server_state.hpp"
#include "simulation/change_places.hpp"
#include "simulation/characters.hpp"
#include "simulation/items.hpp"
#include "simulation/recipes.hpp"
#include "simulation/shard_task.hpp"
#include "support/log.hpp"
#include "support/version.hpp"
#include "support/memory.hpp"
#include "world/caves.hpp"
#include "world/chunk_generation.hpp"
#include "world/trees.hpp"

namespace orvel::app {

namespace {

constexpr std::string_view log_target = "orvel_server";

// Keeps only the store's message, moved out of the consumed error, and adds no detail lines.
AppError store_error(persistence::StoreError error) { return AppError{std::move(error.message), {}}; }

// "20261212T181500Z": when the copy was made, in UTC.
std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The stamp is 16 characters, well inside the 32-byte buffer; strftime returns how many it
  // wrote, so the string is built from that length and not read up to a terminator.
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(text, length);
}

// The first name of the form <path>.backup-<stamp>[-n] that is free.
std::string free_backup_path(const std::string& database_path) {
  const std::string base = database_path + ".backup-" + utc_stamp();
  std::string candidate = base;
  std::error_code ignored;
  // The bare stamp is tried first, then "-2", "-3" and on: two backups in the same second give
  // "<path>.backup-<stamp>" and then "<path>.backup-<stamp>-2". Because the error_code overload is
  // used, a path whose existence can't be checked counts as free.
  for (int n = 2; std::filesystem::exists(candidate, ignored); ++n) candidate = base + "-" + std::to_string(n);
  return candidate;
}

// The most a soft limit may be raised to: the hard limit, or where that is
// unlimited the kernel's own ceiling, which setrlimit would refuse to pass.
rlim_t open_file_ceiling(rlim_t hard) {
  // A finite hard limit is itself the ceiling; only an unlimited one sends the search to the
  // kernel's nr_open.
  if (hard != RLIM_INFINITY) return hard;
  std::ifstream nr_open("/proc/sys/fs/nr_open");
  unsigned long long ceiling = 0;
  if (nr_open >> ceiling && ceiling > 0) return static_cast<rlim_t>(ceiling);
  // An unreadable or zero nr_open gives RLIM_INFINITY, which the caller takes as "leave the soft
  // limit alone".
  return RLIM_INFINITY;
}

}  // namespace

// Refuses only an empty path; any other path, even one that names no existing file, passes here
// and is left to open_store.
std::expected<void, AppError> check_config(const Config& config) {
  if (config.database_path.empty()) return std::unexpected(AppError{"ORVEL_DATABASE_PATH must not be empty", {}});
  return {};
}

namespace {

// The whole number in decimal digits, at most `max`; none for anything else
// (a sign, a blank, an exponent, an empty text).
template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value{};
  // from_chars refuses a leading blank or "+" and reports a value outside Number's range as an
  // error. Requiring `end` to reach the text's end refuses trailing text: "10x" or "1e3" would
  // otherwise read as 10 or 1.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads `text` into `into`, or the error naming the variable.
template <typename Number>
std::expected<void, AppError> read_number(std::string_view variable, std::string_view text, Number& into) {
  const auto value = whole_number<Number>(text);
  if (!value) {
    // The upper bound in the message is Number's own maximum, so each variable names the range of
    // the field it fills; `into` is left unchanged on failure.
    return std::unexpected(AppError{fmt::format("{} must be a whole number from 0 to {}", variable,
                                                std::numeric_limits<Number>::max()),
                                    {}});
  }
  into = *value;
  return {};
}

}  // namespace

std::expected<net::AddressLimits, AppError> read_address_limits(const Config& config) {
  net::AddressLimits limits;
  // The match is exact and case-sensitive: "ON" or " on" is refused.
  if (config.address_limits == "on" || config.address_limits == "off") {
    limits.per_address = config.address_limits == "on";
  } else {
    return std::unexpected(AppError{"ORVEL_ADDRESS_LIMITS must be on or off", {}});
  }
  // The elements of a braced list are evaluated left to right, so every variable is parsed, and
  // each valid one written into `limits`, before the loop runs. The loop then reports the first
  // failure in list order, and `limits` is discarded with it.
  for (auto read : {
           read_number("ORVEL_ADDRESS_MAX_CONNECTIONS", config.address_max_connections, limits.max_connections),
           read_number("ORVEL_ADDRESS_CONNECTS_PER_SECOND", config.address_connects_per_second,
                       limits.connects_per_second),
           read_number("ORVEL_ADDRESS_BROADCAST_LINES", config.address_broadcast_lines,
                       limits.broadcast_lines_per_second),
           read_number("ORVEL_ADDRESS_BROADCAST_BYTES", config.address_broadcast_bytes,
                       limits.broadcast_bytes_per_second),
           read_number("ORVEL_ADDRESS_INCOMING_BYTES", config.address_incoming_bytes, limits.incoming_bytes),
           read_number("ORVEL_SERVER_MAX_CONNECTIONS", config.server_max_connections, limits.max_server_connections),
       }) {
    if (!read) return std::unexpected(read.error());
  }
  return limits;
}

std::expected<net::BroadcastBudget, AppError> read_broadcast_total(const Config& config) {
  // Starting from the default keeps every field not read below, the bursts among them, at its
  // default value.
  net::BroadcastBudget total = net::default_broadcast_total;
  for (auto read : {
           read_number("ORVEL_BROADCAST_LINES", config.broadcast_lines, total.lines_per_second),
           read_number("ORVEL_BROADCAST_BYTES", config.broadcast_bytes, total.bytes_per_second),
       }) {
    if (!read) return std::unexpected(read.error());
  }
  return total;
}

void raise_open_file_limit() {
  rlimit limit{};
  // Without the current limits nothing is changed, and start-up goes on.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    const std::string error = std::generic_category().message(errno);
    log::warn(log_target, "open file limit unknown", {log::display("error", error)});
    return;
  }
  const rlim_t ceiling = open_file_ceiling(limit.rlim_max);
  // With a soft limit of 1024 and a hard limit of 524288, the soft limit becomes 524288. With an
  // unlimited hard limit and nr_open at 1048576, it becomes 1048576. When the ceiling is unknown,
  // or not above the soft limit, nothing is set and the current limit is logged as in force.
  if (ceiling != RLIM_INFINITY && ceiling > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = ceiling;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      // Taking the raised value makes the success line report the limit actually in force.
      limit = raised;
    } else {
      const std::string error = std::generic_category().message(errno);
      log::warn(log_target, "open file limit not raised",
                {log::unsigned_integer("max_open_files", limit.rlim_cur), log::display("error", error)});
      // Returning skips the success line, so only the warning, with the unchanged soft limit, is
      // logged.
      return;
    }
  }
  log::info(log_target, "open file limit set", {log::unsigned_integer("max_open_files", limit.rlim_cur)});
}

namespace {

// Loads one content file into its registry and logs how many it holds.
std::expected<void, AppError> load_content(std::expected<std::size_t, std::string> (*load)(const std::string&),
                                           const std::string& path, std::string_view message,
                                           std::string_view path_field, std::string_view count_field) {
  const auto count = load(path);
  // The loader's message becomes the whole error; no detail is added.
  if (!count) return std::unexpected(AppError{count.error(), {}});
  log::info(log_target, message, {log::display(path_field, path), log::unsigned_integer(count_field, *count)});
  return {};
}

}  // namespace

std::expected<void, AppError> load_items(const std::string& path) {
  return load_content(simulation::load_item_definitions, path, "item definitions loaded", "items_path", "item_count");
}

std::expected<void, AppError> load_recipes(const std::string& path) {
  return load_content(simulation::load_recipe_definitions, path, "recipe definitions loaded", "recipes_path",
                      "recipe_count");
}

std::expected<std::shared_ptr<persistence::WorldStore>, AppError> open_store(const std::string& path) {
  auto store = persistence::WorldStore::open(path);
  if (!store) return std::unexpected(store_error(std::move(store.error())));
  // Held shared from here on, so run can later move the same store into start_shard.
  std::shared_ptr<persistence::WorldStore> shared = std::move(*store);
  log::info(log_target, "sqlite persistence ready", {log::display("database_path", shared->database_path())});
  return shared;
}

std::expected<std::string, AppError> back_up_database(const std::string& database_path) {
  // The target is chosen before anything is opened, so a failure message can name both paths.
  const std::string target = free_backup_path(database_path);
  try {
    SQLite::Database source(database_path, SQLite::OPEN_READONLY);
    SQLite::Database copy(target, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The objects are destroyed in reverse order at the end of the try block: the backup is
    // finished before either database is closed.
    SQLite::Backup backup(copy, source);
    backup.executeStep();  // every page in one step
  } catch (const std::exception& e) {
    return std::unexpected(AppError{"could not back up the database " + database_path + " to " + target, {e.what()}});
  }
  return target;
}

std::expected<world::World, AppError> prepare_world(persistence::WorldStore& store) {
  auto loaded = store.load(world_id);
  if (!loaded) return std::unexpected(store_error(std::move(loaded.error())));
  // Saving writes each replaced document's fallback over its stored text:
  // keep a copy of the database first, so the stored text is not lost.
  if (!loaded->replaced_documents.empty()) {
    for (const auto& document : loaded->replaced_documents) {
      log::warn(log_target, "stored world document unreadable, replaced by its default",
                {log::text("document", document.column), log::text("error", document.parse_error)});
    }
    // The backup runs before save_all below. If it fails, prepare_world returns its error and the
    // replaced documents are never written.
    const auto backup = back_up_database(store.database_path());
    if (!backup) return std::unexpected(backup.error());
    log::warn(log_target, "database backed up before the replaced documents are saved",
              {log::display("backup_path", *backup)});
  }
  world::World world = std::move(loaded->world);
  world::generate_terrain_chunks(world);
  world::generate_trees(world);
  simulation::rekey_characters_lowercase(world);
  world::load_world_caves(world);
  // The world is saved whole even when nothing was replaced, so the generated terrain and trees,
  // the re-keyed characters and the caves are stored before the shard starts. A failed save ends
  // start-up.
  if (auto saved = store.save_all(world); !saved) return std::unexpected(store_error(std::move(saved.error())));
  return world;
}

std::expected<net::SocketAddress, AppError> parse_listen_address(const std::string& text) {
  auto address = net::parse_socket_address(text);
  // The parser's own reason, if any, is dropped; only this fixed message is reported.
  if (!address) return std::unexpected(AppError{"invalid socket address syntax", {}});
  return *address;
}

std::expected<void, AppError> run(net::Runtime& runtime) {
  map_large_blocks();
  log::install_from_environment();
  log::info(log_target, "orvel server starting", {log::text("version", server_version)});
  // Done before the configuration is read; whatever happens here, start-up goes on.
  raise_open_file_limit();

  // Reading the environment has no effect of its own, so every variable is
  // read here; each is used only at its step, once the whole is found sound.
  const Config config = Config::from_environment();
  // Each check returns its first error at once, so a later step never runs on an unchecked value.
  if (auto checked = check_config(config); !checked) return std::unexpected(checked.error());
  const auto address_limits = read_address_limits(config);
  if (!address_limits) return std::unexpected(address_limits.error());
  const auto broadcast_total = read_broadcast_total(config);
  if (!broadcast_total) return std::unexpected(broadcast_total.error());
  if (auto loaded = load_items(config.items_path); !loaded) return std::unexpected(loaded.error());
  if (auto loaded = load_recipes(config.recipes_path); !loaded) return std::unexpected(loaded.error());
  auto store = open_store(config.database_path);
  if (!store) return std::unexpected(store.error());
  auto world = prepare_world(**store);
  if (!world) return std::unexpected(world.error());

  // Interest areas are cut to the world's own chunk grid, and world changes
  // placed on its tiles; read them before the world and the store belong to
  // the shard.
  net::ServerSettings settings;
  settings.chunks_x = world->chunks_x;
  settings.chunks_y = world->chunks_y;
  settings.grid = simulation::tile_grid_of(*world);
  // From here `world` and `*store` are moved from; only the handle, and the state built from it,
  // reach the shard.
  simulation::SimulationHandle handle = simulation::start_shard(std::move(*world), std::move(*store));
  const net::ServerState state = net::ServerState::create(std::move(handle), std::move(settings));

  // The shard is already running when a bad address ends start-up here.
  const auto address = parse_listen_address(config.server_addr);
  if (!address) return std::unexpected(address.error());

  // The console holds the stop signal for as long as it may fire it.
  const auto shutdown = std::make_shared<net::ShutdownSignal>();
  // run_server is handed this and calls it with the bound address, which is ignored. The console's
  // parameters are taken by value, so it keeps its own copies of the state and of the shared
  // pointer. Being detached, its end or exception is never reported back to run.
  const auto start_console = [&](const net::SocketAddress&) {
    boost::asio::co_spawn(runtime.next_context(), run_admin_console(state, shutdown), boost::asio::detached);
  };
  try {
    net::ServerOptions options;
    options.address_limits = *address_limits;
    options.server_limits.broadcast_total = *broadcast_total;
    // Blocks this thread until the server stops; the console fires `*shutdown`, which this call
    // receives by reference.
    auto served = net::run_server(runtime, state, *address, start_console, *shutdown, std::move(options));
    if (!served) return std::unexpected(AppError{served.error().message(), {}});
  } catch (const std::exception& e) {
    // An exception from the server becomes this error, with the exception's text as its detail;
    // main then prints it and exits with status 1.
    return std::unexpected(AppError{"server task failed", {e.what()}});
  }
  return {};
}

}  // namespace orvel::app
