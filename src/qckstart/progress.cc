/*
 * Counts finished steps and estimates the time left from the steps measured so far; StepDone must
 * be called once a step, in run order, since the count doubles as the index into the flags.
 */
#include "qckstart/progress.h"

#include <algorithm>
#include <utility>

namespace qckstart {

RunProgress::RunProgress(std::vector<bool> with_work, std::chrono::milliseconds pause)
    : with_work_(std::move(with_work)), pause_(pause) {
  work_to_come_ = static_cast<size_t>(std::count(with_work_.begin(), with_work_.end(), true));
}

void RunProgress::StepDone(std::chrono::nanoseconds work) {
  if (done_ >= with_work_.size()) return;
  if (with_work_[done_]) {
    ++measured_;
    work_ += work;
    --work_to_come_;
  }
  ++done_;
}

Progress RunProgress::Now() const {
  using std::chrono::duration;
  Progress p;
  p.done = done_;
  p.total = with_work_.size();
  const size_t to_come = p.total - done_;
  duration<double> left = pause_ * static_cast<double>(to_come);
  // With 10 steps to come, 4 of them with work, a pause of 1 s and 2 measured steps of 6 s
  // together: 10 + 3 * 4 = 22 s.
  if (measured_ > 0) left += work_ / static_cast<double>(measured_) * static_cast<double>(work_to_come_);
  p.left = std::chrono::round<std::chrono::seconds>(left);
  return p;
}

}  // namespace qckstart
