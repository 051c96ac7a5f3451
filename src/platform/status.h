// Status: the one way every operation of the tool reports failure.
//
// A Status is either OK or carries an error number (see ErrorCode) and a
// message meant for a person. Result<T> is a value or a failing Status.
// Both are cheap to move; neither throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// Error numbers. They are shown to users next to the message and are what
// the upgrade run's error handler receives, so keep them stable.
enum class ErrorCode : int {
  kOk = 0,
  kNotFound = 1,         // file, folder, table, field or tag missing
  kInUse = 2,            // another program holds the file (share mode)
  kAlreadyExists = 3,    // file, field or tag already there
  kInvalidArgument = 4,  // a bad name, width, expression, option
  kNotATable = 5,        // file is not a table of a known dialect
  kCorrupt = 6,          // inconsistent file contents
  kIoError = 7,          // the operating system refused a read or write
  kLocked = 8,           // record or header lock held by another program
  kConflict = 9,         // buffered record changed by another program
  kUnsupported = 10,     // well-formed but beyond what the engine can do exactly
  kNoTable = 11,         // no table open in the work area
  kEndOfFile = 12,       // record pointer beyond the last record
  kLimit = 13,           // a size limit of the format
  kInternal = 14,        // a fault of the tool itself
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status OK() { return Status(); }
  static Status Error(ErrorCode code, std::string message) {
    return Status(code, std::move(message));
  }

  bool ok() const { return code_ == ErrorCode::kOk; }
  ErrorCode code() const { return code_; }
  int number() const { return static_cast<int>(code_); }
  const std::string& message() const { return message_; }
  // "message (error N)" or "OK".
  std::string ToString() const;

  // Prefix the message with where it happened ("ub_pay.dbf: ...").
  Status WithContext(const std::string& where) const;

  // An I/O error of a disk or quota that had no room left: what other
  // writes at the same moment may have taken, so a retry alone may pass.
  bool no_room() const { return no_room_; }
  static Status NoRoom(std::string message) {
    Status st(ErrorCode::kIoError, std::move(message));
    st.no_room_ = true;
    return st;
  }

  // For the places that deliberately drop a status (cleanup after an
  // earlier failure); makes the intent visible.
  void IgnoreError() const {}

 private:
  Status(ErrorCode c, std::string m) : code_(c), message_(std::move(m)) {}
  ErrorCode code_ = ErrorCode::kOk;
  std::string message_;
  bool no_room_ = false;
};

inline Status NotFound(std::string m) { return Status::Error(ErrorCode::kNotFound, std::move(m)); }
inline Status InUse(std::string m) { return Status::Error(ErrorCode::kInUse, std::move(m)); }
inline Status AlreadyExists(std::string m) { return Status::Error(ErrorCode::kAlreadyExists, std::move(m)); }
inline Status InvalidArgument(std::string m) { return Status::Error(ErrorCode::kInvalidArgument, std::move(m)); }
inline Status Corrupt(std::string m) { return Status::Error(ErrorCode::kCorrupt, std::move(m)); }
inline Status IoError(std::string m) { return Status::Error(ErrorCode::kIoError, std::move(m)); }
inline Status Unsupported(std::string m) { return Status::Error(ErrorCode::kUnsupported, std::move(m)); }

// A value or an error. Access to value() on an error is a programming fault.
template <typename T>
class [[nodiscard]] Result {
 public:
  // Implicit by design. Two forms, so that a value returned by name is
  // moved once, not twice (a record loop returns a field's value so).
  Result(const T& value) : value_(value) {}  // NOLINT
  Result(T&& value) : value_(std::move(value)) {}  // NOLINT
  Result(Status status) : status_(std::move(status)) {}  // NOLINT
  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace platform

// Early return of a failing Status from a function that returns Status or Result.
#define RETURN_IF_ERROR(expr)                       \
  do {                                              \
    ::platform::Status _st = (expr);                \
    if (!_st.ok()) return _st;                      \
  } while (0)

#define PLATFORM_CONCAT_INNER(a, b) a##b
#define PLATFORM_CONCAT(a, b) PLATFORM_CONCAT_INNER(a, b)
// ASSIGN_OR_RETURN(auto x, FunctionReturningResult());
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL(PLATFORM_CONCAT(_res_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                          \
  if (!tmp.ok()) return tmp.status();         \
  lhs = std::move(tmp).value()
