#include "upgradeit/program.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/process.h"
#include "qckstart/plan.h"
#include "steps/catalogue.h"
#include "store/control_tables.h"
#include "store/paths.h"
#include "ui/batch.h"
#include "ui/desktop.h"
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

}  // namespace

int RunUpgradeit(int argc, const char* const* argv, std::FILE* out, std::FILE* err, const ProgramHooks& hooks) {
  ParsedCommandLine cl = ParseCommandLine(argc, argv, kNativeDrives);
  if (cl.exit_code >= 0) {
    Print(out, cl.out);
    Print(err, cl.err);
    return cl.exit_code;
  }
  const Options& o = cl.options;
  platform::Env* env = hooks.env != nullptr ? hooks.env : platform::Env::Default();

  store::DriveMap drives = store::DriveMap::Native();
  if (!kNativeDrives) {
    auto mapped = store::DriveMap::FromMappings(o.drives, o.current_drive);
    if (!mapped.ok()) {
      Print(err, "upgradeit: " + mapped.status().message() + "\nRun with --help for more information.\n");
      return kExitUsage;
    }
    drives = std::move(mapped).value();
  }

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

  if (o.plan) {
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

  std::unique_ptr<ui::BatchScreen> batch;
  std::unique_ptr<qckstart::Screen> desktop;
  qckstart::Screen* screen = nullptr;
  if (o.batch) {
    batch = std::make_unique<ui::BatchScreen>(out);
    screen = batch.get();
  } else if (hooks.desktop != nullptr) {
    screen = hooks.desktop;
  } else {
    std::string why;
    desktop = ui::CreateDesktopScreen(&why);
    if (!desktop) {
      Print(err, "upgradeit: " + why + "\n");
      return kExitUsage;
    }
    screen = desktop.get();
  }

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

  Runtime rt(env, drives, screen, o.on_error);
  rt.start_main_program = !o.no_start;
  rt.time_steps = o.timings;
  if (hooks.start_program) rt.start_program = hooks.start_program;
  rt.steps = std::move(steps);
  RunLauncher(&rt);

  // A workstation with nothing to do is done, not broken.
  if (batch && !batch->pressed_upgrade())
    return rt.offer.kind == qckstart::OfferKind::kAtNewest && rt.errors.failures().empty() ? kExitOk : kExitNotRun;
  return rt.errors.failures().empty() ? kExitOk : kExitFailures;
}

}  // namespace upgradeit
