// JSON values held as text: their own writing and comparing, and how the
// record codec splices, reads and widens them.
#include "protocol/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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

// A received object large enough to carry its index of members: every key
// "m<5 digits>" in order, with long members here and there.
std::string large_object() {
  std::string text = "{";
  for (int i = 0; i < 6000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "m%05d", i * 2);
    if (i > 0) text += ',';
    text += '"' + std::string(key) + "\":";
    text += i % 500 == 7 ? '"' + std::string(5000, 'x') + '"' : std::to_string(i);
  }
  return text + "}";
}

TEST(JsonText, MembersAreFoundInSmallAndIndexedTexts) {
  const JsonText small = JsonText::received(R"({"_a":true,"b":"x\"y","c":3,"d":-1,"e":1.0,"f":{"g":1}})");
  EXPECT_EQ(small.member("f"), R"({"g":1})");
  EXPECT_EQ(small.member("g"), std::nullopt);  // only the top level
  EXPECT_EQ(small.string_member("b"), "x\"y");
  EXPECT_EQ(small.string_member("c"), std::nullopt);
  EXPECT_EQ(small.bool_member("_a"), true);
  EXPECT_EQ(small.bool_member("b"), std::nullopt);
  EXPECT_EQ(small.unsigned_member("c"), 3u);
  EXPECT_EQ(small.unsigned_member("d"), std::nullopt);
  EXPECT_EQ(small.unsigned_member("e"), std::nullopt);
  EXPECT_EQ(small.unsigned_member("b"), std::nullopt);
  // Not an object, or not readable: no members.
  EXPECT_EQ(JsonText::received(R"(["b"])").member("b"), std::nullopt);
  EXPECT_EQ(JsonText().member("b"), std::nullopt);
  EXPECT_EQ(JsonText::written(R"({"b":)").member("b"), std::nullopt);
  // A text from elsewhere is read whole: the last of repeated keys stands.
  EXPECT_EQ(JsonText::written(R"({"b":1,"a":2,"b":3})").member("b"), "3");

  // As a client sent it (spaces, repeats): looked into as it stands, written
  // only when asked.
  const JsonText sent = JsonText::sent(R"({ "c" : 3 , "_a":true, "f" : { "g" : 1 } , "c" : 4 })");
  EXPECT_EQ(sent.member("c"), "4");
  EXPECT_EQ(sent.unsigned_member("c"), 4u);
  EXPECT_EQ(sent.bool_member("_a"), true);
  EXPECT_EQ(sent.member("f"), R"({ "g" : 1 })");
  EXPECT_TRUE(sent.is_object());
  EXPECT_EQ(sent.text(), R"({"_a":true,"c":4,"f":{"g":1}})");
  EXPECT_EQ(sent, JsonText::received(R"({"_a":true,"c":4,"f":{"g":1}})"));
  EXPECT_EQ(sent.value(), parsed(R"({"_a":true,"c":4,"f":{"g":1}})"));
  EXPECT_EQ(JsonText::sent(R"("x")").member("x"), std::nullopt);

  // A large one is looked into from its index, before, on and after each
  // mark and long member, and past its ends.
  const std::string text = large_object();
  const JsonText large = JsonText::received(text);
  ASSERT_GT(large.text().size(), 64u * 1024);
  for (int i = 0; i < 6000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "m%05d", i * 2);
    const auto found = large.member(key);
    ASSERT_TRUE(found) << key;
    if (i % 500 == 7) {
      EXPECT_EQ(found->size(), 5002u) << key;
    } else {
      EXPECT_EQ(*found, std::to_string(i)) << key;
    }
    std::snprintf(key, sizeof key, "m%05d", i * 2 + 1);
    EXPECT_EQ(large.member(key), std::nullopt) << key;
  }
  EXPECT_EQ(large.member("a"), std::nullopt);
  EXPECT_EQ(large.member("z"), std::nullopt);
  EXPECT_EQ(large.unsigned_member("m00128"), 64u);
}

TEST(JsonText, MembersAreDroppedAndSetInKeyOrder) {
  const auto private_key = [](std::string_view key) { return !key.empty() && key.front() == '_'; };
  struct Case {
    const char* text;
    const char* without_private;
    const char* with_b_true;
  };
  const Case cases[] = {
      {R"({"_x":1,"a":{"_y":2},"c":3})", R"({"a":{"_y":2},"c":3})", R"({"_x":1,"a":{"_y":2},"b":true,"c":3})"},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})", R"({"a":1,"b":true})"},
      {R"({"_x":1})", R"({})", R"({"_x":1,"b":true})"},
      {R"({})", R"({})", R"({"b":true})"},
      {R"({"c":1})", R"({"c":1})", R"({"b":true,"c":1})"},
      {"null", "null", R"({"b":true})"},
      {R"([1,"_x"])", R"([1,"_x"])", R"({"b":true})"},
  };
  for (const auto& c : cases) {
    const JsonText value = JsonText::received(c.text);
    EXPECT_EQ(value.without_members(private_key).text(), c.without_private) << c.text;
    EXPECT_EQ(value.with_member("b", "true").text(), c.with_b_true) << c.text;
  }
  // The same from values as sent, spaces and all.
  for (const auto& c : cases) {
    std::string spaced;
    for (const char ch : std::string_view(c.text)) {
      spaced += ch;
      if (ch == ',' || ch == ':' || ch == '{') spaced += ' ';
    }
    const JsonText value = JsonText::sent(spaced);
    EXPECT_EQ(value.without_members(private_key).text(), c.without_private) << spaced;
    EXPECT_EQ(value.with_member("b", "true").text(), c.with_b_true) << spaced;
  }
  // Nothing dropped: the very same text.
  const JsonText kept = JsonText::received(R"({"a":1})");
  EXPECT_TRUE(kept.without_members(private_key).same_text(kept));
  // The large one keeps its order and its index through both.
  const JsonText large = JsonText::received(large_object());
  const JsonText set = large.with_member("m00001", "\"one\"").without_members([](std::string_view key) {
    return key == "m00000";
  });
  EXPECT_EQ(set.string_member("m00001"), "one");
  EXPECT_EQ(set.member("m00000"), std::nullopt);
  EXPECT_EQ(set.member("m11998"), "5999");
  EXPECT_EQ(set.text(), JsonText::of_value(set.value()).text());
}

}  // namespace
}  // namespace orvel::protocol
