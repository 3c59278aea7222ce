// The writer of world changes.
#include "protocol/world_delta.hpp"

#include "protocol/server_codec.hpp"

namespace orvel::protocol {

std::string_view WorldDelta::kind() const noexcept { return tag_of(*this); }

void WorldDelta::serialize(std::string& out) const { encode_text(out, *this); }

}  // namespace orvel::protocol
