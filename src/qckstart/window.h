// UpgradeWindow: the upgrade window `qckstart` without its drawing: Init,
// the Upgrade button that walks the version ladder, the Exit button, and
// the step frame every step runs in.
//
// The window shows itself through a Screen (screen.h) and works with the
// program's one session of work areas, the workstation and the settings
// the launcher made. Every failure goes to the ErrorHandler; nothing here
// stops on one except where the handler is stopping or going on would
// repeat work:
//   - a label that cannot be read from `pass` ends the walk of the ladder
//     (the next comparison would be a guess);
//   - with the handler stopping, the running step records no label, no
//     later step runs and the suite's program is neither copied nor
//     started.
//
// Thread safety: one thread; the whole run is one button press.
#pragma once

#include <chrono>
#include <functional>
#include <source_location>
#include <string>

#include "platform/status.h"
#include "qckstart/error_handler.h"
#include "qckstart/ladder.h"
#include "qckstart/offer.h"
#include "qckstart/progress.h"
#include "qckstart/screen.h"
#include "qckstart/settings.h"
#include "qckstart/step_registry.h"
#include "store/workstation.h"
#include "xbase/session.h"

namespace qckstart {

// Starts a program at a host path without waiting for it.
using ProgramStarter = std::function<platform::Status(const std::string& program, const std::string& working_dir)>;
// Makes the program runnable, then starts it detached (platform/process.h).
platform::Status StartDetached(const std::string& program, const std::string& working_dir);

// Told what an upgrade run does while it does it (the history of runs
// keeps it), so that a run cut short has said how far it came.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Upgrade was pressed; `stored` is the label pass holds.
  virtual void RunStarted(const std::string& stored) = 0;
  // A step is over: its label recorded in pass or not (stopped, or the
  // stamp failed); its failures are in the handler, settled.
  virtual void StepEnded(const Rung& rung, bool recorded) = 0;
  // The walk of the ladder is over, before the suite's program starts.
  virtual void RunEnded(const RunReport& report) = 0;
};

// What a run does around its steps that is no step: the restore point
// (restore_point.h).
class RunGuard {
 public:
  virtual ~RunGuard() = default;
  // Before the first step, with the label pass holds. A failure ends the
  // run there: no step runs and kel.exe is neither copied nor started.
  // `note`, when set, is shown.
  virtual platform::Status BeforeSteps(const std::string& stored, std::string* note) = 0;
  // Once the run's tables are closed, whatever happened in it.
  virtual platform::Status AfterSteps(const RunReport& report) = 0;
};

struct WindowContext {
  xbase::Session* session = nullptr;
  store::Workstation* ws = nullptr;
  Settings* settings = nullptr;
  Screen* screen = nullptr;
  ErrorHandler* errors = nullptr;
  const StepRegistry* steps = nullptr;
  ProgramStarter start_program = StartDetached;
  bool start_main_program = true;  // false: --no-start
  // The pause of "Preparing for Version X" (a front-end may end it early).
  std::chrono::milliseconds step_pause{1000};
  // After each step with work, a note of how long its body took (--timings).
  bool time_steps = false;
  RunObserver* observer = nullptr;  // none: nobody is told
  RunGuard* run_guard = nullptr;  // none: the run keeps no restore point
};

class UpgradeWindow {
 public:
  enum class State { kClosed, kIdle, kRunning, kEnded };

  // REQUIRES: every pointer of ctx is set and outlives the window.
  explicit UpgradeWindow(WindowContext ctx) : c_(std::move(ctx)) {}

  // Shows the window with its controls as they start, then runs Init.
  void Open();
  // The steps of Init, in order.
  void Init();
  // Upgrade or Exit pressed; a button that is disabled, or pressed when
  // the window is not idle, does nothing.
  void OnButton(Control button);
  // Closes all tables, ends the event loop and releases the window.
  void Exit();

  // Walks the ladder from the label in `pass` (the run behind Upgrade,
  // without the buttons): public for tests.
  void Upgrade();
  // One step in its frame. Public for tests.
  void RunStep(const Rung& rung);

  State state() const { return state_; }
  bool upgrade_enabled() const { return upgrade_enabled_; }
  // What Init decided, and why Upgrade is not offered when it is not.
  const Offer& offer() const { return offer_; }
  const RunReport& report() const { return report_; }

 private:
  // Failures of the window's own statements carry its routine's name
  // ("Init", "Upgrade", a step's name for its frame) and the line here.
  void Fail(const platform::Status& st, const std::string& routine,
            std::source_location where = std::source_location::current());
  void CloseAll(const std::string& routine, std::source_location where = std::source_location::current());
  // The guard's part before the first step; false when the run must not start.
  bool BeforeSteps();
  // The labels of steps without work are recorded without waiting for the
  // disk (a power cut can take some of them back, and the run then shows
  // those steps again); the next CloseAll makes them durable, before a
  // step's marker or the run's end relies on them.
  void SettleLabels(const std::string& routine, std::source_location where = std::source_location::current());
  RunProgress PlanProgress() const;

  WindowContext c_;
  State state_ = State::kClosed;
  bool upgrade_enabled_ = true;
  Offer offer_;
  RunReport report_;
  std::chrono::nanoseconds last_work_{0};  // how long the last step's body took
  bool labels_unsynced_ = false;
};

}  // namespace qckstart
