/*
 * Numbers the views a read-only table answers from, beginning a new one once the clock shows the
 * bound has passed or when Renew is called.
 */
#include "xbase/base/read_view.h"

#include <chrono>

namespace xbase {

namespace {

class SteadyClock final : public Clock {
 public:
  uint64_t NowMicros() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
};

}  // namespace

Clock* Clock::Steady() {
  static SteadyClock clock;
  return &clock;
}

ReadView::ReadView(Clock* clock) : clock_(clock ? clock : Clock::Steady()), began_(clock_->NowMicros()) {}

uint64_t ReadView::Current() {
  if (looked_) return number_;
  const uint64_t now = clock_->NowMicros();
  // Stays false outside a Moment, so the next call reads the clock again; inside, later calls skip
  // it until the last Moment ends.
  looked_ = moments_ > 0;
  if (now - began_ >= kBoundMicros) {
    ++number_;
    began_ = now;
  }
  return number_;
}

uint64_t ReadView::Renew() {
  began_ = clock_->NowMicros();
  looked_ = moments_ > 0;
  return ++number_;
}

}  // namespace xbase
