// The writer of world changes.
#include "protocol/world_delta.hpp"

#include "protocol/server_codec.hpp"

namespace orvel::protocol {

std::string_view WorldDelta::kind() const noexcept { return codec_detail::decl_of<WorldDelta>.tags[value.index()]; }

void WorldDelta::serialize(std::string& out) const { encode_text(out, *this); }

}  // namespace orvel::protocol
