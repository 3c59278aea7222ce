// A message's text on its way out: its pieces joined, copied and written
// out whole.
#include "net/outgoing/out_text.hpp"

#include <utility>

namespace orvel::net {

// When head and tail are both empty no Parts is made, so the text stays a bare shared pointer and
// whole() returns it. For head "ab" and tail "c", own becomes "abc" with head_size 2.
OutText::OutText(std::string_view head, SharedText body, std::string_view tail) : body_(std::move(body)) {
  if (head.empty() && tail.empty()) return;
  Parts& joined = parts();
  joined.own.reserve(head.size() + tail.size());
  joined.own.append(head).append(tail);
  joined.head_size = head.size();
}

// An empty string leaves Parts unmade, as above.
OutText::OutText(std::string head_then_tail, std::size_t head_size, SharedText body) : body_(std::move(body)) {
  if (head_then_tail.empty()) return;
  Parts& joined = parts();
  joined.own = std::move(head_then_tail);
  joined.head_size = head_size;
}

// Parts is copied in full, so the copy's own bytes are its own, while the shared texts stay
// shared.
OutText::OutText(const OutText& other)
    : body_(other.body_), parts_(other.parts_ ? std::make_unique<Parts>(*other.parts_) : nullptr) {}

OutText& OutText::operator=(const OutText& other) {
  if (this != &other) *this = OutText(other);
  return *this;
}

// The count of shared texts includes the body, so more gets one slot fewer: 3 shared texts reserve
// 2.
void OutText::reserve(std::size_t own_bytes, std::size_t shared_texts) {
  if (own_bytes == 0 && shared_texts <= 1) return;
  Parts& joined = parts();
  joined.own.reserve(own_bytes);
  if (shared_texts > 1) joined.more.reserve(shared_texts - 1);
}

// The first shared text becomes the body, and the own bytes appended so far become its head. Each
// later one records how many own bytes stand before it.
void OutText::append_shared(SharedText text) {
  if (!text) return;
  if (!body_) {
    if (parts_) parts_->head_size = parts_->own.size();
    body_ = std::move(text);
    return;
  }
  Parts& joined = parts();
  joined.more_bytes += text->size();
  joined.more.push_back(Shared{std::move(text), joined.own.size()});
}

// size() is reserved first, so the pieces are joined into one allocation.
std::string OutText::str() const {
  std::string whole;
  whole.reserve(size());
  for_each_piece([&](std::string_view piece) { whole.append(piece); });
  return whole;
}

}  // namespace orvel::net
