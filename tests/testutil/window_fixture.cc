/*
 * Wires one upgrade window to the objects the fixture owns and takes them apart in reverse order.
 * Attach builds workstation, session and window, in that order; Restart rebuilds the session and
 * the window but keeps the workstation. The window's context holds raw pointers into the fixture,
 * so the window has to go before what they point to. Run needs an earlier Attach, since it uses
 * session, ws and window without a check.
 */
#include "testutil/window_fixture.h"

#include <gtest/gtest.h>

#include "store/control_tables.h"

namespace testutil {

WindowFixture::WindowFixture(qckstart::OnError policy) : errors(&screen, policy), policy_(policy) {
  settings.exclusive = false;
  settings.working_folder = "\\kelmodules\\upgradeit\\";
}

WindowFixture::~WindowFixture() {
  // Before the files they work on (mem_ among them) go.
  window.reset();
  session.reset();
  ws.reset();
}

void WindowFixture::Attach(platform::Env* env, const store::DriveMap& drives) {
  env_ = env;
  ws = std::make_unique<store::Workstation>(env, drives);
  MakeSession();
  MakeWindow();
}

void WindowFixture::Restart() {
  window.reset();
  session.reset();
  // Assigned in place, so the address of screen stays the same and the pointers to it in the error
  // handler and the window context hold.
  screen = ui::ScriptedScreen();
  errors = qckstart::ErrorHandler(&screen, policy_);
  MakeSession();
  MakeWindow();
}

void WindowFixture::MakeSession() {
  session = std::make_unique<xbase::Session>(env_);
  session->set_exclusive_default(false);
}

void WindowFixture::MakeWindow() {
  qckstart::WindowContext c;
  c.session = session.get();
  c.ws = ws.get();
  c.settings = &settings;
  c.screen = &screen;
  c.errors = &errors;
  c.steps = &steps;
  // Captures this, so the callback records into this very fixture. Unless start_for_real is set it
  // starts nothing and reports OK, and the window goes on as after a good start.
  c.start_program = [this](const std::string& program, const std::string& dir) {
    started.push_back(program + " in " + dir);
    return start_for_real ? qckstart::StartDetached(program, dir) : platform::Status::OK();
  };
  c.step_pause = step_pause;
  window = std::make_unique<qckstart::UpgradeWindow>(std::move(c));
}

void WindowFixture::OpenLikeInit() {
  session->CloseAll().IgnoreError();
  platform::Status st = store::OpenControlTable(session.get(), *ws, store::ControlTable::kDdirpath);
  ASSERT_TRUE(st.ok()) << st.ToString();
  auto ddir = store::ReadDdir(*session);
  ASSERT_TRUE(ddir.ok()) << ddir.status().ToString();
  ws->set_ddir(*ddir);
  st = store::OpenControlTable(session.get(), *ws, store::ControlTable::kPass);
  ASSERT_TRUE(st.ok()) << st.ToString();
}

void WindowFixture::Run() {
  OpenLikeInit();
  window->Upgrade();
}

std::vector<std::string> WindowFixture::MessagesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& m : screen.messages())
    if (m.rfind(prefix, 0) == 0) out.push_back(m);
  return out;
}

}  // namespace testutil
