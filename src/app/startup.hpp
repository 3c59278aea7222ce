// Start-up and shutdown of the server: each step of the start returns its
// result or the error that ends the process, in this order: the open file
// limit, the configuration, content, the database, the world, the shard, the
// server state, the listen address, the network server and, once it
// listens, the console.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "app/config.hpp"
#include "net/runtime.hpp"
#include "net/socket_address.hpp"
#include "persistence/world_store.hpp"
#include "world/world.hpp"

namespace orvel::app {

// The one world the server keeps.
inline constexpr std::string_view world_id = "local";

// Refuses a configuration the server must not run with: an empty database
// path, which SQLite takes for a temporary database that is lost at exit.
std::expected<void, AppError> check_config(const Config& config);
// The limits of each client (an address) the configuration gives, and the
// server's total of open connections they share, or the first variable
// that is not valid: ORVEL_ADDRESS_LIMITS must be "on" or "off", each
// number a whole number in decimal digits within its range.
std::expected<net::AddressLimits, AppError> read_address_limits(const Config& config);
// The server's broadcast total the configuration gives (its bursts the
// default's), or the first variable that is not a whole number in decimal
// digits within its range.
std::expected<net::BroadcastBudget, AppError> read_broadcast_total(const Config& config);
// Raises the soft limit on open files to the hard limit, since each
// connection holds one; logs "open file limit set" with the limit in force.
// A limit that can't be raised is logged and start-up goes on.
void raise_open_file_limit();
// Logs "item definitions loaded" / "recipe definitions loaded".
std::expected<void, AppError> load_items(const std::string& path);
std::expected<void, AppError> load_recipes(const std::string& path);
// Opens (creating when missing) the database; logs "sqlite persistence ready".
std::expected<std::shared_ptr<persistence::WorldStore>, AppError> open_store(const std::string& path);
// Loads the world "local" (or builds the default one), completes it
// (terrain, trees, lower-case character ids, current caves document) and
// saves it back whole. A stored document that could not be read is named in
// a warning and the database is backed up before it is saved over.
std::expected<world::World, AppError> prepare_world(persistence::WorldStore& store);
// "invalid socket address syntax" for anything but a literal address.
std::expected<net::SocketAddress, AppError> parse_listen_address(const std::string& text);

// A copy of the database file beside it, "<path>.backup-<UTC time>", made
// through SQLite's online backup; the path of the copy.
std::expected<std::string, AppError> back_up_database(const std::string& database_path);

// The whole start and the wait for the network server, on the calling
// thread; the runtime's workers run every task. Returns when the server has
// stopped after the console's stop command, or with the error that ended
// start-up or the server.
std::expected<void, AppError> run(net::Runtime& runtime);

}  // namespace orvel::app
