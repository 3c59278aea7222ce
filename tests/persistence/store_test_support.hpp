// Shared helpers of the world store tests: temporary directories, raw SQLite
// access to the file, sample and random worlds, and running a check in a
// child process (optionally without root's privileges).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "persistence/world_store.hpp"
#include "world/world.hpp"

namespace orvel::persistence::testing {

// A fresh directory under the system's temporary directory that every user
// may enter, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string file_bytes(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A read-write connection of the test's own, with foreign keys on.
SQLite::Database raw_connection(const std::string& path);

// Every row of every store table as text, `updated_at` included unless
// `with_times` is false: equal dumps mean nothing was written.
std::string dump_rows(const std::string& path, bool with_times = true);

// Opens the store and fails the test when that fails.
std::unique_ptr<WorldStore> open_store(const std::string& path);

// A small world with two chunks, trees, an item pile and characters.
world::World sample_world(const std::string& world_id = "local");

// A world with random dimensions, chunks, records and documents, all of
// which survive storage.
world::World random_world(std::uint32_t seed);

// Runs `check` in a forked child and returns the text it gave; as the user
// "nobody" when `unprivileged` and the tests run as root, since root writes
// to read-only files. A child that dies gives "child failed".
std::string run_in_child(const std::function<std::string()>& check, bool unprivileged);

}  // namespace orvel::persistence::testing
