#include "upgradeit/program.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/process.h"
#include "qckstart/plan.h"
#include "steps/catalogue.h"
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

  if (o.plan) {
    store::Workstation ws(env, drives);
    qckstart::Plan plan = qckstart::MakePlan(&ws, steps);
    std::string text;
    for (const std::string& l : plan.lines) text += l + "\n";
    Print(out, text);
    return (plan.upgrade_offered || plan.at_newest) && plan.problems.empty() ? kExitOk : kExitNotRun;
  }

  std::unique_ptr<ui::BatchScreen> batch;
  std::unique_ptr<ui::Screen> desktop;
  ui::Screen* screen = nullptr;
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

  // One run at a time on a workstation: the lock lives in the tool's own
  // folder below the local root.
  store::PathResolver resolver(env, drives);
  const std::string lock_folder = store::Local("upgradeit");
  auto lock_host = resolver.Resolve(lock_folder);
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
