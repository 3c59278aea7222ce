// The records fuzz target's checks of the types only the server writes.
#include "records_fuzz_checks.hpp"

namespace orvel::fuzz::records {

template void check_in_part<ServerPart>(std::size_t index, std::string_view text);

}  // namespace orvel::fuzz::records
