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
#include "ui/batch.h"
#include "ui/desktop.h"
#include "upgradeit/check_restore.h"
#include "upgradeit/command_line.h"
#include "upgradeit/launcher.h"

namespace upgradeit {

namespace {

void Print(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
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

// --plan: what a run would do, printed, and nothing changed.
int RunPlan(platform::Env* env, const store::DriveMap& drives, const qckstart::StepRegistry& steps,
            const platform::Result<std::string>& lock_host, std::FILE* out) {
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
  Print(out, text);
  if (running.code() == platform::ErrorCode::kInUse) return kExitAlreadyRunning;
  return (plan.upgrade_offered || plan.at_newest) && plan.problems.empty() ? kExitOk : kExitNotRun;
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
    f->batch = std::make_unique<ui::BatchScreen>(out);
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
// cannot have it.
int TakeLock(const std::string& lock_folder, const platform::Result<std::string>& lock_host, std::FILE* err,
             std::optional<platform::InstanceLock>* held) {
  if (!lock_host.ok()) {
    Print(err, "upgradeit: " + lock_host.status().message() + "\n");
    return kExitNotRun;
  }
  auto lock = platform::InstanceLock::Acquire(*lock_host, "upgradeit");
  if (!lock.ok()) {
    if (lock.status().code() == platform::ErrorCode::kInUse) {
      Print(err, "upgradeit: the upgrade is already running on this workstation; wait for it to finish (" +
                     lock.status().message() + ")\n");
      return kExitAlreadyRunning;
    }
    Print(err, "upgradeit: cannot take the lock in " + lock_folder + "\\: " + lock.status().message() + "\n");
    return kExitNotRun;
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

// The upgrade itself, through the launcher, to its exit status.
int RunUpgrade(platform::Env* env, const store::DriveMap& drives, const Options& o, const ProgramHooks& hooks,
               qckstart::StepRegistry steps, const FrontEnd& front) {
  Runtime rt(env, drives, front.screen, o.on_error);
  rt.start_main_program = !o.no_start;
  rt.time_steps = o.timings;
  if (hooks.start_program) rt.start_program = hooks.start_program;
  rt.steps = std::move(steps);
  std::unique_ptr<qckstart::RestorePointGuard> restore_point = MakeRestorePointGuard(o, &rt);
  RunLauncher(&rt);
  if (restore_point && restore_point->failed()) return kExitNotRun;  // the run did not start
  return ExitStatus(rt, front.batch.get());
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
    return kExitInternal;
  }

  // Before anything is opened or locked: a folder without the workstation's
  // directory table is no installation at all.
  store::PathResolver resolver(env, drives);
  if (platform::Status st = CheckInstallation(resolver); !st.ok()) {
    Print(err, "upgradeit: " + st.message() + "\n");
    return kExitNotRun;
  }
  // One run at a time on a workstation: the lock lives in the tool's own
  // folder below the local root.
  const std::string lock_folder = store::Local("upgradeit");
  auto lock_host = resolver.Resolve(lock_folder);
  if (o.plan) return RunPlan(env, drives, steps, lock_host, out);
  if (o.check) return RunCheck(env, drives, steps, lock_host, o.json, out);
  if (o.restore) {
    std::optional<platform::InstanceLock> lock;
    if (int exit = TakeLock(lock_folder, lock_host, err, &lock); exit != kGoOn) return exit;
    return RunRestore(env, drives, out);
  }

  FrontEnd front;
  if (int exit = OpenFrontEnd(o, hooks, out, err, &front); exit != kGoOn) return exit;
  std::optional<platform::InstanceLock> lock;
  if (int exit = TakeLock(lock_folder, lock_host, err, &lock); exit != kGoOn) return exit;
  return RunUpgrade(env, drives, o, hooks, std::move(steps), front);
}

}  // namespace upgradeit
