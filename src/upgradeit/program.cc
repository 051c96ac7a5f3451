#include "upgradeit/program.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/process.h"
#include "qckstart/plan.h"
#include "steps/catalogue.h"
#include "store/control_tables.h"
#include "store/paths.h"
#include "upgradeit/printed.h"
#include "ui/batch.h"
#include "ui/console.h"
#include "ui/desktop.h"
#include "upgradeit/check_restore.h"
#include "upgradeit/command_line.h"
#include "upgradeit/history.h"
#include "upgradeit/json_output.h"
#include "upgradeit/launcher.h"
#include "upgradeit/run_record.h"
#include "upgradeit/set_version.h"

namespace upgradeit {

namespace {

// A command whose output is its work has failed when nobody can read it.
int Deliver(std::FILE* out, std::FILE* err, const std::string& text, int exit) {
  return PrintOrSay(out, err, text) ? exit : kExitNotRun;
}

#ifdef _WIN32
constexpr bool kNativeDrives = true;
#else
constexpr bool kNativeDrives = false;
#endif

// kNotFound, saying so, when the local root holds no installation: the
// directory table is the first thing a run reads.
platform::Status CheckInstallation(const store::PathResolver& resolver) {
  const std::string table = std::string(store::kDdirpathTable) + ".dbf";
  auto host = resolver.Resolve(store::Local(table));
  if (!host.ok()) return host.status();
  if (resolver.env()->FileExists(*host)) return platform::Status::OK();
  auto root = store::WinPath::Parse(store::kLocalRoot);
  const std::string named = root.ok() ? root->ToString() : std::string(store::kLocalRoot);
  return platform::NotFound("no workstation installation under " + named + " (no " + table + ")");
}

// In place of an exit status: the run goes on.
constexpr int kGoOn = -1;

// The options and the drives they map, or the exit status of a command line
// that ends the program here (what it says printed).
int ParseOptions(int argc, const char* const* argv, std::FILE* out, std::FILE* err, Options* o,
                 store::DriveMap* drives) {
  ParsedCommandLine cl = ParseCommandLine(argc, argv, kNativeDrives);
  if (cl.exit_code >= 0) {
    Print(out, cl.out);
    Print(err, cl.err);
    return cl.exit_code;
  }
  *o = std::move(cl.options);
  if (!kNativeDrives) {
    auto mapped = store::DriveMap::FromMappings(o->drives, o->current_drive);
    if (!mapped.ok()) {
      Print(err, "upgradeit: " + mapped.status().message() + "\nRun with --help for more information.\n");
      return kExitUsage;
    }
    *drives = std::move(mapped).value();
  }
  return kGoOn;
}

// --plan: what a run would do, printed (as JSON with --json), and nothing
// changed.
int RunPlan(platform::Env* env, const store::DriveMap& drives, const qckstart::StepRegistry& steps,
            const platform::Result<std::string>& lock_host, bool json, std::FILE* out, std::FILE* err) {
  // A run going on changes what the plan reads; it is looked for on both
  // sides of the reading, without being kept from starting.
  auto run_going_on = [&]() -> platform::Status {
    return lock_host.ok() ? platform::InstanceLock::Probe(*lock_host, "upgradeit") : platform::Status::OK();
  };
  platform::Status before = run_going_on();
  store::Workstation ws(env, drives);
  qckstart::Plan plan = qckstart::MakePlan(&ws, steps);
  platform::Status running = before.ok() ? run_going_on() : before;
  std::string text;
  if (running.code() == platform::ErrorCode::kInUse) {
    text += "A run is going on on this workstation: " + running.message() +
            "; what follows may change under it.\n";
  } else if (!running.ok()) {
    text += "Cannot tell whether a run is going on: " + running.message() + "\n";
  }
  for (const std::string& l : plan.lines) text += l + "\n";
  int exit = (plan.upgrade_offered || plan.at_newest) && plan.problems.empty() ? kExitOk : kExitNotRun;
  if (running.code() == platform::ErrorCode::kInUse) exit = kExitAlreadyRunning;
  if (json) {
    RunProbe probe;
    probe.going_on = running.code() == platform::ErrorCode::kInUse;
    probe.cannot_tell = !running.ok() && !probe.going_on;
    probe.message = running.message();
    text = PlanJson(plan, probe, exit);
  }
  return Deliver(out, err, text, exit);
}

// The front-end a run talks to: the printed one of --batch, the test's
// desktop, or the desktop window.
struct FrontEnd {
  std::unique_ptr<ui::BatchScreen> batch;
  std::unique_ptr<qckstart::Screen> desktop;
  qckstart::Screen* screen = nullptr;
};

int OpenFrontEnd(const Options& o, const ProgramHooks& hooks, std::FILE* out, std::FILE* err, FrontEnd* f) {
  if (o.batch) {
    // With --json standard output is the JSON's alone.
    f->batch = std::make_unique<ui::BatchScreen>(o.json ? err : out);
    f->screen = f->batch.get();
  } else if (hooks.desktop != nullptr) {
    f->screen = hooks.desktop;
  } else {
    std::string why;
    f->desktop = ui::CreateDesktopScreen(&why);
    if (!f->desktop) {
      Print(err, "upgradeit: " + why + "\n");
      return kExitUsage;
    }
    f->screen = f->desktop.get();
  }
  return kGoOn;
}

// The lock of one run at a time, taken, or the exit status of a run that
// cannot have it (and in `why`, when given, what was printed).
int TakeLock(const std::string& lock_folder, const platform::Result<std::string>& lock_host, std::FILE* err,
             std::optional<platform::InstanceLock>* held, std::string* why = nullptr) {
  auto refuse = [&](const std::string& text, int exit) {
    Print(err, "upgradeit: " + text + "\n");
    if (why != nullptr) *why = text;
    return exit;
  };
  if (!lock_host.ok()) return refuse(lock_host.status().message(), kExitNotRun);
  auto lock = platform::InstanceLock::Acquire(*lock_host, "upgradeit");
  if (!lock.ok()) {
    if (lock.status().code() == platform::ErrorCode::kInUse)
      return refuse("the upgrade is already running on this workstation; wait for it to finish (" +
                        lock.status().message() + ")",
                    kExitAlreadyRunning);
    return refuse("cannot take the lock in " + lock_folder + "\\: " + lock.status().message(), kExitNotRun);
  }
  held->emplace(std::move(lock).value());
  return kGoOn;
}

int ExitStatus(const Runtime& rt, const ui::BatchScreen* batch) {
  // A workstation with nothing to do is done, not broken.
  if (batch != nullptr && !batch->pressed_upgrade())
    return rt.offer.kind == qckstart::OfferKind::kAtNewest && rt.errors.failures().empty() ? kExitOk : kExitNotRun;
  return rt.errors.failures().empty() ? kExitOk : kExitFailures;
}

// The JSON of a command given --json that ends before its work (what it
// says printed already); its exit status.
int Refused(const Options& o, int exit, const char* outcome, const std::string& why, std::FILE* out) {
  if (!o.json) return exit;
  if (o.batch) {
    BatchResult r;
    r.exit_status = exit;
    r.outcome = outcome;
    r.error = why;
    r.history_file = store::Local(kHistoryFile);
    Print(out, BatchResultJson(r));
  } else {
    Print(out, RefusalJson(exit, outcome, why));
  }
  return exit;
}

// What --batch --json prints at the end of the run.
std::string BatchEnd(const Runtime& rt, const RunRecorder& recorder, int exit) {
  BatchResult r = recorder.Result(exit);
  r.offer = rt.offer;
  r.outcome = r.pressed_upgrade ? (exit == kExitOk ? kOutcomeUpgraded : kOutcomeFailed)
                                : (exit == kExitOk ? kOutcomeUpToDate : kOutcomeNotOffered);
  return BatchResultJson(r);
}

// Output of a run that could not be written is said where it can be: a
// full disk or a reader gone costs a log, which its reader must know is
// short. The exit status stays the run's own; the history has the run whole.
void SayLost(std::FILE* err, const std::string& what, const std::string& why) {
  Print(err, "upgradeit: " + what + " could not be written (" + why +
                 "); the run went on, and upgradeit --history shows it\n");
}

// The upgrade itself, through the launcher, to its exit status; the run
// is kept in the history as it goes once Upgrade is pressed.
int RunUpgrade(platform::Env* env, const store::DriveMap& drives, const Options& o, const ProgramHooks& hooks,
               qckstart::StepRegistry steps, const FrontEnd& front, std::FILE* out, std::FILE* err) {
  Runtime rt(env, drives, front.screen, o.on_error);
  rt.start_main_program = !o.no_start;
  rt.time_steps = o.timings;
  if (hooks.start_program) rt.start_program = hooks.start_program;
  rt.steps = std::move(steps);
  RunRecorder recorder(env, rt.ws.HostPath(rt.ws.Local(kHistoryFile)), &rt.errors, o.batch ? "batch" : "window",
                       err);
  rt.observer = &recorder;
  std::unique_ptr<qckstart::RestorePointGuard> restore_point = MakeRestorePointGuard(o, &rt);
  RunLauncher(&rt);
  // A restore point that could not be made kept every step from running.
  const int exit = restore_point && restore_point->failed() ? kExitNotRun : ExitStatus(rt, front.batch.get());
  recorder.Finish(exit, RecordedLabel(rt.ws));
  std::string why;
  if (o.batch && o.json && !Print(out, BatchEnd(rt, recorder, exit), &why))
    SayLost(err, "the JSON of the run", why);
  if (front.batch) {
    front.batch->Flush();
    const size_t n = front.batch->lost_lines();
    if (n > 0)
      SayLost(err, std::to_string(n) + (n == 1 ? " line" : " lines") + " of the run's output", front.batch->lost_why());
  }
  return exit;
}

// --history: the runs recorded on this workstation, as a table or JSON;
// a damaged line is said on standard error and left out.
int RunHistory(const store::PathResolver& resolver, const platform::Result<std::string>& lock_host, bool json,
               std::FILE* out, std::FILE* err) {
  const std::string shown = store::Local(kHistoryFile);
  auto host = resolver.Resolve(shown);
  platform::Result<History> h = host.ok() ? ReadHistory(resolver.env(), *host) : host.status();
  if (!h.ok()) {
    Print(err, "upgradeit: cannot read " + shown + ": " + h.status().message() + "\n");
    return kExitNotRun;
  }
  // Runs never overlap: only the last can be one going on now.
  if (!h->runs.empty() && h->runs.back().state == HistoryRun::State::kInterrupted && lock_host.ok() &&
      platform::InstanceLock::Probe(*lock_host, "upgradeit").code() == platform::ErrorCode::kInUse)
    h->runs.back().state = HistoryRun::State::kRunning;
  for (const DamagedLine& d : h->damaged)
    Print(err, "upgradeit: line " + std::to_string(d.line) + " of " + shown + " is damaged and left out: " + d.why +
                   "\n");
  return Deliver(out, err, json ? HistoryJson(*h, shown) : HistoryTable(*h, shown), kExitOk);
}

// What --set-version asks on a terminal, answered there; nobody to ask
// without one.
std::optional<std::string> AskOnTerminal(const std::string& prompt, std::FILE* out) {
  if (!ui::InputIsTerminal()) return std::nullopt;
  Print(out, prompt);
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int RunUpgradeit(int argc, const char* const* argv, std::FILE* out, std::FILE* err, const ProgramHooks& hooks) {
  Options o;
  store::DriveMap drives = store::DriveMap::Native();
  if (int exit = ParseOptions(argc, argv, out, err, &o, &drives); exit != kGoOn) return exit;
  platform::Env* env = hooks.env != nullptr ? hooks.env : platform::Env::Default();

  qckstart::StepRegistry steps;
  if (platform::Status st = steps::RegisterSteps(&steps); !st.ok()) {
    Print(err, "upgradeit: the step bodies cannot be bound: " + st.ToString() + "\n");
    return Refused(o, kExitInternal, kOutcomeInternal, "the step bodies cannot be bound: " + st.ToString(), out);
  }

  // Before anything is opened or locked: a folder without the workstation's
  // directory table is no installation at all.
  store::PathResolver resolver(env, drives);
  if (platform::Status st = CheckInstallation(resolver); !st.ok()) {
    Print(err, "upgradeit: " + st.message() + "\n");
    return Refused(o, kExitNotRun, kOutcomeNoInstallation, st.message(), out);
  }
  // One run at a time on a workstation: the lock lives in the tool's own
  // folder below the local root.
  const std::string lock_folder = store::Local("upgradeit");
  auto lock_host = resolver.Resolve(lock_folder);
  if (o.plan) return RunPlan(env, drives, steps, lock_host, o.json, out, err);
  if (o.history) return RunHistory(resolver, lock_host, o.json, out, err);
  if (!o.set_version.empty()) {
    std::optional<platform::InstanceLock> lock;
    if (int exit = TakeLock(lock_folder, lock_host, err, &lock); exit != kGoOn) return exit;
    return RunSetVersion(env, drives, o.set_version, o.yes,
                         [out](const std::string& prompt) { return AskOnTerminal(prompt, out); }, out, err);
  }
  if (o.check) return RunCheck(env, drives, steps, lock_host, o.json, out, err);
  if (o.restore) {
    std::optional<platform::InstanceLock> lock;
    if (int exit = TakeLock(lock_folder, lock_host, err, &lock); exit != kGoOn) return exit;
    return RunRestore(env, drives, out, err);
  }

  FrontEnd front;
  if (int exit = OpenFrontEnd(o, hooks, out, err, &front); exit != kGoOn) return exit;
  std::optional<platform::InstanceLock> lock;
  std::string why;
  if (int exit = TakeLock(lock_folder, lock_host, err, &lock, &why); exit != kGoOn)
    return Refused(o, exit, exit == kExitAlreadyRunning ? kOutcomeAlreadyRunning : kOutcomeCannotLock, why, out);
  return RunUpgrade(env, drives, o, hooks, std::move(steps), front, out, err);
}

}  // namespace upgradeit
