// A message's text on its way out: the serialised text every receiver
// shares, and the text one connection is sent, whole or made of its own
// bytes around shared texts. Nothing here queues or counts: the queue and
// the outgoing memory do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::net {

// One serialised message, shared by every connection that receives it.
using SharedText = std::shared_ptr<const std::string>;

// A message on its way to one connection: a text shared whole with every
// receiver, or the receiver's own bytes around texts shared with others (a
// list of world changes numbered for each connection; the players of a
// chunk and every player's id in a movement reply). Only the own bytes are a
// connection's, so a large shared part costs its size once, not once per
// connection. A text shared whole is the shared pointer alone: a broadcast
// queues 24 bytes per connection, and the writer reads them back, so the
// own bytes and the further shared texts live apart, in `Parts`.
class OutText {
 public:
  OutText() = default;
  // A whole text is an OutText.
  OutText(SharedText whole) noexcept : body_(std::move(whole)) {}                  // NOLINT
  OutText(std::shared_ptr<std::string> whole) noexcept : body_(std::move(whole)) {}  // NOLINT
  OutText(std::string_view head, SharedText body, std::string_view tail);
  // The head and the tail already joined in one string, the head its first
  // `head_size` bytes: taken over, not copied.
  OutText(std::string head_then_tail, std::size_t head_size, SharedText body);
  OutText(const OutText& other);
  OutText& operator=(const OutText& other);
  OutText(OutText&&) noexcept = default;
  OutText& operator=(OutText&&) noexcept = default;
  ~OutText() = default;

  // A text that is one connection's alone (a reply): kept as it is, with no
  // shared part.
  static OutText own(std::string text) {
    const std::size_t size = text.size();
    return OutText(std::move(text), size, nullptr);
  }

  // Pieces added one after the other: the connection's own bytes, and texts
  // shared with others.
  void append_own(std::string_view bytes) { parts().own.append(bytes); }
  void append_shared(SharedText text);
  // Room for this many own bytes, and this many shared texts, in all.
  void reserve(std::size_t own_bytes, std::size_t shared_texts);

  explicit operator bool() const noexcept { return body_ != nullptr || (parts_ && !parts_->own.empty()); }
  std::uint64_t size() const noexcept {
    return (body_ ? body_->size() : 0) + (parts_ ? parts_->own.size() + parts_->more_bytes : 0);
  }
  // The own bytes before the first shared text, that text, and the own
  // bytes after it up to the next one (for a head, body and tail: the tail).
  std::string_view head() const noexcept {
    return parts_ ? std::string_view(parts_->own).substr(0, parts_->head_size) : std::string_view();
  }
  const SharedText& body() const noexcept { return body_; }
  std::string_view tail() const noexcept {
    if (!parts_) return {};
    const Parts& parts = *parts_;
    return std::string_view(parts.own).substr(
        parts.head_size, parts.more.empty() ? std::string_view::npos : parts.more.front().own_before - parts.head_size);
  }
  // A text shared whole (a broadcast): that text; otherwise null.
  const std::string* whole() const noexcept {
    return body_ && (!parts_ || (parts_->own.empty() && parts_->more.empty())) ? body_.get() : nullptr;
  }
  // Calls `piece(std::string_view)` with every piece in order, empty ones
  // left out.
  template <class F>
  void for_each_piece(F&& piece) const {
    const auto emit = [&](std::string_view bytes) {
      if (!bytes.empty()) piece(bytes);
    };
    if (!parts_) {
      if (body_) emit(*body_);
      return;
    }
    const std::string_view own(parts_->own);
    emit(own.substr(0, parts_->head_size));
    if (body_) emit(*body_);
    std::size_t at = parts_->head_size;
    for (const Shared& shared : parts_->more) {
      emit(own.substr(at, shared.own_before - at));
      emit(*shared.text);
      at = shared.own_before;
    }
    emit(own.substr(at));
  }
  // The whole text in one string (for tests and logs).
  std::string str() const;

  // What the text holds in memory beyond its slot in a queue: its own
  // bytes with their allocation, and the bytes of its shared texts (all of
  // them, or only the size of their pointers when those are counted where
  // they were made).
  std::uint64_t held_bytes(bool with_shared_texts) const noexcept {
    std::uint64_t held = with_shared_texts && body_ ? body_->size() : 0;
    if (parts_) {
      held += sizeof(Parts) + parts_->own.capacity() + parts_->more.capacity() * sizeof(Shared) +
              (with_shared_texts ? parts_->more_bytes : 0);
    }
    return held;
  }

 private:
  struct Shared {
    SharedText text;
    std::size_t own_before = 0;  // the own bytes that stand before it
  };
  // Everything but the body: the own bytes of every piece, joined; how many
  // of them stand before the body; the shared texts after the body.
  struct Parts {
    std::string own;
    std::size_t head_size = 0;
    std::vector<Shared> more;
    std::uint64_t more_bytes = 0;
  };

  Parts& parts() {
    if (!parts_) parts_ = std::make_unique<Parts>();
    return *parts_;
  }

  SharedText body_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace orvel::net
