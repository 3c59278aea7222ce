// The server program: runs start-up and the server, then reports how it
// ended. Exit status 0 after the console's stop, 1 with "Error: ..." on
// standard error when start-up or the server failed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/startup.hpp"
#include "net/runtime.hpp"

int main() {
  // A client that goes away mid-write must not end the process; an
  // interrupt or a termination keeps the system's default and ends it.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<orvel::net::Runtime> runtime;
  try {
    runtime = std::make_unique<orvel::net::Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "building the runtime failed: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(1);
  }

  const auto result = orvel::app::run(*runtime);
  // Every task still alive is dropped where it stands: sessions end without
  // a close frame, and with the last simulation handle the shard ends and
  // closes the store.
  runtime->stop();

  if (!result) std::fputs(orvel::app::error_report(result.error()).c_str(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  // The console's reader may still be blocked on standard input: end the
  // process without running static destructors under it.
  std::_Exit(result ? 0 : 1);
}
