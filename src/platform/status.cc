#include "platform/status.h"

namespace platform {

std::string Status::ToString() const {
  if (ok()) return "OK";
  return message_ + " (error " + std::to_string(number()) + ")";
}

Status Status::WithContext(const std::string& where) const {
  if (ok() || where.empty()) return *this;
  return Status(code_, where + ": " + message_);
}

}  // namespace platform
