// ErrorHandler: the one place every failure of the tool goes to: the
// failed open of a control table, each failed step operation, a failed
// stamp of a label, the copy and start of the suite's program.
//
// Each failure is shown through the Screen as it happens and kept, so that
// the end of the run lists them all again; none is dropped. The same
// failure (number and message) at the same place (step, routine, line)
// again is counted, not shown again: a record loop that fails on every
// record is one failure with a count, and one box. Inside a record loop a
// record's number in the message does not count ("record 12" and "record
// 13" are the same failure, which then says "a record"). The counts that
// grew are told to the Screen once the record loop or the step is over. With
// OnError::kStop (or when the front-end asks for it) the first failure
// makes stopping() true: the running step does nothing more and records
// no label, and the run ends.
//
// Thread safety: one thread.
#pragma once

#include <map>
#include <set>
#include <source_location>
#include <string>
#include <tuple>
#include <vector>

#include "platform/status.h"
#include "qckstart/screen.h"

namespace qckstart {

enum class OnError { kContinue, kStop };

class ErrorHandler {
 public:
  // REQUIRES: screen outlives the handler.
  ErrorHandler(Screen* screen, OnError policy) : screen_(screen), policy_(policy) {}

  // `failure` must not be OK (an OK status is a fault of the caller and
  // is reported as such, never dropped).
  void Report(const platform::Status& failure,
              const std::source_location& where = std::source_location::current());
  void Report(const platform::Status& failure, std::string routine, int line);

  // From here on a failure can stop: the upgrade run has begun.
  void BeginRun() { in_run_ = true; }

  // The label of the step that is running, given with every failure.
  void EnterStep(std::string label) {
    Settle();
    label_ = std::move(label);
  }
  void LeaveStep() {
    Settle();
    label_.clear();
  }
  const std::string& step_label() const { return label_; }

  // A record loop runs: the failures reported until the matching EndLoop
  // are the loop's records'. Loops nest; the end of the outermost settles.
  void BeginLoop() { ++loops_; }
  void EndLoop();
  // Tells the Screen of each failure whose count grew since it was last
  // told (in the order the failures first happened).
  void Settle();

  bool stopping() const { return stopping_; }
  const std::vector<Failure>& failures() const { return failures_; }

 private:
  Screen* screen_;
  OnError policy_;
  std::string label_;
  bool in_run_ = false;
  bool stopping_ = false;
  int loops_ = 0;
  std::vector<Failure> failures_;
  // Where each failure is in failures_, by what makes two the same.
  using Key = std::tuple<std::string, std::string, int, int, std::string>;
  std::map<Key, size_t> index_;
  std::set<size_t> grown_;  // counted again since the last Settle
};

// The bare name of the function at `where` ("v105a" from
// "void steps::v105a(qckstart::StepOps&)").
std::string RoutineName(const std::source_location& where);

}  // namespace qckstart
