// The two client frame readers behind parse_client_envelope (codec/frame.hpp):
// the one-pass reader takes the frames clients send, in every accepted form,
// and gives up on every faulty one, which the two-pass reader then places; a
// long chunk list read in one pass reserves at most 1.5 bytes a frame byte.
// The differential fuzz target's checks run on its seeds in
// protocol_frame_readers_replay_test.
#include "protocol/client_messages.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::protocol {
namespace {

const std::string tile_target =
    R"({"kind":"tile","world_id":"local","chunk":{"x":2,"z":-3},"local":{"x":17,"z":4}})";

// Frames in every form a client may send them, each read in one pass to the
// envelope the two-pass reader reads.
const std::vector<std::string>& accepted_frames() {
  static const std::vector<std::string> frames = {
      // The typical frame of every request.
      R"({"request_id":"req-000123","type":"server_status","payload":{}})",
      R"({"request_id":"req-000123","type":"hello","payload":{"client_version":"0.3.1","player_name":"Wanderer"}})",
      R"({"type":"load_world","payload":{"character_id":"char-000001","center_chunk":{"x":3,"z":-4},"radius":4}})",
      R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[{"x":1,"z":2},{"x":-3,"z":4}]}})",
      R"({"type":"update_interest","payload":{"world_id":"local","center_chunk":{"x":3,"z":-4},"radius":4}})",
      R"({"type":"entity_state_update","payload":{"world_id":"local","entity_id":"door-17","state":{"open":true,"angle":1.5707964,"hinges":[1,2]}}})",
      R"({"type":"available_actions","payload":{"target":)" + tile_target + "}}",
      R"({"type":"request_action","payload":{"action_id":"dig_down","target":)" + tile_target +
          R"(,"params":{"depth":2,"side":1}}})",
      R"({"type":"cancel_action","payload":{"action_instance_id":"act-000042"}})",
      R"({"type":"move_intent","payload":{"sequence":1834,"input":{"forward":1.0,"strafe":-0.5,"jump":false,"climbing":false},"view_yaw":2.3561945}})",
      R"({"type":"movement_snapshot","payload":{"sequence":1834,"position":{"x":104.25,"y":12.5,"z":-63.75},"chunk":{"x":3,"z":-2},"rotation_y":2.3561945,"velocity":{"x":3.5,"y":0.0,"z":-1.25},"animation":"walk","active_item_id":"stone_axe","stats":{"hp":{"current":87.5,"maximum":100.0},"stamina":{"current":42.0,"maximum":100.0}}}})",
      R"({"type":"chat","payload":{"text":"Anyone near the river?","channel":"local"}})",
      // Members in any order, the payload before the tag, other members beside them.
      R"({"payload":{"client_version":"1"},"request_id":"r-1","type":"hello"})",
      R"({"junk":[1,{"a":null}],"payload":{"radius":4,"center_chunk":{"z":-4,"x":3},"character_id":"c"},"type":"load_world"})",
      // Keys written with escapes, unknown keys, whitespace everywhere.
      R"({"t\u0079pe":"chat","p\u0061yload":{"te\u0078t":"x","extra":[true]},"request\u005fid":"r"})",
      " \r\n{ \"type\" :\t\"cancel_action\" ,\n \"payload\" : { \"action_instance_id\" : \"a\" } } \n",
      // The tag as a one-key map, records as arrays, a unit variant as {}.
      R"({"type":{"server_status":null},"payload":[]})",
      R"({"type":{"request_action":{}},"payload":["dig",["border","local",[0,1],[5,6],"z"],{"depth":-0}]})",
      R"({"type":"load_chunks","payload":["local",[[1,2],{"x":-3,"z":4}]]})",
      // Targets: the tag later than the first member, the tag as a position, a side as a one-key map.
      R"({"type":"available_actions","payload":{"target":{"world_id":"local","kind":"tile","chunk":[1,2],"local":[3,4]}}})",
      R"({"type":"available_actions","payload":{"target":{"kind":2,"world_id":"local","chunk":[1,2],"local":[3,4],"axis":"x"}}})",
      R"({"type":"available_actions","payload":{"target":{"kind":"cave_wall","world_id":"local","chunk":[0,0],"local":[1,1],"side":{"north":{}}}}})",
      R"({"type":"chat","payload":{"text":"hi \ud83d\ude00","target":["entity","local","t1"],"channel":"global"}})",
      // Numbers: negative zero, long fractions, exponents, integers written as floats.
      R"({"type":"move_intent","payload":{"sequence":0,"input":{"forward":-0,"strafe":-0.0,"jump":false,"climbing":true},"view_yaw":0.30000000000000004}})",
      R"({"type":"move_intent","payload":{"sequence":4294967295,"input":{"forward":123456789012345.5,"strafe":1234567890123456.5,"jump":false,"climbing":false},"view_yaw":1e5}})",
      R"({"type":"move_intent","payload":[1,[1,-0.5,true,false],1e39]})",
  };
  return frames;
}

TEST(FrameReaders, OnePassTakesEveryAcceptedForm) {
  for (const std::string& frame : accepted_frames()) {
    SCOPED_TRACE(frame);
    const auto two = parse_client_envelope_in_two_passes(frame);
    ASSERT_TRUE(two) << two.error().to_string();
    const auto one = parse_client_envelope_in_one_pass(frame);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, *two);
    EXPECT_EQ(client_envelope_text(*one), client_envelope_text(*two));
  }
}

// Faulty frames: the one-pass reader gives up, and the answer is the
// two-pass reader's fault, text and place.
TEST(FrameReaders, OnePassGivesEveryFaultToTheTwoPassReader) {
  const std::string faulty[] = {
      "",
      "[]",
      R"({"type":"hello"})",
      R"({"payload":{}})",
      R"({"type":"hello","payload":{"client_version":"1"}} x)",
      R"({"type":"hello","type":"hello","payload":{"client_version":"1"}})",
      R"({"type":"hello","payload":{"client_version":"1"},"payload":{"client_version":"1"}})",
      R"({"request_id":"a","request_id":"a","type":"server_status","payload":{}})",
      R"({"payload":{"client_version":1},"type":"hello"})",
      R"({"payload":{"client_version":"1"},"type":"hello","x":tru})",
      R"({"type":"available_actions","payload":{"target":{"kind":"tile","world_id":"local","chunk":[1,2],"local":[3,4],"kind":"tile"}}})",
      R"({"type":"available_actions","payload":{"target":{"kind":"tile","world_id":"local","chunk":[1,2],"local":[3,4],"k\u0069nd":"x"}}})",
      R"({"type":"available_actions","payload":{"target":{"world_id":"local","chunk":[1,2],"local":[3,4]}}})",
      R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[[1,2,3]]}})",
      R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[{"x":1,"z":2},]}})",
      R"({"type":"move_intent","payload":{"sequence":-1,"input":[0,0,false,false],"view_yaw":0}})",
      R"({"type":"move_intent","payload":{"sequence":1,"input":[0,0,false,false],"view_yaw":01}})",
      R"({"type":{"server_status":1},"payload":{}})",
      R"({"type":"request_action","payload":{"action_id":"a","target":)" + tile_target + R"(,"params":)" +
          std::string(126, '[') + std::string(126, ']') + "}}",
  };
  for (const std::string& frame : faulty) {
    SCOPED_TRACE(frame);
    const auto two = parse_client_envelope_in_two_passes(frame);
    ASSERT_FALSE(two);
    EXPECT_FALSE(parse_client_envelope_in_one_pass(frame).has_value());
    const auto whole = parse_client_envelope(frame);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().to_string(), two.error().to_string());
  }
}

// A frame of 1 MiB of the shortest chunks a client can write ("[1,2]"): the
// one-pass reader reserves the list from the room left in the frame, at
// most 1.5 bytes a frame byte, and never grows it.
TEST(FrameReaders, OnePassChunkListReservesAtMostOneAndAHalfBytesAFrameByte) {
  std::string frame = R"({"type":"load_chunks","payload":{"world_id":"local","chunks":[)";
  for (int i = 0; frame.size() + 16 < (1u << 20); ++i) {
    if (frame.back() != '[') frame += ',';
    frame += '[';
    frame += std::to_string(i % 10);
    frame += ',';
    frame += std::to_string(i / 10 % 10);
    frame += ']';
  }
  frame += "]}}";
  const auto one = parse_client_envelope_in_one_pass(frame);
  ASSERT_TRUE(one.has_value());
  const auto& chunks = std::get<LoadChunksRequest>(one->message.value).chunks;
  EXPECT_GT(chunks.size(), 170'000u);
  EXPECT_LE(chunks.capacity() * sizeof(ChunkCoord), frame.size() * 3 / 2);
}

}  // namespace
}  // namespace orvel::protocol
