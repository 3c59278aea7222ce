// Text buffers that go back to the thread that made them.
#include "net/state/text_pool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace orvel::net {
namespace {

// A text dropped on another thread comes back to its maker, which fills it
// again (emptied, with room enough); one it has no room for is not handed out.
TEST(TextPool, ADroppedTextReturnsToItsMaker) {
  std::shared_ptr<std::string> text = pooled_text(4000);
  text->assign(3000, 'x');
  const char* room = text->data();
  std::thread([held = std::move(text)]() mutable { held.reset(); }).join();

  const std::shared_ptr<std::string> again = pooled_text(3500);
  EXPECT_EQ(again->data(), room);
  EXPECT_TRUE(again->empty());
  EXPECT_GE(again->capacity(), 3500U);
  const std::shared_ptr<std::string> larger = pooled_text(9000);
  EXPECT_NE(larger->data(), room);
  EXPECT_GE(larger->capacity(), 9000U);
}

// Every text has the room asked for, at the edges of the size classes and
// of the pooled sizes.
TEST(TextPool, EveryTextHasTheRoomAskedFor) {
  const std::size_t sizes[] = {0,    511,  512,    1023,   1024,   1025,    1536,    1537,
                               2048, 3072, 3073,   786432, 786433, 1048575, 1048576, 1048577};
  for (const std::size_t size : sizes) {
    const std::shared_ptr<std::string> text = pooled_text(size);
    EXPECT_TRUE(text->empty()) << size;
    EXPECT_GE(text->capacity(), size) << size;
  }
}

// Texts outlive the thread that made them, and are freed where they are
// dropped once it has ended (the sanitizers see every buffer freed once).
TEST(TextPool, ATextOutlivesItsMaker) {
  std::shared_ptr<std::string> kept;
  std::thread([&] {
    kept = pooled_text(2000);
    kept->assign("made on a thread that ends");
    std::shared_ptr<std::string> dropped = pooled_text(2000);  // back in the pool as the thread ends
  }).join();
  EXPECT_EQ(*kept, "made on a thread that ends");
  kept.reset();
}

}  // namespace
}  // namespace orvel::net
