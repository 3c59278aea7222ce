// Errors the transport itself raises on a connection, in the error-code form
// the socket layer reports its own.
#pragma once

#include <type_traits>

#include <boost/system/error_code.hpp>

namespace orvel::net {

enum class TransportError {
  // A client frame declared more payload than a frame may carry.
  frame_too_large = 1,
  // A message the client began stopped arriving.
  message_stalled = 2,
  // The connection's share of the incoming budget went to an address that
  // held less.
  message_gave_way = 3,
};

const boost::system::error_category& transport_category() noexcept;

inline boost::system::error_code make_error_code(TransportError error) noexcept {
  return {static_cast<int>(error), transport_category()};
}

}  // namespace orvel::net

template <>
struct boost::system::is_error_code_enum<orvel::net::TransportError> : std::true_type {};
