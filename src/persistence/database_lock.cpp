// flock(2) on "<database>.lock".
#include "persistence/database_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "persistence/stored_values.hpp"

namespace orvel::persistence {

StoreResult<DatabaseLock> DatabaseLock::acquire(std::string lock_path) {
  // Reading is enough for flock, so a lock file left by another user can
  // still be taken.
  int fd = -1;
  // The open is retried while a signal interrupts it; O_CLOEXEC keeps the descriptor, and so the
  // lock, out of child processes.
  do {
    fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(StoreError{StoreErrorKind::file_system,
                                      "cannot open the lock file " + quote_text(lock_path) + ": " + std::strerror(errno)});
  }
  int result = 0;
  do {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return std::unexpected(StoreError{StoreErrorKind::in_use, "the database is already open in another server process (" +
                                                                    quote_text(lock_path) + " is locked)"});
    }
    return std::unexpected(StoreError{StoreErrorKind::file_system,
                                      "cannot lock " + quote_text(lock_path) + ": " + std::strerror(error)});
  }
  // The returned lock owns the descriptor; closing it releases the lock.
  return DatabaseLock(fd);
}

// The moved-from lock holds -1, so its destructor closes nothing.
DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept {
  // Without this guard a self-move would close the descriptor it keeps.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DatabaseLock::~DatabaseLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvel::persistence
