// Runtime: what the one run of the program shares: the workstation, the
// session of work areas, the run-time settings, the screen, the error
// handler, the step bodies and the public variable `goapp`.
//
// Thread safety: one thread.
#pragma once

#include <chrono>
#include <memory>

#include "qckstart/error_handler.h"
#include "qckstart/screen.h"
#include "qckstart/settings.h"
#include "qckstart/step_registry.h"
#include "qckstart/window.h"
#include "store/workstation.h"
#include "xbase/session.h"

namespace upgradeit {

class cApplication;

struct Runtime {
  // REQUIRES: env and screen outlive the runtime.
  Runtime(platform::Env* env, store::DriveMap drives, qckstart::Screen* screen, qckstart::OnError policy);
  ~Runtime();

  platform::Env* env;
  store::Workstation ws;
  xbase::Session session;
  qckstart::Settings settings;
  qckstart::Screen* screen;
  qckstart::ErrorHandler errors;
  qckstart::StepRegistry steps;
  qckstart::ProgramStarter start_program = qckstart::StartDetached;
  bool start_main_program = true;
  std::chrono::milliseconds step_pause{1000};
  bool time_steps = false;
  // Told of the run as it goes (the history of runs); none when null.
  qckstart::RunObserver* observer = nullptr;
  // The restore point around the run (none when null).
  qckstart::RunGuard* run_guard = nullptr;

  // `goapp`: the application object, from its creation by the launcher
  // until the event loop has ended.
  std::unique_ptr<cApplication> goapp;
  // Set when a quit request ended the program.
  bool quit = false;
  // What the upgrade window's Init decided (kept when the window is gone).
  qckstart::Offer offer;
};

}  // namespace upgradeit
