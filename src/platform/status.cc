/*
 * Turns a status into text and adds context to failures.
 */
#include "platform/status.h"

namespace platform {

std::string Status::ToString() const {
  if (ok()) return "OK";
  return message_ + " (error " + std::to_string(number()) + ")";
}

Status Status::WithContext(const std::string& where) const {
  if (ok() || where.empty()) return *this;
  Status st(code_, where + ": " + message_);
  // The constructor leaves this false, so it is copied.
  st.no_room_ = no_room_;
  return st;
}

}  // namespace platform
