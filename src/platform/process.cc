/*
 * Moves instance locks between objects and supplies the name check and refusal message for taking
 * them.
 */
#include "platform/process.h"

namespace platform {

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is let go before its handle is overwritten.
    Release();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    // Otherwise both destructors would release the same handle.
    other.handle_ = kNone;
  }
  return *this;
}

Status CheckLockName(const std::string& name) {
  // A leading dot is refused too, as are names over 64 bytes.
  bool ok = !name.empty() && name.size() <= 64 && name[0] != '.';
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-');
  if (ok) return Status::OK();
  return InvalidArgument("invalid lock name \"" + name + "\": use letters, digits, '.', '_' and '-'");
}

Status LockInUse(const std::string& name, const std::string& path) {
  return InUse(name + " is already running (another process holds " + path + ")");
}

}  // namespace platform
