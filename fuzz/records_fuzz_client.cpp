// The records fuzz target's checks of the types the client sends and those it
// shares with the server.
#include "records_fuzz_checks.hpp"

namespace orvel::fuzz::records {

template void check_in_part<ClientPart>(std::size_t index, std::string_view text);

}  // namespace orvel::fuzz::records
