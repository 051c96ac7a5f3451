// WindowFixture: the upgrade window with everything it works with, on a
// workstation a test has made: the workstation, a session, the settings, a
// scripted screen, the error handler and the step registry. Programs the
// window "starts" are recorded; they start for real only when asked.
//
// A test makes its installation first (in mem(), or in an Env of its own),
// then calls Attach with the installation's drives.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "qckstart/error_handler.h"
#include "qckstart/settings.h"
#include "qckstart/step_registry.h"
#include "qckstart/window.h"
#include "store/workstation.h"
#include "ui/scripted.h"
#include "xbase/session.h"

namespace testutil {

class WindowFixture {
 public:
  explicit WindowFixture(qckstart::OnError policy = qckstart::OnError::kContinue);
  ~WindowFixture();
  WindowFixture(const WindowFixture&) = delete;
  WindowFixture& operator=(const WindowFixture&) = delete;

  // Files in memory, for a test without an Env of its own.
  platform::MemEnv& mem() { return mem_; }

  // The workstation of `env` under `drives`, a session of shared opens on
  // it and the window. REQUIRES: env outlives the fixture.
  void Attach(platform::Env* env, const store::DriveMap& drives);
  // The program ends as it is and a new one starts on the same files: a
  // fresh session, screen and error handler (the workstation, settings and
  // steps stay).
  void Restart();

  // What Init leaves for the run, without the lookup in upgrades (which
  // needs the index): what a step before left open closed, ddirpath and
  // pass open, ddir set.
  void OpenLikeInit();
  // Upgrade as the button runs it, from the state Init leaves.
  void Run();
  // The message-window texts that begin with `prefix`.
  std::vector<std::string> MessagesStartingWith(const std::string& prefix) const;

  std::unique_ptr<store::Workstation> ws;
  std::unique_ptr<xbase::Session> session;
  qckstart::Settings settings;
  ui::ScriptedScreen screen;
  qckstart::ErrorHandler errors;
  qckstart::StepRegistry steps;
  // The pause of "Preparing for Version X"; set before Attach.
  std::chrono::milliseconds step_pause{1000};
  std::vector<std::string> started;  // "<program> in <folder>", each start
  bool start_for_real = false;       // on a real file system: start kel.exe too
  std::unique_ptr<qckstart::UpgradeWindow> window;

 private:
  void MakeSession();
  void MakeWindow();

  platform::MemEnv mem_;
  platform::Env* env_ = nullptr;
  qckstart::OnError policy_;
};

}  // namespace testutil
