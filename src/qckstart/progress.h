// RunProgress: how far an upgrade run is, and a guess at how long it still
// takes. Every step still to come pauses once; each of them with work of
// its own is taken to last as long as the steps with work done so far took
// on average (before any is measured, the pauses alone). Step times differ
// a thousandfold between a step that adds a column to an empty table and
// one that rewrites every payment, so no finer model would do much better;
// the average is steady and settles as the run goes.
//
// Thread safety: one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "qckstart/screen.h"

namespace qckstart {

class RunProgress {
 public:
  // `with_work[i]`: whether the i-th step of the run has a body; `pause`:
  // the pause each step begins with.
  RunProgress(std::vector<bool> with_work, std::chrono::milliseconds pause);

  // The next step has ended; its body took `work` (zero without one).
  void StepDone(std::chrono::nanoseconds work);
  Progress Now() const;

 private:
  std::vector<bool> with_work_;
  std::chrono::milliseconds pause_;
  size_t done_ = 0;
  size_t measured_ = 0;           // steps with work done
  std::chrono::nanoseconds work_{0};  // their bodies' time
  size_t work_to_come_ = 0;       // steps with work not done yet
};

}  // namespace qckstart
