// The transport's error category: its name and message texts.
#include "net/transport/transport_error.hpp"

#include <string>

namespace orvel::net {

namespace {

class Category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "orvel_net"; }
  std::string message(int value) const override {
    switch (static_cast<TransportError>(value)) {
      case TransportError::frame_too_large:
        return "WebSocket frame exceeded the locally configured limit";
      case TransportError::message_stalled:
        return "WebSocket message stopped arriving";
      case TransportError::message_gave_way:
        return "WebSocket message gave its share of the incoming budget to another address";
    }
    return "unknown transport error";
  }
};

}  // namespace

const boost::system::error_category& transport_category() noexcept {
  static const Category category;
  return category;
}

}  // namespace orvel::net
