// Fuzz target of the strict JSON reader. Whatever bytes a client sends, the
// reader either gives a value or a fault placed inside the text (or at its
// end); a value it gives is written back and read again to the same value and
// the same text; the text written straight from the reader (no tree) is that
// same text, or the same fault; and where nlohmann json, a second and
// independent reader, also reads the text, both agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"

namespace {

namespace protocol = orvel::protocol;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json_reader_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The fault's place must be a character of the text or its end: the line
// exists, and the column lies within it (a line feed counts as the last
// character of its line; column 0 stands before the line's first character).
void check_place(std::string_view text, const protocol::JsonError& error) {
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < error.line; ++line) {
    const std::size_t feed = text.find('\n', line_start);
    if (feed == std::string_view::npos) fail("fault on a line beyond the text", error.to_string());
    line_start = feed + 1;
  }
  if (error.line == 0) fail("fault without a line", error.to_string());
  const std::size_t feed = text.find('\n', line_start);
  const std::size_t line_bytes = feed == std::string_view::npos ? text.size() - line_start : feed - line_start + 1;
  if (error.column > line_bytes) fail("fault beyond the end of its line", error.to_string());
  if (error.message.empty()) fail("fault without a message", error.to_string());

  const std::string place = " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
  if (error.to_string() != error.message + place) fail("fault text not in the protocol's form", error.to_string());
}

// Same tree: integers exact, and a floating number equal to what the other
// reader holds (which may be an integer where the text is "-0").
bool same_reading(const nlohmann::json& ours, const nlohmann::json& theirs) {
  using Type = nlohmann::json::value_t;
  if (ours.is_number() && theirs.is_number()) {
    if (ours.is_number_float() || theirs.is_number_float()) return ours.get<double>() == theirs.get<double>();
    return ours == theirs;
  }
  if (ours.type() != theirs.type()) return false;
  switch (ours.type()) {
    case Type::array:
      if (ours.size() != theirs.size()) return false;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        if (!same_reading(ours[i], theirs[i])) return false;
      }
      return true;
    case Type::object: {
      if (ours.size() != theirs.size()) return false;
      auto a = ours.begin();
      auto b = theirs.begin();
      for (; a != ours.end(); ++a, ++b) {
        if (a.key() != b.key() || !same_reading(a.value(), b.value())) return false;
      }
      return true;
    }
    default:
      return ours == theirs;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = protocol::parse_value(text);
  const auto canonical = protocol::catch_fault([&] {
    protocol::JsonReader reader(text);
    std::string out = reader.read_canonical_text();
    reader.finish();
    return out;
  });
  if (parsed.has_value() != canonical.has_value()) fail("canonical text and tree disagree on acceptance", text);
  if (!parsed && parsed.error() != canonical.error()) {
    fail("canonical text faults elsewhere", parsed.error().to_string() + "\n" + canonical.error().to_string());
  }

  // nlohmann skips a leading byte order mark and takes a zero byte for the end
  // of the text; the protocol reader refuses both like any other stray byte,
  // so such texts are not compared.
  const bool comparable = !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
  const nlohmann::json theirs =
      comparable ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);

  if (!parsed) {
    check_place(text, parsed.error());
    if (comparable && !theirs.is_discarded() && parsed.error().message != "recursion limit exceeded") {
      fail("refused a text that nlohmann reads", parsed.error().to_string());
    }
    return 0;
  }

  const std::string written = protocol::to_text(*parsed);
  if (*canonical != written) fail("canonical text is not the tree as written", written + "\n" + *canonical);
  const auto again = protocol::parse_value(written);
  if (!again) fail("written value not readable", written + "\n" + again.error().to_string());
  if (*again != *parsed) fail("written value read back differently", written);
  const std::string rewritten = protocol::to_text(*again);
  if (rewritten != written) fail("written text not stable", written + "\n" + rewritten);

  if (comparable) {
    if (theirs.is_discarded()) fail("read a text that nlohmann refuses", written);
    if (!same_reading(*parsed, theirs)) fail("read differently from nlohmann", written + "\n" + theirs.dump());
  }
  return 0;
}
