// Helpers shared by the world store tests.
#include "store_test_support.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "persistence/default_world.hpp"
#include "world/caves.hpp"

namespace orvel::persistence::testing {

// Uses TMPDIR when it is set and not empty, and otherwise /tmp. mkdtemp fills in the XXXXXX of the
// pattern in place, so after the call the pattern holds the real path.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvel-store-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp makes the directory readable only by its owner. The chmod that follows opens it to
  // every user, so that a child that run_in_child has switched to another user can still create
  // files here.
  path_ = pattern;
  ::chmod(path_.c_str(), 0777);
}

// Errors go into the error_code and are not thrown, so a directory that has partly gone or can't
// be read does not make the destructor throw.
TempDir::~TempDir() {
  std::error_code error;
  // Children may have left directories without write permission.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error))
    if (entry.is_directory()) ::chmod(entry.path().c_str(), 0777);
  // Deleting entries needs write permission on each directory that holds them. That is why the
  // chmod pass over every directory comes first.
  std::filesystem::remove_all(path_, error);
}

// Reads the whole file as raw bytes. A file that can't be opened gives empty text, because nothing
// is copied out of the unopened stream.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Opening with trunc replaces any earlier contents. Binary mode writes the bytes exactly, newlines
// included.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The third argument is the busy timeout in milliseconds, so this connection waits up to 5 seconds
// for a lock. Foreign keys are a setting of each connection, so they are turned on here for the
// connection being returned.
SQLite::Database raw_connection(const std::string& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
  db.exec("PRAGMA foreign_keys = ON");
  return db;
}

// Walks the tables in a fixed order and their rows by rowid, and puts " | " after every value. Two
// dumps are therefore equal only when every row and every value matches. When with_times is false,
// updated_at is left out, so a write that only changes timestamps still compares equal.
std::string dump_rows(const std::string& path, bool with_times) {
  SQLite::Database db(path, SQLite::OPEN_READONLY, 5000);
  std::string out;
  for (const char* table : {"worlds", "terrain_chunks", "trees", "item_piles", "characters"}) {
    SQLite::Statement rows(db, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    out += table;
    out += ":\n";
    while (rows.executeStep()) {
      for (int i = 0; i < rows.getColumnCount(); ++i) {
        if (!with_times && std::string(rows.getColumnName(i)) == "updated_at") continue;
        out += rows.getColumn(i).getString();
        out += " | ";
      }
      out += "\n";
    }
  }
  return out;
}

// ADD_FAILURE marks the test as failed but lets it go on. The nullptr it returns lets the caller
// stop with ASSERT_NE.
std::unique_ptr<WorldStore> open_store(const std::string& path) {
  auto store = WorldStore::open(path);
  if (!store) {
    ADD_FAILURE() << "open failed: " << store.error().message;
    return nullptr;
  }
  return std::move(*store);
}

// Starts from the default world and shrinks it to a 2 by 1 grid of chunks, each 2 tiles on a side.
// A chunk of size 2 needs (2+1)*(2+1) = 9 corner heights and 2*2 = 4 tile materials, which is why
// each chunk gets 9 and 4. The last height is negative so that a signed value is stored too.
world::World sample_world(const std::string& world_id) {
  world::World world = default_world(world_id);
  world.chunk_tiles_per_side = 2;
  world.chunks_x = 2;
  world.chunks_y = 1;
  for (std::int32_t x = 0; x < 2; ++x) {
    world::TerrainChunk chunk;
    chunk.x = x;
    chunk.z = 0;
    chunk.size = 2;
    chunk.corner_heights = {1, 2, 3, 4, 5, 6, 7, 8, -9};
    chunk.tile_materials = {"grass", "dirt", "sand", "rock"};
    world.chunks[{x, 0}] = chunk;
  }
  // Both trees get the same record except for the id, so that tests can tell them apart only by
  // their keys.
  for (const char* id : {"tree-000001", "tree-000002"}) {
    protocol::TreeInstance tree;
    tree.tree_id = id;
    tree.species = "oak";
    tree.tile = {3, 1};
    tree.jitter = {0.25f, -0.5f};
    tree.yaw = 1.5f;
    tree.scale = 1.1f;
    world.trees[id] = tree;
  }
  protocol::ItemPile pile;
  pile.item_pile_id = "pile-1";
  pile.items = {{"log", 3}, {"stone", 1}};
  pile.position = {1.0f, 2.0f, 3.0f};
  world.item_piles[pile.item_pile_id] = pile;
  protocol::CharacterState character;
  character.character_id = "player-1";
  character.position = {0.5f, 10.0f, -4.0f};
  character.skills["mining"].xp = 12.5f;
  character.inventory = {{"shovel", 1}};
  world.characters[character.character_id] = character;
  world.structures["scaffolds"].push_back(nlohmann::json::object({{"tile", nlohmann::json::array({3, 1})}}));
  return world;
}

namespace {

// Every value comes from the one mt19937 engine seeded in the constructor. The same seed and the
// same order of calls therefore give the same values.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}

  // Both bounds are included, so between(0, 1) gives 0 or 1.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(engine_);
  }
  bool chance() { return between(0, 1) == 1; }

  // Any finite float, from tiny to huge, half of them small.
  float finite_float() {
    // Half of the draws are multiples of 1/64 between -1562.5 and 1562.5 (±100000/64), which
    // floats hold exactly.
    if (chance()) return static_cast<float>(between(-100000, 100000)) / 64.0f;
    for (;;) {
      // The other half reinterpret a random 32-bit pattern as a float. A pattern that decodes to
      // NaN or an infinity is drawn again. This covers subnormals and values near the largest
      // finite float.
      const auto bits = static_cast<std::uint32_t>(between(0, 0xFFFFFFFFLL));
      float value = 0.0f;
      std::memcpy(&value, &bits, sizeof value);
      if (std::isfinite(value)) return value;
    }
  }

  std::string text() {
    // Every piece is a whole UTF-8 sequence, so joining pieces never cuts one apart. The mix adds
    // quote, backslash, newline and a control byte, which JSON text must escape.
    static const std::vector<std::string> pieces = {"a", "oak", "_", "é", "\xe2\x82\xac", "\xf0\x9f\x8c\xb2",
                                                    "\"", "\\", "\n", "\x01", " ", "0"};
    std::string out;
    const auto length = between(0, 6);
    // Draws 0 to 6 pieces by index 0 to 11, one for each of the twelve entries. A length of 0
    // gives empty text.
    for (std::int64_t i = 0; i < length; ++i) out += pieces[static_cast<std::size_t>(between(0, 11))];
    return out;
  }

  std::vector<protocol::ItemStack> stacks() {
    // Makes 0 to 3 stacks, each with random text and a quantity anywhere in the unsigned 32-bit
    // range.
    std::vector<protocol::ItemStack> out(static_cast<std::size_t>(between(0, 3)));
    for (auto& stack : out) stack = {text(), static_cast<std::uint32_t>(between(0, 0xFFFFFFFFLL))};
    return out;
  }

  // Depth limits the nesting. At depth 0 only cases 0 to 5 are drawn, and they never recurse, so
  // document(3) nests arrays and objects at most three levels deep.
  nlohmann::json document(int depth) {
    switch (between(0, depth > 0 ? 7 : 5)) {
      case 0:
        return nullptr;
      case 1:
        return chance();
      case 2:
        return between(INT64_MIN, INT64_MAX);
      case 3:
        // Dividing by 3 as a double gives numbers that a float need not hold exactly.
        return static_cast<double>(finite_float()) / 3.0;
      case 4:
        return text();
      case 5:
        // A second integer case, limited to 0 to 1000, makes small numbers common next to the full
        // 64-bit range of case 2.
        return between(0, 1000);
      case 6: {
        auto array = nlohmann::json::array();
        for (std::int64_t i = between(0, 3); i > 0; --i) array.push_back(document(depth - 1));
        return array;
      }
      default: {
        auto object = nlohmann::json::object();
        // Keys come from text(), so a key can be empty. A repeated key overwrites the earlier
        // value, which leaves the object with fewer members than were drawn.
        for (std::int64_t i = between(0, 3); i > 0; --i) object[text()] = document(depth - 1);
        return object;
      }
    }
  }

 private:
  std::mt19937 engine_;
};

}  // namespace

// Every field is drawn in a fixed order from one Random. The seed alone therefore fixes the whole
// world.
world::World random_world(std::uint32_t seed) {
  Random random(seed);
  world::World world;
  // Half the worlds use the id "local". The rest use random text, which may be empty.
  world.world_id = random.chance() ? "local" : random.text();
  world.map_seed = static_cast<std::int32_t>(random.between(INT32_MIN, INT32_MAX));
  // The chunk side starts at 1 because the store refuses 0. The counts stay at most 100, so the
  // grid is at most 64 * 100 = 6400 tiles on a side.
  world.chunk_tiles_per_side = static_cast<std::uint32_t>(random.between(1, 64));
  world.chunks_x = static_cast<std::uint32_t>(random.between(0, 100));
  world.chunks_y = static_cast<std::uint32_t>(random.between(0, 100));
  // The absolute value plus a small step keeps tile_size and height_step finite and above 0, which
  // the store requires. Adding 0.5 to even the largest finite float rounds to a finite value.
  world.tile_size = std::abs(random.finite_float()) + 0.5f;
  world.height_step = std::abs(random.finite_float()) + 0.01f;
  for (std::int64_t i = random.between(0, 5); i > 0; --i) {
    world::TerrainChunk chunk;
    chunk.x = static_cast<std::int32_t>(random.between(INT32_MIN, INT32_MAX));
    // Chunk sizes of 0 to 3 give (size + 1)² corners and size² materials. Size 3 gives 16 and 9,
    // and size 0 gives 1 corner and no materials. Chunks that draw the same (x, z) overwrite one
    // another in the map.
    chunk.z = static_cast<std::int32_t>(random.between(-3, 3));
    chunk.size = static_cast<std::uint32_t>(random.between(0, 3));
    const auto corners = static_cast<std::size_t>((chunk.size + 1) * (chunk.size + 1));
    for (std::size_t c = 0; c < corners; ++c)
      chunk.corner_heights.push_back(static_cast<std::int32_t>(random.between(INT32_MIN, INT32_MAX)));
    for (std::size_t t = 0; t < std::size_t{chunk.size} * chunk.size; ++t) chunk.tile_materials.push_back(random.text());
    world.chunks[{chunk.x, chunk.z}] = chunk;
  }
  for (std::int64_t i = random.between(0, 8); i > 0; --i) {
    protocol::TreeInstance tree;
    // The loop counter comes right after "tree-", so two trees never share an id, even when text()
    // repeats. The number of trees equals the number drawn.
    tree.tree_id = "tree-" + std::to_string(i) + random.text();
    tree.species = random.text();
    tree.tile = {static_cast<std::int32_t>(random.between(INT32_MIN, INT32_MAX)),
                 static_cast<std::int32_t>(random.between(INT32_MIN, INT32_MAX))};
    tree.jitter = {random.finite_float(), random.finite_float()};
    tree.yaw = random.finite_float();
    tree.scale = random.finite_float();
    tree.tilt_angle = random.finite_float();
    tree.tilt_direction = random.finite_float();
    // Half the trees are "fallen" and the rest get any text as their state.
    tree.state = random.chance() ? "fallen" : random.text();
    tree.fall_yaw = random.finite_float();
    world.trees[tree.tree_id] = tree;
  }
  for (std::int64_t i = random.between(0, 4); i > 0; --i) {
    protocol::ItemPile pile;
    pile.item_pile_id = "pile-" + std::to_string(i) + random.text();
    pile.items = random.stacks();
    pile.position = {random.finite_float(), random.finite_float(), random.finite_float()};
    pile.rotation_y = random.finite_float();
    world.item_piles[pile.item_pile_id] = pile;
  }
  for (std::int64_t i = random.between(0, 4); i > 0; --i) {
    protocol::CharacterState character;
    character.character_id = "player-" + std::to_string(i) + random.text();
    character.position = {random.finite_float(), random.finite_float(), random.finite_float()};
    character.stats.hp = {random.finite_float(), random.finite_float()};
    character.stats.stamina = {random.finite_float(), random.finite_float()};
    // A repeated skill name keeps the xp drawn last.
    for (std::int64_t s = random.between(0, 3); s > 0; --s) character.skills[random.text()].xp = random.finite_float();
    character.inventory = random.stacks();
    world.characters[character.character_id] = character;
  }
  // Structures may be any JSON value up to three levels deep, not only an object.
  world.structures = random.document(3);
  // Caves dug at random, as the server writes them; the store reads back only
  // cave documents that read whole.
  world::CaveSystem caves;
  // Mines open on tiles from -5 to 5, on one of four sides chosen by index 0 to 3, with an
  // optional creator and a floor height that is a multiple of 1/64.
  for (std::int64_t i = random.between(0, 3); i > 0; --i) {
    const world::GridCoord tile{static_cast<std::int32_t>(random.between(-5, 5)),
                                static_cast<std::int32_t>(random.between(-5, 5))};
    caves.open_mine(tile, world::cardinal_side_from_index(static_cast<std::uint64_t>(random.between(0, 3))),
                    random.chance() ? std::optional<std::string>(random.text()) : std::nullopt,
                    static_cast<float>(random.between(-100000, 100000)) / 64.0f);
  }
  // The guard stops the loop once there are no walls, so between is never asked for a range of 0
  // to -1. The index is drawn anew each round from the current number of walls.
  for (std::int64_t i = random.between(0, 6); i > 0 && !caves.walls.empty(); --i) {
    const auto wall = static_cast<std::size_t>(random.between(0, static_cast<std::int64_t>(caves.walls.size()) - 1));
    caves.mine_wall(wall, random.chance() ? 0.0f : -20.0f, static_cast<std::uint64_t>(random.between(1, 5)),
                    world.tile_size);
  }
  // The drawn records become the world's caves, so that saving writes them just as the server
  // would.
  world.caves = world::WorldCaves(std::move(caves));
  return world;
}

// The check runs in a forked process, so that per-process state such as a held store lock, or
// dropped privileges, does not carry over to the test process. Its text comes back through the
// pipe.
std::string run_in_child(const std::function<std::string()>& check, bool unprivileged) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    // Privileges are dropped only when the effective user is root. The supplementary groups go
    // first, and the gid is set before the uid, because a process that is no longer root can't
    // change its groups afterwards. If any call fails, "setuid failed" is reported instead of
    // running the check.
    if (unprivileged && ::geteuid() == 0) {
      constexpr uid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) result = "setuid failed";
      // Changing users makes the process undumpable, which hides /proc/self
      // from the sanitizers.
      ::prctl(PR_SET_DUMPABLE, 1);
    }
    // An empty result means nothing failed so far, so the check runs. The child leaves by _exit,
    // which skips atexit handlers and static destructors copied from the parent.
    if (result.empty()) result = check();
    const char* data = result.data();
    std::size_t left = result.size();
    // write may take only part of the text, so the loop goes on from where the last call stopped.
    // It gives up on an error or a zero-length write.
    while (left > 0) {
      const ssize_t written = ::write(fds[1], data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent closes its write end first. Without that, read would never see end-of-file after
  // the child exits, and this loop would block forever.
  std::string result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, such as an abort from an uncaught exception in check, or one that
  // exits with a nonzero status, gives "child failed" in place of any text it sent.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return result;
}

}  // namespace orvel::persistence::testing
