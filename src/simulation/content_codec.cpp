// Reading content files and trimming content texts.
#include "simulation/content_codec.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "support/log.hpp"
#include "support/utf8.hpp"

namespace orvel::simulation {
namespace {

// The text the generic error category gives for an errno value.
std::string os_error_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::expected<std::string, std::string> read_content_file(const std::string& path) {
  // errno is cleared first so the value read after a failed fopen or read comes from that call.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(os_error_text(errno));
  std::string text;
  char buffer[1 << 16];
  // The file is read in 64 KiB blocks. A short block ends the loop, and ferror then tells end of
  // file from a read error.
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return std::unexpected(os_error_text(errno));
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// The fault is logged at error level, then the process aborts; this never returns.
void builtin_content_invalid(std::string_view fatal, const std::string& fault) {
  log::error("orvel_simulation::content", fatal, {log::display("error", fault)});
  std::abort();
}

}  // namespace orvel::simulation
