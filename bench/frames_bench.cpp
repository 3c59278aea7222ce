// Decoding client frames and encoding server frames: time per message, MB/s,
// client frames against nlohmann's and simdjson's parse of the same bytes, the
// heap a 1 MiB chunk request needs while it is read, and the speed of the
// direct writer against building a free JSON value and dumping it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>


#include <nlohmann/json.hpp>

#include "protocol/client_messages.hpp"
#include "protocol/coords_codec.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/server_messages.hpp"
#include "yardstick_parsers.hpp"

// Heap accounting for the whole program: bytes live now and the highest
// mark since the last reset. Sizes are the allocator's usable sizes, so the
// figure is what the process really holds.
namespace {
// Sums the usable sizes of blocks handed out by the replaced operator new and not yet freed.
std::atomic<std::size_t> heap_live{0};
// Holds the highest live figure since a caller last stored a baseline into it;
// decode_load_chunks_1mib stores one before each read.
std::atomic<std::size_t> heap_peak{0};

// Adds the block's usable size to the live total, then raises the peak. When compare_exchange_weak
// fails, it reloads peak, so the loop ends once this thread stores its figure or peak is already
// higher. For example, with peak 100 and live now 150, the loop stores 150. If another thread
// already stored 200, the failed exchange loads 200 and the loop stops.
void note_allocation(void* p) {
  // fetch_add returns the old total, so adding the size again gives the total including this
  // block.
  const std::size_t live = heap_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = heap_peak.load(std::memory_order_relaxed);
  while (live > peak && !heap_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

// Serves every replaced form of new. A zero-size request asks for 1 byte, so a successful call
// returns a distinct non-null block and a null result means real failure.
void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  // The plain operator new must report failure by throwing; the nothrow forms below turn that into
  // nullptr.
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(p);
  return p;
}

// Subtracts the same usable size that note_allocation added. It reads the size before free, while
// the block is still owned.
void counted_delete(void* p) noexcept {
  // Deleting null does nothing, and the early return keeps malloc_usable_size from being called on
  // null.
  if (p == nullptr) return;
  heap_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

// Replacing global new and delete routes the allocations of std containers, nlohmann, simdjson and
// the protocol code through the counters.
void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
// A nothrow form must not throw, so the bad_alloc from counted_new is caught and nullptr returned.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
// The sized forms ignore the size given, because the accounting uses the allocator's usable size,
// which can exceed the requested size.
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace orvel::protocol {
namespace {

// ---------------------------------------------------------------- client frames

const char* const tile_target_text =
    R"({"kind":"tile","world_id":"local","chunk":{"x":2,"z":-3},"local":{"x":17,"z":4}})";

// Builds a JSON array of count {"x":..,"z":..} objects that walks a 64-wide grid: x = i % 64 - 32
// and z = i / 64 - 32. For example, i = 65 gives x = -31 and z = -31. A count of 0 gives "[]".
// With 10,000 chunks, z runs up to 9999 / 64 - 32 = 124.
std::string chunk_list_text(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += "{\"x\":" + std::to_string(static_cast<int>(i % 64) - 32) + ",\"z\":" +
            std::to_string(static_cast<int>(i / 64) - 32) + "}";
  }
  return text + "]";
}

// Pastes type and payload into the envelope as they are, with a fixed request id and no escaping,
// so payload must already be complete JSON text.
std::string client_frame(std::string_view type, std::string_view payload) {
  return std::string(R"({"request_id":"req-000123","type":")") + std::string(type) + R"(","payload":)" +
         std::string(payload) + "}";
}

// Holds one sample frame per client message type, twelve in all, at indices 0 to 11. The vector is
// built once on first call and returned by reference. DenseRange(0, 11) on decode_client_message
// selects these by position, and yardstick_frames copies entries 7, 10 and 3 by position, so
// reordering this list changes both.
const std::vector<std::pair<std::string, std::string>>& client_frames() {
  static const std::vector<std::pair<std::string, std::string>> frames = {
      {"server_status", client_frame("server_status", "{}")},
      {"hello", client_frame("hello", R"({"client_version":"0.3.1","player_name":"Wanderer of the North"})")},
      {"load_world", client_frame("load_world", R"({"character_id":"char-000001","center_chunk":{"x":3,"z":-4},"radius":4})")},
      {"load_chunks", client_frame("load_chunks", R"({"world_id":"local","chunks":)" + chunk_list_text(25) + "}")},
      {"update_interest",
       client_frame("update_interest", R"({"world_id":"local","center_chunk":{"x":3,"z":-4},"radius":4})")},
      {"entity_state_update",
       client_frame("entity_state_update",
                    R"({"world_id":"local","entity_id":"door-17","state":{"open":true,"angle":1.5707964,"by":"char-000001","hinges":[1,2]}})")},
      {"available_actions", client_frame("available_actions", std::string(R"({"target":)") + tile_target_text + "}")},
      {"request_action", client_frame("request_action", std::string(R"({"action_id":"dig_down","target":)") +
                                                            tile_target_text + R"(,"params":{"depth":2,"side":1}})")},
      {"cancel_action", client_frame("cancel_action", R"({"action_instance_id":"act-000042"})")},
      {"move_intent",
       client_frame("move_intent",
                    R"({"sequence":1834,"input":{"forward":1.0,"strafe":-0.5,"jump":false,"climbing":false},"view_yaw":2.3561945})")},
      {"movement_snapshot",
       client_frame("movement_snapshot",
                    R"({"sequence":1834,"position":{"x":104.25,"y":12.5,"z":-63.75},"chunk":{"x":3,"z":-2},"rotation_y":2.3561945,)"
                    R"("velocity":{"x":3.5,"y":0.0,"z":-1.25},"animation":"walk","active_item_id":"stone_axe",)"
                    R"("stats":{"hp":{"current":87.5,"maximum":100.0},"stamina":{"current":42.0,"maximum":100.0}}})")},
      {"chat", client_frame("chat", R"({"text":"Anyone near the river? I have spare logs.","channel":"local"})")},
  };
  return frames;
}


// Three kinds of frame against two yardsticks, on the very same bytes in the
// same run: nlohmann's parse into a free value and simdjson's DOM parse (a
// validating reader at the machine's limit). Each kind comes twice: the
// typical frame above, and a frame of another shape (a border target with
// free parameters holding a float and a nested array; a running character
// with long floats; the chunk list a client asks for after a teleport).
const std::vector<std::pair<std::string, std::string>>& yardstick_frames() {
  // Holds six entries in the order that DenseRange(0, 5) selects. Entries 0 to 2 are copies of the
  // typical request_action, movement_snapshot and load_chunks frames, and entries 3 to 5 are their
  // alternates. The running movement_snapshot frame has no request_id member.
  static const std::vector<std::pair<std::string, std::string>> frames = {
      client_frames()[7],
      client_frames()[10],
      {"load_chunks (25)", client_frames()[3].second},
      {"request_action (border)",
       R"({"request_id":"req-000183","type":"request_action","payload":{"action_id":"build_wall",)"
       R"("target":{"kind":"border","world_id":"local","chunk":{"x":-3,"z":12},"local":{"x":17,"z":4},"axis":"x"},)"
       R"("params":{"material":"wood_plank","height":2,"rotation":1.5707964,"variant":"window","snap":true,)"
       R"("offset":[0.25,0.0,-0.5]}}})"},
      {"movement_snapshot (running)",
       R"({"type":"movement_snapshot","payload":{"sequence":18231,"position":{"x":-412.37524,"y":14.062012,)"
       R"("z":1033.9172},"chunk":{"x":-13,"z":32},"rotation_y":2.3561945,"velocity":{"x":-3.2471027,)"
       R"("y":-0.98000014,"z":3.2471027},"animation":"run","active_item_id":"stone_axe","stats":{"hp":)"
       R"({"current":87.5,"maximum":100.0},"stamina":{"current":42.318176,"maximum":100.0}}}})"},
      {"load_chunks (10,000)", client_frame("load_chunks", R"({"world_id":"local","chunks":)" +
                                                               chunk_list_text(10'000) + "}")},
  };
  return frames;
}

using orvel::bench::count_frames;

// Times a reader of client frames on one frame; a refused frame stops the
// benchmark with its fault text.
template <class Read>
void time_reading(benchmark::State& state, const std::string& frame, Read read) {
  // Each pass parses the whole frame, so the time per iteration is the time per message.
  for (auto _ : state) {
    // Read must return something that tests as false on refusal and offers error().to_string(), as
    // the result of parse_client_envelope does.
    auto parsed = read(frame);
    if (!parsed) {
      // Google Benchmark needs the loop left by hand after SkipWithError; the break does that.
      state.SkipWithError(parsed.error().to_string().c_str());
      break;
    }
    // Keeps the parse result alive so the reader's work cannot be dropped as unused.
    benchmark::DoNotOptimize(parsed);
  }
  // Called after the timed loop, so its work is not counted in the time per frame.
  count_frames(state, frame);
}

// Turns the benchmark argument into a yardstick frame and labels the run with its name. The index
// is not checked, so every benchmark registered with this helper must stay within 0 to 5.
const std::string& yardstick_frame(benchmark::State& state) {
  // The binding refers into the static vector, so the returned reference stays valid for the whole
  // run.
  const auto& [name, frame] = yardstick_frames()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  return frame;
}

void decode_frame(benchmark::State& state) {
  // The std::string frame converts to the lambda's string_view without a copy of the text.
  time_reading(state, yardstick_frame(state), [](std::string_view text) { return parse_client_envelope(text); });
}

// The two-pass reader alone, which parse_client_envelope falls back to on a
// faulty frame (and which read every frame before the one-pass reader).
void decode_frame_in_two_passes(benchmark::State& state) {
  time_reading(state, yardstick_frame(state),
               [](std::string_view text) { return parse_client_envelope_in_two_passes(text); });
}

// Gets the same bytes, selected by the same argument, as decode_frame, so rows with equal
// arguments compare one frame.
void parse_nlohmann(benchmark::State& state) { orvel::bench::time_nlohmann_parse(state, yardstick_frame(state)); }

void parse_simdjson(benchmark::State& state) { orvel::bench::time_simdjson_parse(state, yardstick_frame(state)); }

// Runs once per client message type, labelled with that type's name.
void decode_client_message(benchmark::State& state) {
  const auto& [name, frame] = client_frames()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  time_reading(state, frame, [](std::string_view text) { return parse_client_envelope(text); });
}
// DenseRange(0, 11) registers the arguments 0 through 11 inclusive, one for each entry of
// client_frames.
BENCHMARK(decode_client_message)->DenseRange(0, 11);

// All four yardstick benchmarks take arguments 0 to 5, so a given argument names the same frame in
// each table.
BENCHMARK(decode_frame)->DenseRange(0, 5);
BENCHMARK(decode_frame_in_two_passes)->DenseRange(0, 5);
BENCHMARK(parse_nlohmann)->DenseRange(0, 5);
BENCHMARK(parse_simdjson)->DenseRange(0, 5);

// A load_chunks frame of 1 MiB, read while the heap is watched: chunks as
// objects, or as the shortest arrays a client can send ("[1,2]"), where the
// list's eight bytes a chunk outweigh the text.
std::string load_chunks_frame_of_1mib(bool compact) {
  // The target is 1,048,576 bytes.
  constexpr std::size_t target = 1u << 20;
  std::string frame = R"({"request_id":"req-000123","type":"load_chunks","payload":{"world_id":"local","chunks":[)";
  // Appending stops while the frame is still more than 40 bytes short of the target. That leaves
  // room for one last element, the closing "]}" and the final "}" without passing the target.
  for (int i = 0; frame.size() + 40 < target; ++i) {
    // A comma precedes every element except the first, which is recognised by the '[' still at the
    // end of the frame.
    if (frame.back() != '[') frame += ',';
    // Compact arrays keep x and z in 0 to 9, so each element is a short "[x,z]". Objects use the
    // 64-wide grid from -32 to 31 on both axes, and z wraps every 4096 chunks.
    const int x = compact ? i % 10 : i % 64 - 32;
    const int z = compact ? i / 10 % 10 : i / 64 % 64 - 32;
    frame += compact ? "[" + std::to_string(x) + "," + std::to_string(z) + "]"
                     : R"({"x":)" + std::to_string(x) + R"(,"z":)" + std::to_string(z) + "}";
  }
  frame += "]}";
  // Pads with JSON whitespace to target - 1 bytes, so the final "}" makes the frame exactly 1 MiB.
  // For example, 1,048,540 bytes after "]}" get 35 spaces, then the "}".
  frame.append(target - 1 - frame.size(), ' ');
  return frame + "}";
}

void decode_load_chunks_1mib(benchmark::State& state) {
  // Argument 0 builds chunks as objects and argument 1 builds them as arrays.
  const std::string frame = load_chunks_frame_of_1mib(state.range(0) != 0);
  state.SetLabel(state.range(0) != 0 ? "arrays" : "objects");
  std::size_t worst_extra = 0;
  std::size_t chunks = 0;
  for (auto _ : state) {
    // The baseline is taken after the frame is built and just before the read, so only the read's
    // own allocations rise above it.
    const std::size_t base = heap_live.load();
    // Resetting the peak to the baseline makes peak minus base the most the read held at one time
    // during this iteration.
    heap_peak.store(base);
    auto parsed = parse_client_envelope(frame);
    // The peak is recorded before the refusal check, so a refused frame still leaves its figure.
    worst_extra = std::max(worst_extra, heap_peak.load() - base);
    if (!parsed) {
      state.SkipWithError(parsed.error().to_string().c_str());
      break;
    }
    // std::get throws bad_variant_access unless the frame was read as a LoadChunksRequest. The
    // chunk count feeds the "chunks" counter.
    chunks = std::get<LoadChunksRequest>(parsed->message.value).chunks.size();
    benchmark::DoNotOptimize(parsed);
  }
  // Bytes processed are iterations times 1,048,576, since the frame is exactly 1 MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["peak_extra_bytes"] = static_cast<double>(worst_extra);
  // This counter is the extra heap in units of frame size; for example, 4 MiB held for a 1 MiB
  // frame reads 4.0.
  state.counters["extra_per_frame_byte"] = static_cast<double>(worst_extra) / static_cast<double>(frame.size());
}
// Registers two runs, objects (0) and arrays (1), reported in milliseconds.
BENCHMARK(decode_load_chunks_1mib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- server frames

TargetRef bench_target() { return TargetRef{TargetRef::Tile{"local", {2, -3}, {17, 4}}}; }

// Builds a tree as a free JSON value, used both by the world snapshot and by the TreeUpdated
// delta. Even i gives a pine and odd i a birch, and the tile is (3i, -i). Float fields pass
// through f32_value, as the free-value comparison does too.
nlohmann::json tree_value(int i) {
  nlohmann::json tree = nlohmann::json::object();
  tree["tree_id"] = "tree-" + std::to_string(i);
  tree["species"] = i % 2 == 0 ? "pine" : "birch";
  tree["tile"] = encode_value(GridCoord{i * 3, -i});
  tree["jitter"] = nlohmann::json::array({f32_value(0.25f), f32_value(-0.125f)});
  tree["yaw"] = f32_value(0.1f * static_cast<float>(i));
  tree["scale"] = f32_value(1.1f);
  tree["tilt_angle"] = f32_value(0.02f);
  tree["tilt_direction"] = f32_value(2.1f);
  tree["state"] = "standing";
  tree["fall_yaw"] = f32_value(0.0f);
  return tree;
}

// Builds one delta of each of the six kinds that value_of(WorldDelta) handles. The
// action-completed and world-delta messages both reuse this list.
std::vector<WorldDelta> bench_deltas() {
  return {
      {WorldDelta::TerrainCornerHeightChanged{{1, -2}, {0, 32}, -3}},
      {WorldDelta::TileMaterialChanged{{1, 0}, {31, 4}, "packed_dirt"}},
      {WorldDelta::InventoryUpdated{"char-000001", {{"log", 3}, {"stone", 12}, {"stone_axe", 1}}}},
      {WorldDelta::SkillsUpdated{"char-000001", {{"forestry", "Forestry", 151.5f, 3}, {"mining", "Mining", 12.25f, 1}}}},
      {WorldDelta::TreeUpdated{tree_value(7)}},
      {WorldDelta::ItemPileRemoved{"pile-000004"}},
  };
}

// Alternates by parity. Even i gives an enabled action that needs stone_axe and has an empty
// reason. Odd i gives a disabled action with no tool and a reason text. Inputs stay empty, so they
// encode as [].
AvailableActionDto bench_action(int i) {
  return AvailableActionDto{"chop_tree_" + std::to_string(i),
                            "Chop tree",
                            "Chop",
                            4.5f,
                            12.5f,
                            5.0f,
                            i % 2 == 0 ? std::optional<std::string>("stone_axe") : std::nullopt,
                            {},
                            {{"log", 2}, {"bark", 1}},
                            i % 2 == 0,
                            i % 2 == 0 ? "" : "You need a stone axe."};
}

// Fills 20 item definitions, 10 recipes and 60 trees. Chunks, structures, item piles and players
// keep their defaults. Every third item, where i % 3 == 0, is equippable and has a scene path.
WorldSnapshot bench_world() {
  WorldSnapshot world;
  world.world_id = "local";
  world.terrain = TerrainInfo{1, 12345, 256, 256, 32, 8, 8, 2.0f, 0.25f, 6.0f};
  for (int i = 0; i < 20; ++i) {
    world.item_definitions.push_back({"item_" + std::to_string(i), "Item " + std::to_string(i),
                                      "Something useful found in the wild.", 20, 0.5f * static_cast<float>(i),
                                      i % 3 == 0, i % 3 == 0 ? std::optional<std::string>("res://items/tool.tscn")
                                                             : std::nullopt});
  }
  for (int i = 0; i < 10; ++i) {
    world.recipe_definitions.push_back({"recipe_" + std::to_string(i), "Recipe", "Makes a thing.", std::nullopt,
                                        {{"log", 2}, {"stone", 1}}, {{"item_" + std::to_string(i), 1}}, 3.5f});
  }
  nlohmann::json caves = nlohmann::json::object();
  caves["version"] = 3;
  caves["mines"] = nlohmann::json::array();
  // The caves object is handed over through JsonText::of_value. The free-value path reads it back
  // with caves.value().
  world.caves = JsonText::of_value(caves);
  for (int i = 0; i < 60; ++i) world.trees.push_back(tree_value(i));
  return world;
}

// Fills 33 × 33 = 1089 corner heights, one per corner of a 32 × 32 tile grid, using (i * 7) % 40 -
// 8, which stays within -8 to 31. For example, i = 6 gives 42 % 40 - 8 = -6. It also fills 1024
// tile materials, with every fifth tile set to packed_dirt.
TerrainChunkDto bench_chunk(int x, int z) {
  TerrainChunkDto chunk;
  chunk.coord = {x, z};
  chunk.size = 32;
  for (int i = 0; i < 33 * 33; ++i) chunk.corner_heights.push_back((i * 7) % 40 - 8);
  for (int i = 0; i < 32 * 32; ++i) chunk.tile_materials.push_back(i % 5 == 0 ? "packed_dirt" : "grass");
  chunk.structures = nlohmann::json::array();
  return chunk;
}

// Builds sixteen messages, one for each payload type that payload_value handles, in the order that
// DenseRange(0, 15) selects.
std::vector<ServerMessage> server_messages() {
  PlayerSnapshotsPayload players{"char-000001", {}, {}};
  for (int i = 0; i < 8; ++i) {
    // With i a single digit, the ids run from char-000000 to char-000007.
    const std::string id = "char-00000" + std::to_string(i);
    players.players.push_back({id, {104.25f, 12.5f, -63.75f}, 2.3561945f, {3.5f, 0.0f, -1.25f}, "walk",
                               i % 2 == 0 ? std::optional<std::string>("stone_axe") : std::nullopt});
    players.player_ids.push_back(id);
  }
  AvailableActionsPayload actions{bench_target(), {}};
  for (int i = 0; i < 6; ++i) actions.actions.push_back(bench_action(i));
  TerrainChunksSnapshot chunks{"local", {}};
  // Places nine chunks on a 3 × 3 grid, with x = i % 3 and z = i / 3, both in 0 to 2.
  for (int i = 0; i < 9; ++i) chunks.chunks.push_back(bench_chunk(i % 3, i / 3));
  return {
      {ServerStatusPayload{true, "0.3.1"}},
      {ResponsePayload::failure("empty_chat_message", "Chat message is empty")},
      {bench_world()},
      {chunks},
      {actions},
      {ActionStartedPayload{"act-000042", "char-000001", "chop_tree", bench_target(), 4.5f}},
      {ActionProgressPayload{"act-000042", 0.375f}},
      {ActionCompletedPayload{"act-000042", ActionResultDto{bench_deltas()}}},
      {ActionCancelledPayload{"act-000042"}},
      {ActionFailedPayload{"act-000042", ErrorDto{"not_enough_stamina", "You are too tired to do that."}}},
      {WorldDeltaPayload{bench_deltas()}},
      {players},
      {ChatMessagePayload{"char-000001", "Anyone near the river? I have spare logs.", "local"}},
      {PlayerSpeedPayload{"char-000001", 0.85f}},
      {WorldTimePayload{12, 0.4375f, 1200.0f}},
      {WorldWeatherPayload{0.65f, {0.70710677f, -0.70710677f}, 4.5f, 0.25f}},
  };
}

// The message list is built once, on first call. Each call wraps the selected message in a new
// envelope with fixed id, tick and sequence values. The index is not checked, so it must stay
// within 0 to 15.
ServerEnvelope bench_envelope(int index) {
  static const std::vector<ServerMessage> messages = server_messages();
  return ServerEnvelope{"req-000123", 981234, 4411, messages[static_cast<std::size_t>(index)]};
}

// The same frames built as free JSON values, for the comparison.
using Json = nlohmann::json;

// Absent text becomes JSON null, matching how optional fields appear in the free-value frames.
Json value_of(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json value_of(ChunkCoord c) { return Json{{"x", c.x}, {"z", c.z}}; }
Json value_of(GridCoord c) { return Json{{"x", c.x}, {"z", c.z}}; }
Json value_of(Vec3Dto v) { return Json{{"x", f32_value(v.x)}, {"y", f32_value(v.y)}, {"z", f32_value(v.z)}}; }
Json value_of(const ItemStack& s) { return Json{{"item_id", s.item_id}, {"quantity", s.quantity}}; }
Json value_of(const ErrorDto& e) { return Json{{"code", e.code}, {"message", e.message}}; }
Json value_of(const SkillSummary& s) {
  return Json{{"skill_id", s.skill_id}, {"display_name", s.display_name}, {"xp", f32_value(s.xp)}, {"level", s.level}};
}
// These are declared ahead so that code written before their definitions can call them.
Json value_of(const AvailableActionDto& a);
Json value_of(const PlayerSnapshot& p);
Json value_of(const ItemDefinitionDto& d);
Json value_of(const RecipeDefinitionDto& d);
Json value_of(const TerrainChunkDto& c);
Json value_of(const WorldDelta& d);

// Builds an array by calling value_of on each element. The non-template overloads below are exact
// matches and take precedence for Json, string and int32 vectors, which convert whole.
template <class T>
Json list_of(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(value_of(item));
  return list;
}
Json list_of(const std::vector<Json>& items) { return Json(items); }
Json list_of(const std::vector<std::string>& items) { return Json(items); }
Json list_of(const std::vector<std::int32_t>& items) { return Json(items); }

Json value_of(const TargetRef& target) {
  // Only the Tile kind is handled; std::get throws bad_variant_access for any other kind.
  // bench_target always builds a Tile.
  const auto& t = std::get<TargetRef::Tile>(target.value);
  return Json{{"kind", "tile"}, {"world_id", t.world_id}, {"chunk", value_of(t.chunk)}, {"local", value_of(t.local)}};
}
Json value_of(const AvailableActionDto& a) {
  return Json{{"id", a.id},
              {"display_name", a.display_name},
              {"toolbar_label", a.toolbar_label},
              {"duration_seconds", f32_value(a.duration_seconds)},
              {"stamina_cost", f32_value(a.stamina_cost)},
              {"minimum_stamina_to_start", f32_value(a.minimum_stamina_to_start)},
              {"required_tool", value_of(a.required_tool)},
              {"inputs", list_of(a.inputs)},
              {"outputs", list_of(a.outputs)},
              {"enabled", a.enabled},
              {"unavailable_reason", a.unavailable_reason}};
}
Json value_of(const PlayerSnapshot& p) {
  return Json{{"character_id", p.character_id}, {"position", value_of(p.position)},
              {"rotation_y", f32_value(p.rotation_y)}, {"velocity", value_of(p.velocity)},
              {"animation", p.animation},         {"active_item_id", value_of(p.active_item_id)}};
}
Json value_of(const ItemDefinitionDto& d) {
  return Json{{"item_id", d.item_id},       {"display_name", d.display_name},
              {"description", d.description}, {"max_stack", d.max_stack},
              {"weight_kg", f32_value(d.weight_kg)}, {"equippable", d.equippable},
              {"equip_scene_path", value_of(d.equip_scene_path)}};
}
Json value_of(const RecipeDefinitionDto& d) {
  return Json{{"recipe_id", d.recipe_id},         {"display_name", d.display_name},
              {"description", d.description},     {"required_tool", value_of(d.required_tool)},
              {"inputs", list_of(d.inputs)},      {"outputs", list_of(d.outputs)},
              {"duration_seconds", f32_value(d.duration_seconds)}};
}
Json value_of(const TerrainChunkDto& c) {
  return Json{{"coord", value_of(c.coord)},
              {"size", c.size},
              {"corner_heights", list_of(c.corner_heights)},
              {"tile_materials", list_of(c.tile_materials)},
              {"structures", c.structures}};
}
// Visits the delta and emits its kind first, then that alternative's fields. An alternative not
// listed in the branches would produce only the "kind" member.
Json value_of(const WorldDelta& delta) {
  return std::visit(
      [&](const auto& d) -> Json {
        using D = std::decay_t<decltype(d)>;
        Json v = Json::object();
        v["kind"] = std::string(delta.kind());
        if constexpr (std::is_same_v<D, WorldDelta::TerrainCornerHeightChanged>) {
          v["chunk"] = value_of(d.chunk);
          v["corner"] = value_of(d.corner);
          v["height"] = d.height;
        } else if constexpr (std::is_same_v<D, WorldDelta::TileMaterialChanged>) {
          v["chunk"] = value_of(d.chunk);
          v["tile"] = value_of(d.tile);
          v["material"] = d.material;
        } else if constexpr (std::is_same_v<D, WorldDelta::InventoryUpdated>) {
          v["character_id"] = d.character_id;
          v["items"] = list_of(d.items);
        } else if constexpr (std::is_same_v<D, WorldDelta::SkillsUpdated>) {
          v["character_id"] = d.character_id;
          v["skills"] = list_of(d.skills);
        } else if constexpr (std::is_same_v<D, WorldDelta::TreeUpdated>) {
          v["tree"] = d.tree;
        } else if constexpr (std::is_same_v<D, WorldDelta::ItemPileRemoved>) {
          v["item_pile_id"] = d.item_pile_id;
        }
        return v;
      },
      delta.value);
}

// Maps each payload alternative to its free JSON form with the same member names. The
// static_assert in the last branch stops compilation if the variant gains a type not listed before
// it.
Json payload_value(const ServerMessage& message) {
  return std::visit(
      [](const auto& p) -> Json {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ServerStatusPayload>) {
          return Json{{"online", p.online}, {"version", p.version}};
        } else if constexpr (std::is_same_v<P, ResponsePayload>) {
          // A missing error becomes null rather than an absent key.
          return Json{{"ok", p.ok}, {"error", p.error ? value_of(*p.error) : Json(nullptr)}};
        } else if constexpr (std::is_same_v<P, WorldSnapshot>) {
          const auto& t = p.terrain;
          return Json{{"world_id", p.world_id},
                      {"terrain",
                       Json{{"version", t.version},
                            {"seed", t.seed},
                            {"tiles_x", t.tiles_x},
                            {"tiles_y", t.tiles_y},
                            {"chunk_tiles_per_side", t.chunk_tiles_per_side},
                            {"chunks_x", t.chunks_x},
                            {"chunks_y", t.chunks_y},
                            {"tile_size", f32_value(t.tile_size)},
                            {"height_step", f32_value(t.height_step)},
                            {"water_level", f32_value(t.water_level)}}},
                      {"item_definitions", list_of(p.item_definitions)},
                      {"recipe_definitions", list_of(p.recipe_definitions)},
                      {"chunks", list_of(p.chunks)},
                      {"structures", p.structures},
                      {"caves", p.caves.value()},
                      {"trees", list_of(p.trees)},
                      {"item_piles", list_of(p.item_piles)},
                      {"players", list_of(p.players)}};
        } else if constexpr (std::is_same_v<P, TerrainChunksSnapshot>) {
          return Json{{"world_id", p.world_id}, {"chunks", list_of(p.chunks)}};
        } else if constexpr (std::is_same_v<P, AvailableActionsPayload>) {
          return Json{{"target", value_of(p.target)}, {"actions", list_of(p.actions)}};
        } else if constexpr (std::is_same_v<P, ActionStartedPayload>) {
          return Json{{"action_instance_id", p.action_instance_id}, {"character_id", p.character_id},
                      {"action_id", p.action_id},                   {"target", value_of(p.target)},
                      {"duration_seconds", f32_value(p.duration_seconds)}};
        } else if constexpr (std::is_same_v<P, ActionProgressPayload>) {
          return Json{{"action_instance_id", p.action_instance_id}, {"progress", f32_value(p.progress)}};
        } else if constexpr (std::is_same_v<P, ActionCompletedPayload>) {
          return Json{{"action_instance_id", p.action_instance_id},
                      {"result", Json{{"world_deltas", list_of(p.result.world_deltas)}}}};
        } else if constexpr (std::is_same_v<P, ActionCancelledPayload>) {
          return Json{{"action_instance_id", p.action_instance_id}};
        } else if constexpr (std::is_same_v<P, ActionFailedPayload>) {
          return Json{{"action_instance_id", p.action_instance_id}, {"error", value_of(p.error)}};
        } else if constexpr (std::is_same_v<P, WorldDeltaPayload>) {
          return Json{{"deltas", list_of(p.deltas)}};
        } else if constexpr (std::is_same_v<P, PlayerSnapshotsPayload>) {
          return Json{{"self_character_id", p.self_character_id},
                      {"players", list_of(p.players)},
                      {"player_ids", list_of(p.player_ids)}};
        } else if constexpr (std::is_same_v<P, ChatMessagePayload>) {
          return Json{{"character_id", p.character_id}, {"text", p.text}, {"channel", p.channel}};
        } else if constexpr (std::is_same_v<P, PlayerSpeedPayload>) {
          return Json{{"character_id", p.character_id}, {"multiplier", f32_value(p.multiplier)}};
        } else if constexpr (std::is_same_v<P, WorldTimePayload>) {
          return Json{{"day", p.day},
                      {"time_of_day", f32_value(p.time_of_day)},
                      {"day_length_seconds", f32_value(p.day_length_seconds)}};
        } else {
          static_assert(std::is_same_v<P, WorldWeatherPayload>);
          return Json{{"cloudiness", f32_value(p.cloudiness)},
                      {"wind_direction", Json::array({f32_value(p.wind_direction[0]), f32_value(p.wind_direction[1])})},
                      {"wind_speed", f32_value(p.wind_speed)},
                      {"rain_intensity", f32_value(p.rain_intensity)}};
        }
      },
      message.value);
}

// Times the direct writer on one server message per argument, labelled with its type name.
void encode_server_message(benchmark::State& state) {
  const ServerEnvelope envelope = bench_envelope(static_cast<int>(state.range(0)));
  state.SetLabel(std::string(envelope.message.type_name()));
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Clearing before each serialize makes out.size() the size of one frame, so the byte total
    // adds one frame per iteration.
    out.clear();
    envelope.serialize(out);
    bytes += out.size();
    // Keeps the written text alive so the serialization cannot be dropped as unused.
    benchmark::DoNotOptimize(out.data());
  }
  // Items count frames; bytes count the total text written across all iterations.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(encode_server_message)->DenseRange(0, 15);

// The comparison: a free JSON value of the same frame, built and dumped.
void encode_server_message_via_value(benchmark::State& state) {
  // The free-value path uses the same envelope as the direct writer, so the two tables compare the
  // same frame.
  const ServerEnvelope envelope = bench_envelope(static_cast<int>(state.range(0)));
  state.SetLabel(std::string(envelope.message.type_name()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    Json frame = Json::object();
    // request_id goes through the optional-text overload of value_of, so an absent id would become
    // null.
    frame["request_id"] = value_of(envelope.request_id);
    frame["server_tick"] = envelope.server_tick;
    frame["sequence"] = envelope.sequence;
    frame["type"] = std::string(envelope.message.type_name());
    frame["payload"] = payload_value(envelope.message);
    // Dumps in compact form, and the byte count can be set beside the direct writer's output size.
    const std::string text = frame.dump();
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Uses the same sixteen arguments as encode_server_message, so rows pair up by index.
BENCHMARK(encode_server_message_via_value)->DenseRange(0, 15);

}  // namespace
}  // namespace orvel::protocol

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();
