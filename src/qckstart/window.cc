#include "qckstart/window.h"

#include <cstdio>

#include "platform/process.h"
#include "qckstart/dialog.h"
#include "qckstart/engine_ops.h"
#include "qckstart/progress.h"
#include "store/control_tables.h"
#include "store/step_marker.h"

namespace qckstart {

using platform::Result;
using platform::Status;
using store::ControlTable;

namespace {

// "0.123", for the notes of --timings.
std::string SecondsSince(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", took.count());
  return seconds;
}

}  // namespace

Status StartDetached(const std::string& program, const std::string& working_dir) {
  RETURN_IF_ERROR(platform::MakeExecutable(program));
  return platform::StartProgram(program, {}, working_dir);
}

void UpgradeWindow::Fail(const Status& st, const std::string& routine, std::source_location where) {
  c_.errors->Report(st, routine, static_cast<int>(where.line()));
}

void UpgradeWindow::CloseAll(const std::string& routine, std::source_location where) {
  Status st = c_.session->CloseAll();
  if (!st.ok()) Fail(st, routine, where);
}

void UpgradeWindow::SettleLabels(const std::string& routine, std::source_location where) {
  if (!labels_unsynced_) return;
  labels_unsynced_ = false;
  if (int area = c_.session->FindAlias("pass"); area != 0) {
    c_.session->Area(area)->set_sync_on_close(true);
    return;
  }
  // Closed meanwhile: opened again only for its close to sync it.
  Status st = store::OpenControlTable(c_.session, *c_.ws, ControlTable::kPass);
  if (!st.ok()) Fail(st, routine, where);
}

void UpgradeWindow::Open() {
  c_.screen->OpenDialog(UpgradeDialog());
  state_ = State::kIdle;
  upgrade_enabled_ = true;
  Init();
}

void UpgradeWindow::Init() {
  const std::string kRoutine = "Init";
  xbase::Session* s = c_.session;
  c_.settings->four_digit_years = true;
  CloseAll(kRoutine);
  c_.settings->multi_locks = true;
  c_.ws->set_ddir("");

  c_.screen->ShowMessage("Loading Directory Database");
  Status st = store::OpenControlTable(s, *c_.ws, ControlTable::kDdirpath);
  if (!st.ok()) Fail(st, kRoutine);
  Result<std::string> ddir = store::ReadDdir(*s);
  if (ddir.ok()) {
    c_.ws->set_ddir(*ddir);
  } else {
    Fail(ddir.status(), kRoutine);
  }

  c_.screen->ShowMessage("Loading Pass Database");
  st = store::OpenControlTable(s, *c_.ws, ControlTable::kPass);
  if (!st.ok()) Fail(st, kRoutine);

  c_.screen->ShowMessage("Loading Company Database");
  st = store::OpenControlTable(s, *c_.ws, ControlTable::kCompany);
  if (!st.ok()) Fail(st, kRoutine);
  st = store::OpenControlTable(s, *c_.ws, ControlTable::kUpgrades);
  if (!st.ok()) Fail(st, kRoutine);

  // Look the stored label up among the versions offered. Any failure on
  // the way leaves Upgrade not offered.
  OfferFacts facts;
  bool readable = true;
  xbase::Table* upgrades = nullptr;
  Status version_record = store::CheckVersionRecord(*s, *c_.ws);
  // A pass that did not open is a failure reported already; its label is
  // then simply unreadable.
  if (version_record.code() == platform::ErrorCode::kNoTable) version_record = Status::OK();
  Result<std::string> stored = store::ReadTrimmedField(*s, "pass", "version");
  if (!version_record.ok()) {
    // Reported below, once the window knows it offers nothing.
  } else if (!stored.ok()) {
    Fail(stored.status(), kRoutine);
    readable = false;
  } else {
    facts.stored = *stored;
  }
  st = s->Select("upgrades");
  if (!st.ok()) {
    Fail(st, kRoutine);
    readable = false;
  } else {
    upgrades = s->current();
    st = upgrades->SetOrder("prevvers");
    if (!st.ok()) {
      Fail(st, kRoutine);
      readable = false;
    }
  }
  if (readable && version_record.ok()) {
    Result<bool> seek = upgrades->Seek(xbase::Value::Char(facts.stored), /*partial=*/true);
    if (!seek.ok()) {
      Fail(seek.status(), kRoutine);
      readable = false;
    } else if (*seek) {
      Result<std::string> prev = store::ReadTrimmedField(*s, "upgrades", "prevvers");
      if (prev.ok()) {
        facts.listed = *prev;
      } else {
        Fail(prev.status(), kRoutine);
        readable = false;
      }
    }
  }
  if (readable && version_record.ok()) {
    // The newest version: the last row in prevvers order.
    st = upgrades->GoBottom();
    if (!st.ok()) {
      Fail(st, kRoutine);
      readable = false;
    } else if (!upgrades->eof()) {
      Result<std::string> newest = store::ReadTrimmedField(*s, "upgrades", "version");
      if (newest.ok()) {
        facts.newest = *newest;
      } else {
        Fail(newest.status(), kRoutine);
        readable = false;
      }
    }
  }
  if (readable && version_record.ok()) {
    st = LookAtMainProgram(*c_.ws, &facts);
    if (!st.ok()) Fail(st, kRoutine);
  }

  if (!version_record.ok()) {
    offer_ = Offer{OfferKind::kNoVersion, "", "", version_record.message()};
    Fail(version_record, kRoutine);
  } else if (!readable) {
    offer_ = Offer{OfferKind::kUnreadable, "", "", "Upgrade is not offered: the control tables cannot be read."};
  } else {
    offer_ = DecideOffer(facts);
  }
  c_.screen->SetLabel(Control::kOldversion, offer_.oldversion);
  if (!offer_.offered()) {
    upgrade_enabled_ = false;
    c_.screen->EnableButton(Control::kUpgrade, false);
  } else {
    c_.screen->SetLabel(Control::kNewversion, offer_.newversion);
    c_.screen->Refresh();
  }
  c_.screen->ClearMessage();
  // Say why the button is off, unless a failure already did; after the
  // clear, so that it stays in view.
  if (offer_.kind == OfferKind::kAtNewest || offer_.kind == OfferKind::kNotListed) c_.screen->ShowNote(offer_.why);
}

void UpgradeWindow::OnButton(Control button) {
  if (state_ != State::kIdle) return;
  if (button == Control::kUpgrade && upgrade_enabled_) {
    Upgrade();
  } else if (button == Control::kExit) {
    Exit();
  }
}

void UpgradeWindow::Exit() {
  CloseAll("Exit");
  c_.screen->EndEventLoop();
  c_.screen->ReleaseDialog();
  state_ = State::kEnded;
}

void UpgradeWindow::RunStep(const Rung& rung) {
  const std::string& routine = rung.step;
  ErrorHandler* errors = c_.errors;
  errors->EnterStep(rung.label);
  // The label this step lifts from; without it (the walk has said why) a
  // repeat cannot be told, and the step runs as any other.
  Result<std::string> from = store::ReadTrimmedField(*c_.session, "pass", "version");
  const StepBody* body = c_.steps != nullptr ? c_.steps->Find(rung.step) : nullptr;
  if (body != nullptr) SettleLabels(routine);
  CloseAll(routine);
  c_.screen->ShowMessagePaused("Preparing for Version " + rung.shown, c_.step_pause);
  c_.screen->ShowMessage("Upgrading to Version " + rung.shown + ".  Please Wait.");
  // In view while the work runs; a step without work is over before anyone
  // could read it, and a front-end may leave it undrawn.
  if (body != nullptr) c_.screen->Refresh();

  bool marked = false, repeat = false;
  if (body != nullptr && !errors->stopping() && from.ok()) {
    // A marker of this very step, left while pass held the label it holds
    // now, means the last run was cut short inside this step.
    const store::StepMarker mark{rung.label, *from};
    Result<std::optional<store::StepMarker>> left = store::ReadStepMarker(*c_.ws);
    if (!left.ok()) Fail(left.status(), routine);
    repeat = left.ok() && *left == mark;
    if (!errors->stopping()) {
      Status st = store::WriteStepMarker(*c_.ws, mark);
      if (st.ok()) {
        marked = true;
      } else {
        Fail(st, routine);
      }
    }
  }
  last_work_ = {};
  if (body != nullptr && !errors->stopping()) {
    const auto start = std::chrono::steady_clock::now();
    EngineOps ops(c_.session, c_.ws, errors, c_.screen);
    ops.set_repeat(repeat);
    (*body)(ops);
    ops.Finish();
    report_.already_done += ops.already_done();
    last_work_ = std::chrono::steady_clock::now() - start;
    if (c_.time_steps) {
      const std::chrono::duration<double> took = last_work_;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", took.count());
      c_.screen->ShowNote("Step " + rung.shown + " took " + seconds + " s");
    }
  }
  ++report_.steps_run;
  if (body != nullptr) ++report_.steps_with_work;

  CloseAll(routine);
  if (errors->stopping()) {
    // The label stays unrecorded, so the next run does this step again.
    report_.stopped = true;
    report_.stopped_at = rung.label;
    errors->LeaveStep();
    if (c_.observer != nullptr) c_.observer->StepEnded(rung, /*recorded=*/false);
    return;
  }
  c_.screen->ShowMessage("Loading Pass Database");
  Status st = store::OpenControlTable(c_.session, *c_.ws, ControlTable::kPass);
  if (st.ok()) st = store::StampLabel(c_.session, rung.label);
  if (!st.ok()) Fail(st, routine);
  if (errors->stopping()) {
    report_.stopped = true;
    report_.stopped_at = rung.label;
  }
  errors->LeaveStep();  // the label is recorded, whatever fails now
  const bool recorded = st.ok();
  bool durable = false;
  if (marked && st.ok() && !errors->stopping()) {
    // The label on disk before the marker goes: a crash in between leaves
    // the marker with the label, never the old label without the marker.
    st = c_.session->current()->Flush();
    durable = st.ok();
    if (st.ok()) st = store::RemoveStepMarker(*c_.ws);
    if (!st.ok()) Fail(st, routine);
  }
  if (recorded && (body == nullptr || durable)) {
    if (int area = c_.session->FindAlias("pass"); area != 0) c_.session->Area(area)->set_sync_on_close(false);
    if (!durable) labels_unsynced_ = true;
  }
  if (c_.observer != nullptr) c_.observer->StepEnded(rung, recorded);
}

bool UpgradeWindow::BeforeSteps() {
  // Without a label the walk of the ladder says why and stops.
  Result<std::string> stored = store::ReadTrimmedField(*c_.session, "pass", "version");
  if (!stored.ok()) return true;
  const auto start = std::chrono::steady_clock::now();
  std::string note;
  Status st = c_.run_guard->BeforeSteps(*stored, &note);
  if (!st.ok()) {
    Fail(st, "Upgrade");
    return false;
  }
  if (!note.empty()) c_.screen->ShowMessage(note);
  if (c_.time_steps && !note.empty()) c_.screen->ShowNote("The restore point took " + SecondsSince(start) + " s");
  return true;
}

// The steps above the label stored now, as the walk will meet them. A label
// that cannot be read makes an empty plan: the walk stops at once.
RunProgress UpgradeWindow::PlanProgress() const {
  std::vector<bool> with_work;
  Result<std::string> stored = store::ReadTrimmedField(*c_.session, "pass", "version");
  if (stored.ok()) {
    for (const Rung& rung : Ladder::Get().rungs())
      if (LabelBelow(*stored, rung.label)) with_work.push_back(c_.steps != nullptr && c_.steps->Find(rung.step));
  }
  return RunProgress(std::move(with_work), c_.step_pause);
}

void UpgradeWindow::Upgrade() {
  const std::string kRoutine = "Upgrade";
  ErrorHandler* errors = c_.errors;
  state_ = State::kRunning;
  report_ = RunReport{};
  errors->BeginRun();
  c_.settings->overwrite_prompt = false;
  c_.screen->EnableButton(Control::kUpgrade, false);
  c_.screen->EnableButton(Control::kExit, false);
  if (c_.observer != nullptr) {
    Result<std::string> from = store::ReadTrimmedField(*c_.session, "pass", "version");
    c_.observer->RunStarted(from.ok() ? *from : offer_.oldversion);
  }

  const bool started = c_.run_guard == nullptr || BeforeSteps();
  RunProgress progress = PlanProgress();
  for (const Rung& rung : Ladder::Get().rungs()) {
    if (!started) break;
    Result<std::string> stored = store::ReadTrimmedField(*c_.session, "pass", "version");
    if (!stored.ok()) {
      Fail(stored.status().WithContext("the run cannot tell which versions are done and stops before " +
                                       rung.label),
           kRoutine);
      break;
    }
    if (!LabelBelow(*stored, rung.label)) continue;
    c_.screen->ShowProgress(progress.Now());
    RunStep(rung);
    progress.StepDone(last_work_);
    if (errors->stopping()) break;
  }
  if (!errors->stopping() && progress.Now().total > 0) c_.screen->ShowProgress(progress.Now());

  if (started && !errors->stopping()) {
    c_.screen->ShowMessage("Copying Executable File.  Please Wait.");
    Status st = c_.ws->files().CopyFile(c_.ws->Shared(kNewMainProgram), c_.ws->Local(kMainProgram));
    if (!st.ok()) Fail(st, kRoutine);
    if (!errors->stopping()) c_.screen->ShowMessage("Upgrades Complete.  Restarting Program.");
  }
  c_.settings->overwrite_prompt = true;
  SettleLabels(kRoutine);
  CloseAll(kRoutine);
  if (started && c_.run_guard != nullptr) {
    const auto start = std::chrono::steady_clock::now();
    Status st = c_.run_guard->AfterSteps(report_);
    if (!st.ok()) Fail(st, kRoutine);
    if (c_.time_steps) {
      c_.screen->ShowNote("The restore point's record of the run's end took " + SecondsSince(start) + " s");
    }
  }
  c_.screen->EndEventLoop();
  c_.screen->ReleaseDialog();
  state_ = State::kEnded;

  report_.failures = errors->failures();
  if (c_.observer != nullptr) c_.observer->RunEnded(report_);
  c_.screen->ShowRunEnd(report_);
  if (!started) {
    c_.screen->ShowNote("kel.exe is not started: no step was run.");
    return;
  }
  if (errors->stopping()) {
    c_.screen->ShowNote("kel.exe is not started: the run stopped at a failure.");
    return;
  }
  if (!c_.start_main_program) {
    c_.screen->ShowNote("kel.exe is not started (--no-start).");
    return;
  }
  const std::string program = c_.ws->Local(kMainProgram);
  Result<std::string> host = c_.ws->HostPath(program);
  if (!host.ok()) {
    Fail(host.status().WithContext("cannot start " + program), kRoutine);
    return;
  }
  std::string working_dir;
  if (!c_.settings->working_folder.empty()) {
    Result<std::string> wd = c_.ws->HostPath(c_.settings->working_folder);
    if (wd.ok()) working_dir = *wd;
  }
  Status st = c_.start_program(*host, working_dir);
  if (!st.ok()) Fail(st.WithContext("cannot start " + program), kRoutine);
}

}  // namespace qckstart
