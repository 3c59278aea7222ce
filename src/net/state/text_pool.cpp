// Per-thread pools of text buffers, by size class, with a lock-free way
// back from any thread.
#include "net/state/text_pool.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <mutex>
#include <vector>

namespace orvel::net {

namespace {

// Sizes are rounded up to a class: 1 KiB, 1.5 KiB, 2 KiB, 3 KiB, 4 KiB, ...
// (a power of two, or one and a half times one), so that buffers serve texts
// of somewhat different lengths. Texts under half a KiB and over 1 MiB are
// not pooled; from half a KiB up to 1 KiB they take the 1 KiB class.
constexpr std::size_t smallest_class = 1024;
constexpr std::size_t largest_class = std::size_t{1} << 20;
constexpr std::size_t class_count = 2 * 10 + 1;  // 1 KiB .. 1 MiB
// A thread keeps this many buffers of a class at most; more that come back are freed.
constexpr std::size_t kept_per_class = 32;

// The class of a text of `size` bytes, and the room its buffers have.
std::size_t class_of(std::size_t size) noexcept {
  const std::size_t power = std::bit_ceil(size);
  const std::size_t step = static_cast<std::size_t>(std::countr_zero(power / smallest_class));
  const bool half_step = power / 4 * 3 >= size && power > smallest_class;
  return 2 * step - (half_step ? 1 : 0);
}
std::size_t room_of(std::size_t size_class) noexcept {
  const std::size_t power = smallest_class << ((size_class + 1) / 2);
  return size_class % 2 == 1 ? power / 4 * 3 : power;
}

struct Node {
  std::string text;
  std::size_t size_class = 0;
  Node* next = nullptr;
};

class Pool {
 public:
  // On the owner's thread.
  Node* take(std::size_t size_class) {
    std::vector<Node*>& kept = kept_[size_class];
    if (kept.empty()) collect();
    if (!kept.empty()) {
      Node* node = kept.back();
      kept.pop_back();
      node->text.clear();
      return node;
    }
    auto* node = new Node;
    node->size_class = size_class;
    node->text.reserve(room_of(size_class));
    return node;
  }

  // On any thread: a buffer whose text nobody holds any more.
  void give_back(Node* node) noexcept {
    Node* head = returned_.load(std::memory_order_relaxed);
    do {
      if (head == closed()) {
        delete node;
        return;
      }
      node->next = head;
    } while (!returned_.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
  }

  // On the owner's thread as it ends: buffers still out are freed where
  // they are dropped.
  void close() noexcept {
    Node* list = returned_.exchange(closed(), std::memory_order_acquire);
    while (list != nullptr) {
      Node* next = list->next;
      delete list;
      list = next;
    }
    for (std::vector<Node*>& kept : kept_) {
      for (Node* node : kept) delete node;
      kept.clear();
    }
  }

 private:
  static Node* closed() noexcept {
    static Node mark;
    return &mark;
  }
  // The buffers that have come back, into their classes.
  void collect() {
    Node* list = returned_.exchange(nullptr, std::memory_order_acquire);
    while (list != nullptr) {
      Node* next = list->next;
      std::vector<Node*>& kept = kept_[list->size_class];
      // A text that grew past its room is freed rather than kept in a class it no longer fits.
      if (kept.size() < kept_per_class && list->text.capacity() >= room_of(list->size_class)) {
        kept.push_back(list);
      } else {
        delete list;
      }
      list = next;
    }
  }

  std::atomic<Node*> returned_{nullptr};
  std::array<std::vector<Node*>, class_count> kept_;
};

// The pools outlive their threads (a text may come back after its thread
// has ended) and are kept here, reachable, for the life of the process.
Pool* new_pool() {
  static std::mutex mutex;
  static auto* pools = new std::vector<Pool*>;
  auto* pool = new Pool;
  const std::lock_guard lock(mutex);
  pools->push_back(pool);
  return pool;
}

struct ThreadPool {
  Pool* pool = new_pool();
  ~ThreadPool() { pool->close(); }
};

struct GiveBack {
  Pool* pool;
  Node* node;
  void operator()(std::string*) const noexcept { pool->give_back(node); }
};

}  // namespace

std::shared_ptr<std::string> pooled_text(std::size_t capacity) {
  if (capacity < smallest_class / 2 || capacity > largest_class) {
    auto text = std::make_shared<std::string>();
    text->reserve(capacity);
    return text;
  }
  thread_local ThreadPool mine;
  Node* node = mine.pool->take(class_of(std::max(capacity, smallest_class)));
  return std::shared_ptr<std::string>(&node->text, GiveBack{mine.pool, node});
}

}  // namespace orvel::net
