// DrawThrottle: how often a front-end draws the updates that need not show
// at once (a message without a pause, the progress of a run). A step may
// send one message per record; drawing each would cost more than the step
// itself, and nobody reads twenty texts a second.
//
// The first update after anything else was drawn shows at once; after it,
// updates show at most once per interval and the others are held. The
// front-end keeps what is held (the latest text wins) and draws it before
// anything else it shows or waits for: a pause, a clear, a failure, a
// question, the end of the run.
//
// The end of a pause is held too, as though drawn then: what follows it
// within the interval is held with it, and is never drawn when the next
// pause comes first (a step with nothing to do is over in a millisecond).
// Whoever must have a text in view before long work says so (Refresh).
//
// Thread safety: one thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/coarse_clock.h"

namespace ui {

// Where a front-end reads the time: the steady clock, or a test's. It is
// read for every message, so cheaply: a few milliseconds off is nothing
// next to the interval.
using NowFn = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point SteadyNow() { return platform::CoarseSteadyNow(); }

class DrawThrottle {
 public:
  static constexpr std::chrono::milliseconds kInterval{50};  // about 20 draws a second

  explicit DrawThrottle(NowFn now = SteadyNow) : now_(std::move(now)) {}
  void set_clock(NowFn now) { now_ = std::move(now); }

  // An update came: true when it is to be drawn now, false when it is held.
  bool Admit() {
    const auto t = now_();
    if (last_ && t - *last_ < kInterval) {
      held_ = true;
      return false;
    }
    last_ = t;
    held_ = false;
    return true;
  }
  // A change made now need not show yet: it is held, and so is what comes
  // within the interval.
  void Hold() {
    last_ = now_();
    held_ = true;
  }
  // Everything shows now: nothing is held, and the next update draws at once.
  void Shown() {
    last_.reset();
    held_ = false;
  }
  // An update is waiting to be drawn.
  bool held() const { return held_; }

 private:
  NowFn now_;
  std::optional<std::chrono::steady_clock::time_point> last_;  // the last update drawn at once
  bool held_ = false;
};

}  // namespace ui
