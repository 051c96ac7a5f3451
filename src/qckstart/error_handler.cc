#include "qckstart/error_handler.h"

#include <string_view>

namespace qckstart {

std::string RoutineName(const std::source_location& where) {
  std::string_view f = where.function_name();
  // Cut the parameter list: the first '(' that does not belong to a
  // lambda's or an operator's own name.
  size_t open = f.find('(');
  while (open != std::string_view::npos && open >= 8 && f.substr(open - 8, 8) == "operator")
    open = f.find('(', open + 2);
  std::string_view head = open == std::string_view::npos ? f : f.substr(0, open);
  size_t space = head.find_last_of(' ');
  if (space != std::string_view::npos) head = head.substr(space + 1);
  size_t colons = head.rfind("::");
  if (colons != std::string_view::npos) head = head.substr(colons + 2);
  return head.empty() ? std::string(f) : std::string(head);
}

void ErrorHandler::Report(const platform::Status& failure, const std::source_location& where) {
  Report(failure, RoutineName(where), static_cast<int>(where.line()));
}

void ErrorHandler::Report(const platform::Status& failure, std::string routine, int line) {
  ui::Failure f;
  if (failure.ok()) {
    f.number = static_cast<int>(platform::ErrorCode::kInternal);
    f.message = "a success was reported as a failure";
  } else {
    f.number = failure.number();
    f.message = failure.message();
  }
  f.routine = std::move(routine);
  f.line = line;
  f.label = label_;
  failures_.push_back(f);
  ui::AfterFailure answer = screen_->ShowFailure(f);
  if (in_run_ && (policy_ == OnError::kStop || answer == ui::AfterFailure::kStop)) stopping_ = true;
}

}  // namespace qckstart
