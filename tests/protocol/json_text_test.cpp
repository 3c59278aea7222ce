// JSON values held as text: their own writing and comparing, and how the
// record codec splices, reads and widens them.
#include "protocol/json_text.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "protocol/codec.hpp"
#include "protocol/json_reader.hpp"

namespace orvel::protocol {
namespace {

struct Holder {
  std::string name;
  JsonText document;
  friend bool operator==(const Holder&, const Holder&) = default;
};
constexpr auto describe(std::type_identity<Holder>) {
  return record<Holder>("Holder", field("name", &Holder::name), field("document", &Holder::document));
}

nlohmann::json parsed(std::string_view text) { return *parse_value(text); }

TEST(JsonText, HoldsItsTextAndComparesValues) {
  EXPECT_EQ(JsonText().text(), "null");
  EXPECT_EQ(JsonText::written("").text(), "null");
  EXPECT_EQ(JsonText::written(std::shared_ptr<const std::string>()).text(), "null");
  EXPECT_EQ(JsonText::written(std::make_shared<const std::string>()).text(), "null");
  const auto writers = std::make_shared<const std::string>("[1]");
  EXPECT_EQ(JsonText::written(writers).shared(), writers);
  EXPECT_EQ(JsonText::of_value(nlohmann::json()).text(), "null");
  // A free value comes out as the writer writes it: keys sorted, a float
  // held in it as its double.
  EXPECT_EQ(JsonText::of_value(parsed(R"({"b":2.5,"a":[1,{"d":null,"c":-0.0}]})")).text(),
            R"({"a":[1,{"c":-0.0,"d":null}],"b":2.5})");
  EXPECT_EQ(JsonText::written(R"({ "b" : 1 })").text(), R"({ "b" : 1 })");

  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})", true},
      {R"({"a":1,"b":2})", R"({ "b" : 2, "a" : 1 })", true},
      {"[1.0]", "[1.00]", true},
      {"[1]", "[2]", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      // A text the reader refuses equals only itself.
      {"{", "{", true},
      {"{", "[", false},
      {"{", "null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonText::written(c.a) == JsonText::written(c.b), c.equal) << c.a << " / " << c.b;
  }
  const JsonText shared = JsonText::written("[1]");
  const JsonText copy = shared;
  EXPECT_TRUE(copy.same_text(shared));
  EXPECT_FALSE(JsonText::written("[1]").same_text(shared));
  EXPECT_EQ(JsonText::written("{").value(), nlohmann::json());
}

TEST(JsonText, TheCodecSplicesItAndReadsItAsAFreeValue) {
  const Holder holder{"caves", JsonText::written(R"({"z":1,"a":2})")};
  // Spliced as it is, even where the writer would have sorted the keys.
  EXPECT_EQ(encode_text(holder), R"({"name":"caves","document":{"z":1,"a":2}})");
  EXPECT_EQ(encode_value(holder), parsed(R"({"document":{"a":2,"z":1},"name":"caves"})"));

  struct Case {
    const char* text;
    const char* document;
  };
  const Case cases[] = {
      {R"({"name":"a","document":{ "z" : [1, 2.50], "a" : null }})", R"({"a":null,"z":[1,2.5]})"},
      {R"({"name":"a","document":null})", "null"},
      {R"(["a","text"])", R"("text")"},
  };
  for (const auto& c : cases) {
    const auto read = decode_text<Holder>(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->document.text(), c.document) << c.text;
    const auto from_value = decode_value<Holder>(parsed(c.text));
    ASSERT_TRUE(from_value) << c.text;
    EXPECT_EQ(from_value->document.text(), c.document) << c.text;
  }
  EXPECT_FALSE(decode_text<Holder>(R"({"name":"a"})"));
  EXPECT_FALSE(find_non_finite(holder));
}

}  // namespace
}  // namespace orvel::protocol
