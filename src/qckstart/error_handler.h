// ErrorHandler: the one place every failure of the tool goes to: the
// failed open of a control table, each failed step operation, a failed
// stamp of a label, the copy and start of the suite's program.
//
// Each failure is shown through the Screen as it happens and kept, so that
// the end of the run lists them all again; none is dropped. With
// OnError::kStop (or when the front-end asks for it) the first failure
// makes stopping() true: the running step does nothing more and records
// no label, and the run ends.
//
// Thread safety: one thread.
#pragma once

#include <source_location>
#include <string>
#include <vector>

#include "platform/status.h"
#include "ui/screen.h"

namespace qckstart {

enum class OnError { kContinue, kStop };

class ErrorHandler {
 public:
  // REQUIRES: screen outlives the handler.
  ErrorHandler(ui::Screen* screen, OnError policy) : screen_(screen), policy_(policy) {}

  // `failure` must not be OK (an OK status is a fault of the caller and
  // is reported as such, never dropped).
  void Report(const platform::Status& failure,
              const std::source_location& where = std::source_location::current());
  void Report(const platform::Status& failure, std::string routine, int line);

  // From here on a failure can stop: the upgrade run has begun.
  void BeginRun() { in_run_ = true; }

  // The label of the step that is running, given with every failure.
  void EnterStep(std::string label) { label_ = std::move(label); }
  void LeaveStep() { label_.clear(); }
  const std::string& step_label() const { return label_; }

  bool stopping() const { return stopping_; }
  OnError policy() const { return policy_; }
  const std::vector<ui::Failure>& failures() const { return failures_; }

 private:
  ui::Screen* screen_;
  OnError policy_;
  std::string label_;
  bool in_run_ = false;
  bool stopping_ = false;
  std::vector<ui::Failure> failures_;
};

// The bare name of the function at `where` ("v105a" from
// "void steps::v105a(qckstart::StepOps&)").
std::string RoutineName(const std::source_location& where);

}  // namespace qckstart
