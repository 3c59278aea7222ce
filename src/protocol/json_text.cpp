// JSON values held as text: writing, reading back and comparing them.
#include "protocol/json_text.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::protocol {
namespace {

const std::shared_ptr<const std::string>& null_text() {
  static const auto text = std::make_shared<const std::string>("null");
  return text;
}

// Texts at most this long are looked into by reading them from the start.
constexpr std::size_t kMarkedTextBytes = 64 * 1024;
constexpr std::size_t kMarkEvery = 64;
constexpr std::size_t kLongMemberBytes = 4 * 1024;

// One member of a compact object text: its key (decoded), where it starts
// (the key's quote), where its value starts and the byte after it.
struct Member {
  std::string_view key;
  std::size_t begin;
  std::size_t value;
  std::size_t end;
};

// Reads the member starting at `begin` (its key's quote). The key's view
// lasts until the reader reads another string.
Member read_member(JsonReader& reader, std::size_t begin) {
  reader.seek(begin);
  reader.eat();
  Member member{reader.read_string(), begin, 0, 0};
  reader.map_colon();
  member.value = reader.index();
  return member;
}

// Calls `visit` for each member of the compact object text from the member
// starting at `begin` on, until it returns false. `jump` may give the end of
// a member without reading its value. Throws the reader's fault on a text
// that is not a compact object.
template <class Visit, class Jump>
void walk_members(JsonReader& reader, const std::string& text, std::size_t begin, Visit&& visit, Jump&& jump) {
  if (text[begin] == '}') return;
  for (;;) {
    Member member = read_member(reader, begin);
    const std::optional<std::size_t> end = jump(begin);
    if (end) {
      member.end = *end;
    } else {
      reader.skip_value();
      member.end = reader.index();
    }
    if (!visit(member)) return;
    if (member.end >= text.size() || text[member.end] != ',') return;
    begin = member.end + 1;
  }
}

constexpr auto no_jump = [](std::size_t) { return std::optional<std::size_t>(); };

// Calls `visit(key, value)` for each member of an object text as a client may
// write it (spaces, repeated keys). The key's view lasts until the value is
// read. Throws the reader's fault on a text that is not one.
template <class Visit>
void scan_sent_members(std::string_view text, Visit&& visit) {
  JsonReader reader(text);
  if (reader.peek_ws() != '{') return;
  reader.eat();
  bool first = true;
  std::string_view key;
  while (reader.map_next(first, &key)) {
    auto take_value = visit(key);
    reader.map_colon();
    reader.peek_ws();
    const std::size_t start = reader.index();
    reader.skip_value();
    take_value(text.substr(start, reader.index() - start));
  }
}

}  // namespace

struct JsonText::Sent {
  std::string as_sent;
  std::once_flag once;
  std::shared_ptr<const std::string> written;
};

JsonText::JsonText() : text_(null_text()) {}

JsonText JsonText::sent(std::string text) {
  JsonText value(nullptr);
  value.sent_ = std::make_shared<Sent>();
  value.sent_->as_sent = std::move(text);
  return value;
}

bool JsonText::is_object() const noexcept { return (sent_ ? sent_->as_sent : *text_).front() == '{'; }

const std::shared_ptr<const std::string>& JsonText::shared() const {
  if (!sent_) return text_;
  std::call_once(sent_->once, [&] {
    const auto written = catch_fault([&] {
      JsonReader reader(sent_->as_sent);
      return reader.read_canonical_text();
    });
    // The reader accepted the text once: it does again.
    sent_->written = std::make_shared<const std::string>(written ? *written : "null");
  });
  return sent_->written;
}

JsonText JsonText::of_value(const nlohmann::json& value) {
  if (value.is_null()) return JsonText();
  return JsonText(std::make_shared<const std::string>(to_text(value)));
}

JsonText JsonText::written(std::string text) {
  if (text.empty()) return JsonText();
  return JsonText(std::make_shared<const std::string>(std::move(text)));
}

JsonText JsonText::written(std::shared_ptr<const std::string> text) {
  if (text == nullptr || text->empty()) return JsonText();
  return JsonText(std::move(text));
}

JsonText JsonText::received(std::string text) {
  JsonText value = written(std::move(text));
  const std::string& body = value.text();
  if (body.size() <= kMarkedTextBytes || !value.is_object()) return value;
  auto marks = std::make_shared<MemberMarks>();
  std::size_t count = 0;
  const auto walked = catch_fault([&] {
    JsonReader reader(body);
    walk_members(
        reader, body, 1,
        [&](const Member& member) {
          if (count++ % kMarkEvery == 0 || member.end - member.begin > kLongMemberBytes) {
            marks->push_back({static_cast<std::uint32_t>(member.begin), static_cast<std::uint32_t>(member.end)});
          }
          return true;
        },
        no_jump);
  });
  if (walked) value.marks_ = std::move(marks);
  return value;
}

std::optional<std::string_view> JsonText::member(std::string_view key) const {
  if (!is_object()) return std::nullopt;
  if (sent_) {
    // The last of repeated keys stands, as in the written value.
    std::optional<std::string_view> found;
    const auto scanned = catch_fault([&] {
      scan_sent_members(sent_->as_sent, [&](std::string_view member_key) {
        const bool wanted = member_key == key;
        return [&found, wanted](std::string_view value) {
          if (wanted) found = value;
        };
      });
    });
    if (!scanned) return std::nullopt;
    return found;
  }
  const std::string& body = *text_;
  std::optional<std::string_view> found;
  // A received text has its keys in order, each once: a lookup starts at the
  // last mark not past the key and stops at the first key past it, jumping
  // over marked members. Any other text is read whole, the last of repeated
  // keys standing.
  std::size_t begin = 1;
  std::size_t next_mark = 0;
  const bool ordered = marks_ != nullptr;
  const auto looked = catch_fault([&] {
    JsonReader reader(body);
    if (ordered) {
      const MemberMarks& marks = *marks_;
      const auto past = std::partition_point(marks.begin(), marks.end(), [&](const MemberMark& mark) {
        return read_member(reader, mark.begin).key <= key;
      });
      if (past != marks.begin()) {
        next_mark = static_cast<std::size_t>(past - marks.begin()) - 1;
        begin = marks[next_mark].begin;
      }
    }
    walk_members(
        reader, body, begin,
        [&](const Member& member) {
          // The key's view is spent by the value's reading: compare the
          // written key again.
          const std::string_view member_key = read_member(reader, member.begin).key;
          if (member_key == key) found = std::string_view(body).substr(member.value, member.end - member.value);
          return !(ordered && member_key >= key);
        },
        [&](std::size_t at) -> std::optional<std::size_t> {
          if (!ordered || next_mark >= marks_->size() || (*marks_)[next_mark].begin != at) return std::nullopt;
          return (*marks_)[next_mark++].next;
        });
  });
  if (!looked) return std::nullopt;
  return found;
}

std::optional<std::string> JsonText::string_member(std::string_view key) const {
  const auto text = member(key);
  if (!text || text->front() != '"') return std::nullopt;
  auto value = catch_fault([&] {
    JsonReader reader(*text);
    reader.eat();
    return std::string(reader.read_string());
  });
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<bool> JsonText::bool_member(std::string_view key) const {
  const auto text = member(key);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::optional<std::uint64_t> JsonText::unsigned_member(std::string_view key) const {
  const auto text = member(key);
  if (!text) return std::nullopt;
  const auto number = catch_fault([&] {
    JsonReader reader(*text);
    if (reader.peek() != '-' && (reader.peek() < '0' || reader.peek() > '9')) return JsonNumber{JsonNumber::Kind::floating};
    return reader.read_number();
  });
  if (!number || number->kind != JsonNumber::Kind::unsigned_integer) return std::nullopt;
  return number->u;
}

JsonText JsonText::without_members(const std::function<bool(std::string_view key)>& drop) const {
  if (!is_object()) return *this;
  if (sent_) {
    // Written out only when something is to go.
    bool any = false;
    const auto scanned = catch_fault([&] {
      scan_sent_members(sent_->as_sent, [&](std::string_view key) {
        any = any || drop(key);
        return [](std::string_view) {};
      });
    });
    if (!scanned || !any) return *this;
  }
  const std::string& body = text();
  // Copied only from the first member dropped on: a large object that keeps
  // every member is not copied at all.
  std::string kept;
  bool dropped = false;
  std::size_t kept_before = 1;  // the bytes before the first dropped member to keep
  const auto walked = catch_fault([&] {
    JsonReader reader(body);
    walk_members(
        reader, body, 1,
        [&](const Member& member) {
          if (drop(read_member(reader, member.begin).key)) {
            if (!dropped) {
              kept.assign(body, 0, kept_before);
              dropped = true;
            }
          } else if (!dropped) {
            kept_before = member.end;
          } else {
            if (kept.size() > 1) kept.push_back(',');
            kept.append(body, member.begin, member.end - member.begin);
          }
          return true;
        },
        [&](std::size_t at) -> std::optional<std::size_t> {
          if (marks_ == nullptr) return std::nullopt;
          const auto mark = std::lower_bound(marks_->begin(), marks_->end(), at,
                                             [](const MemberMark& m, std::size_t a) { return m.begin < a; });
          if (mark == marks_->end() || mark->begin != at) return std::nullopt;
          return mark->next;
        });
  });
  if (!walked || !dropped) return *this;
  kept.push_back('}');
  return received(std::move(kept));
}

JsonText JsonText::with_member(std::string_view key, std::string_view value_text) const {
  std::string added;
  write_string(added, key);
  added.push_back(':');
  added.append(value_text);
  if (!is_object()) return received("{" + added + "}");
  const std::string& body = text();
  std::string joined;
  joined.reserve(body.size() + added.size() + 1);
  joined.push_back('{');
  bool placed = false;
  const auto place = [&] {
    if (joined.size() > 1) joined.push_back(',');
    joined.append(added);
    placed = true;
  };
  const auto walked = catch_fault([&] {
    JsonReader reader(body);
    walk_members(
        reader, body, 1,
        [&](const Member& member) {
          const std::string_view member_key = read_member(reader, member.begin).key;
          if (!placed && member_key >= key) place();
          if (member_key != key) {
            if (joined.size() > 1) joined.push_back(',');
            joined.append(body, member.begin, member.end - member.begin);
          }
          return true;
        },
        no_jump);
  });
  if (!walked) return received("{" + added + "}");
  if (!placed) place();
  joined.push_back('}');
  return received(std::move(joined));
}

nlohmann::json JsonText::value() const {
  auto value = parse_value(sent_ ? sent_->as_sent : *text_);
  return value ? std::move(*value) : nlohmann::json();
}

bool operator==(const JsonText& a, const JsonText& b) {
  if (a.same_text(b) || a.text() == b.text()) return true;
  // The writer's texts are canonical, but a text may come from elsewhere.
  // Texts the reader refuses are equal only byte for byte.
  const auto left = parse_value(a.text());
  const auto right = parse_value(b.text());
  return left && right && *left == *right;
}

void PrintTo(const JsonText& value, std::ostream* out) { *out << value.text(); }

}  // namespace orvel::protocol
