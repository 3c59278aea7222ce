// Fuzz target of every record the protocol registers (ProtocolRecords): the
// first byte picks a type (its position on the list, modulo the list's
// length), the rest is its text. The text is read as stored
// text and, parsed, as a free value; a message is read as a frame. Whatever
// reads writes back to a text (or a free value) that reads to the same value
// and the same text again, unless it holds a float that is not finite, which
// no reading takes back. Every refusal of a text has its place. The checks
// of the list's two parts are compiled in records_fuzz_client.cpp and
// records_fuzz_server.cpp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace records = orvel::fuzz::records;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t index = data[0] % orvel::protocol::ProtocolRecords::size;
  if (index < records::ClientPart::size) {
    records::check_in_part<records::ClientPart>(index, text);
  } else {
    records::check_in_part<records::ServerPart>(index - records::ClientPart::size, text);
  }
  return 0;
}
