// The exclusive lock a server holds on a file beside its database, so that a
// second server process pointed at the same file stops at start-up instead of
// overwriting the first one's world.
#pragma once

#include <string>

#include "persistence/store_error.hpp"

namespace orvel::persistence {

class DatabaseLock {
 public:
  // Creates `lock_path` when missing and locks it without waiting; a lock
  // held by another process (or another open store in this one) is an
  // `in_use` error. The lock is released when the holder closes, also when
  // it is killed.
  static StoreResult<DatabaseLock> acquire(std::string lock_path);

  DatabaseLock() = default;
  DatabaseLock(DatabaseLock&& other) noexcept;
  DatabaseLock& operator=(DatabaseLock&& other) noexcept;
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  ~DatabaseLock();

 private:
  explicit DatabaseLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvel::persistence
