#include "upgradeit/application.h"

#include "upgradeit/runtime.h"

namespace upgradeit {

Runtime::Runtime(platform::Env* e, store::DriveMap drives, qckstart::Screen* s, qckstart::OnError policy)
    : env(e), ws(e, std::move(drives)), session(e), screen(s), errors(s, policy) {}

Runtime::~Runtime() = default;

AppShell::~AppShell() = default;

void InstallUpgradeitMenu(qckstart::Screen* screen) {
  qckstart::MenuBar bar;
  bar.pads.push_back({"Quit", 'Q', /*show_key_label=*/false});
  screen->SetMenuBar(bar);
}

void AppShell::Show() {
  qckstart::Screen* screen = rt_->screen;
  screen->SetCaption(caption_);
  if (startup_menu_ == "upgradeit") {
    InstallUpgradeitMenu(screen);
  } else {
    rt_->errors.Report(platform::NotFound("menu " + startup_menu_ + " does not exist"), "Show", __LINE__);
  }
  if (startup_form_ != "qckstart") {
    rt_->errors.Report(platform::NotFound("form " + startup_form_ + " does not exist"), "Show", __LINE__);
    return;
  }
  qckstart::WindowContext ctx;
  ctx.session = &rt_->session;
  ctx.ws = &rt_->ws;
  ctx.settings = &rt_->settings;
  ctx.screen = screen;
  ctx.errors = &rt_->errors;
  ctx.steps = &rt_->steps;
  ctx.start_program = rt_->start_program;
  ctx.start_main_program = rt_->start_main_program;
  ctx.step_pause = rt_->step_pause;
  ctx.time_steps = rt_->time_steps;
  ctx.observer = rt_->observer;
  ctx.run_guard = rt_->run_guard;
  form_ = std::make_unique<qckstart::UpgradeWindow>(std::move(ctx));
  open_forms_ = 1;
  form_->Open();
  rt_->offer = form_->offer();
  screen->RunEventLoop(*this);
  if (form_->state() == qckstart::UpgradeWindow::State::kEnded) open_forms_ = 0;
}

bool AppShell::Shutdown() {
  if (form_ && form_->state() == qckstart::UpgradeWindow::State::kRunning) {
    rt_->screen->ShowNote("The upgrade is running; the program ends by itself when it is done.");
    return false;
  }
  if (form_ && form_->state() == qckstart::UpgradeWindow::State::kIdle) {
    form_->Exit();
    open_forms_ = 0;
  } else {
    Cleanup(rt_);
  }
  rt_->quit = true;
  return true;
}

void AppShell::OnButton(qckstart::Control button) {
  if (form_) form_->OnButton(button);
  if (form_ && form_->state() == qckstart::UpgradeWindow::State::kEnded) open_forms_ = 0;
}

void AppShell::OnQuit() {
  if (rt_->settings.shutdown_handler) {
    rt_->settings.shutdown_handler();
    return;
  }
  Cleanup(rt_);
  rt_->quit = true;
}

bool ShutDown(Runtime* rt) {
  if (rt->goapp) return rt->goapp->Shutdown();
  Cleanup(rt);
  rt->quit = true;
  return true;
}

void Cleanup(Runtime* rt) {
  platform::Status st = rt->session.CloseAll();
  if (!st.ok()) rt->errors.Report(st, "Cleanup", __LINE__);
  rt->screen->EndEventLoop();
}

}  // namespace upgradeit
