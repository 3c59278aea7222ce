// Reading one value the way a client frame's payload is read: the value is
// the payload of a one-message test frame, so that every way of reading can
// be tried on any type the codec knows.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "protocol/codec.hpp"
#include "protocol/codec/frame.hpp"

namespace orvel::protocol::testing {

template <class T>
struct Framed {
  std::variant<T> value;
};

template <class T>
constexpr auto describe(std::type_identity<Framed<T>>) {
  return message<Framed<T>>("Framed", "type", "payload", &Framed<T>::value, tag<T>("v"));
}

// The frame's text up to the payload; the payload's closing brace follows it.
inline constexpr std::string_view kFramePrefix = R"({"type":"v","payload":)";

inline std::string framed_text(std::string_view value) {
  std::string text(kFramePrefix);
  text.append(value);
  text.push_back('}');
  return text;
}

// The value read as a frame's payload.
template <class T>
std::expected<T, JsonError> read_framed(std::string_view value) {
  auto frame = read_frame<Framed<T>>(framed_text(value), "request_id", "TestEnvelope");
  if (!frame) return std::unexpected(std::move(frame.error()));
  return std::get<0>(std::move(frame->message.value));
}

}  // namespace orvel::protocol::testing
