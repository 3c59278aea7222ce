// What the item and recipe content share: reading a content file (bytes,
// then UTF-8, then the strict reader), the built-in lists compiled in from
// the shipped content files, and the set-once registry of each kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/codec.hpp"

namespace orvel::simulation {

// The shipped content/items.json and content/recipes.json, byte for byte;
// the build copies them in, so the built-in lists are those files.
std::string_view builtin_items_json() noexcept;
std::string_view builtin_recipes_json() noexcept;


// The whole file as text: the operating system's error when it can't be
// read, "stream did not contain valid UTF-8" when it is not UTF-8. A
// byte-order mark is kept, for the reader to refuse.
std::expected<std::string, std::string> read_content_file(const std::string& path);

// A JSON array of records read by the stored-text rules: the reader's
// message with its line and column on a fault.
template <class T>
std::expected<std::vector<T>, std::string> decode_content_list(std::string_view text) {
  auto list = protocol::decode_text<std::vector<T>>(text);
  if (!list) return std::unexpected(list.error().to_string());
  return std::move(*list);
}

// A list that is set at most once and never changes afterwards. Setting is
// serialised by a lock; once set the list is read without one.
template <class T>
class SetOnceList {
 public:
  // False, keeping the list, when one is already set.
  bool set(std::vector<T> list) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    list_ = std::move(list);
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The list; when unset, first set from `make_default()`. A reader that
  // comes while another thread sets it waits for that.
  template <class MakeDefault>
  const std::vector<T>& get(MakeDefault&& make_default) {
    if (!ready_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      if (!ready_.load(std::memory_order_relaxed)) {
        list_ = make_default();
        ready_.store(true, std::memory_order_release);
      }
    }
    return list_;
  }

  // Back to unset; only for tests, with no reader holding the list.
  void reset_for_testing() {
    std::lock_guard lock(mutex_);
    list_.clear();
    ready_.store(false, std::memory_order_release);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::vector<T> list_;
};

// A built-in list that fails its own checks ends the process with `fatal`,
// since the build shipped content that the server refuses.
[[noreturn]] void builtin_content_invalid(std::string_view fatal, const std::string& fault);

// What tells one kind of content from another.
template <class Definition>
struct ContentKind {
  using Parse = std::expected<std::vector<Definition>, std::string> (*)(std::string_view);
  Parse parse;                        // reads and checks a list
  std::string_view (*builtin)() noexcept;  // the built-in list's text
  std::string_view already_set;       // "item definitions already initialized"
  std::string_view builtin_invalid;   // the fatal error of a built-in list that fails
};

// The registry of one kind of content: unset until a content file is
// loaded or until the first read, which sets the built-in list; set once.
template <class Definition>
class ContentRegistry {
 public:
  explicit ContentRegistry(const ContentKind<Definition>& kind) noexcept : kind_(kind) {}

  // Reads the file, checks it and sets the list: the count, or the first
  // fault of reading, parsing and checking, or `already_set` when set. On
  // every fault the registry stays as it was.
  std::expected<std::size_t, std::string> load(const std::string& path) {
    auto text = read_content_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = kind_.parse(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const std::size_t count = parsed->size();
    if (!list_.set(std::move(*parsed))) return std::unexpected(std::string(kind_.already_set));
    return count;
  }

  // Sets a checked list unless one is set: false when already set.
  bool install(std::vector<Definition> definitions) { return list_.set(std::move(definitions)); }

  // Every definition in content order.
  const std::vector<Definition>& all() {
    return list_.get([this] {
      auto parsed = kind_.parse(kind_.builtin());
      if (!parsed) builtin_content_invalid(kind_.builtin_invalid, parsed.error());
      return std::move(*parsed);
    });
  }

  // Back to unset, for tests only: no reader may hold a reference.
  void reset_for_testing() { list_.reset_for_testing(); }

 private:
  const ContentKind<Definition>& kind_;
  SetOnceList<Definition> list_;
};

}  // namespace orvel::simulation
