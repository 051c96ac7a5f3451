/*
 * Files each reported failure under a key and decides whether the Screen shows it, only counts it,
 * or the run stops. A first occurrence goes into failures_ and straight to the Screen. A repeat
 * raises the count of the stored entry and puts its index into grown_, which Settle later empties.
 * index_ and grown_ hold positions in failures_, so that vector must only grow at its end.
 */
#include "qckstart/error_handler.h"

#include <cctype>
#include <string_view>

namespace qckstart {

namespace {

// The text with "record 12" made "a record" ("no record 12" "no record"):
// what a failure of one record says of any other.
std::string WithoutRecordNumbers(const std::string& text) {
  static constexpr std::string_view kWord = "record ";
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(kWord); at != std::string::npos; at = text.find(kWord, at + 1)) {
    const size_t digits = at + kWord.size();
    size_t end = digits;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    const bool word_start = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const bool word_end = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    // A skipped match leaves `from` alone, so its text is copied by the next append or the final
    // return. "record 12b" stays as it is.
    if (end == digits || !word_start || !word_end) continue;
    out.append(text, from, at - from);
    // The word before: "no record 12" needs no "a".
    std::string_view head(text.data(), at);
    if (head.ends_with(' ')) head.remove_suffix(1);
    const size_t word = head.find_last_of(' ');
    head = word == std::string_view::npos ? head : head.substr(word + 1);
    // "cannot read record 12" becomes "cannot read a record".
    const bool article = head == "no" || head == "a" || head == "the" || head == "No";
    out += article ? "record" : "a record";
    from = end;
  }
  return out + text.substr(from);
}

}  // namespace

std::string RoutineName(const std::source_location& where) {
  std::string_view f = where.function_name();
  // Cut the parameter list: the first '(' that does not belong to a
  // lambda's or an operator's own name.
  size_t open = f.find('(');
  // For a call operator the '(' found first is part of "operator()", so the search resumes two
  // characters on. The test open >= 8 keeps the substr start from wrapping.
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
  Failure f;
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
  f.per_record = loops_ > 0;
  // The same failure of another record is the same failure.
  std::string merged = f.per_record ? WithoutRecordNumbers(f.message) : f.message;
  // The size before push_back is the index the new entry will get. As the label is part of the
  // key, the same failure in another step is shown anew.
  auto [at, first] = index_.try_emplace(Key{f.label, f.routine, f.line, f.number, std::move(merged)}, failures_.size());
  if (!first) {
    Failure& earlier = failures_[at->second];
    // Once a second record has failed, the kept message must stop naming the first one.
    if (earlier.count++ == 1) earlier.message = std::get<4>(at->first);
    grown_.insert(at->second);
    // A repeat does not ask the Screen, so only the policy can stop the run here.
    if (in_run_ && policy_ == OnError::kStop) stopping_ = true;
    return;
  }
  // Kept before the Screen is called, so the index just entered in index_ is already valid.
  failures_.push_back(f);
  AfterFailure answer = screen_->ShowFailure(f);
  if (in_run_ && (policy_ == OnError::kStop || answer == AfterFailure::kStop)) stopping_ = true;
}

void ErrorHandler::EndLoop() {
  // An EndLoop without an open loop does nothing, so loops_ cannot go below zero.
  if (loops_ > 0 && --loops_ == 0) Settle();
}

void ErrorHandler::Settle() {
  for (size_t i : grown_) screen_->ShowFailureCount(failures_[i]);
  grown_.clear();
}

}  // namespace qckstart
