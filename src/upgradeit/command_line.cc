#include "upgradeit/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <sstream>

#include "platform/env.h"

namespace upgradeit {

namespace {

// --check, --json, --restore and --no-restore-point.
void AddCheckAndRestoreOptions(CLI::App& app, Options* o) {
  app.add_flag("--check", o->check,
               "Compare this workstation's tables, files and folders with what the steps up to its recorded "
               "version leave, changing nothing; exit 0 when they agree, 1 when they differ");
  app.add_flag("--json", o->json, "With --check: print the report as JSON");
  app.add_flag("--restore", o->restore,
               "Put back what the last run changed on this workstation, from its restore point, and the version "
               "it recorded before");
  app.add_flag("--no-restore-point", o->no_restore_point,
               "Run without first keeping a copy of what the run changes on this workstation");
}

constexpr const char* kCheckAndRestoreExits =
    " With --check: 0 no differences, 1 differences, 2 the workstation cannot be read. With --restore: 0 put "
    "back (or nothing left to), 1 not all of it put back (run it again), 2 refused or no restore point.";

// What is wrong with how they were given, or "".
std::string CheckAndRestoreMistakes(const Options& o) {
  if (o.check + o.restore + o.batch + o.plan > 1) {
    if (o.check) return "--check is given alone (with --json at most)";
    if (o.restore) return "--restore is given alone";
  }
  if (o.json && !o.check) return "--json is taken only with --check";
  if (o.no_restore_point && (o.check || o.restore || o.plan))
    return "--no-restore-point is taken only by a run (with --batch or the window)";
  return "";
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, bool native_drives) {
  ParsedCommandLine r;
  CLI::App app("Brings this workstation's KEL modules up to the version in the shared data directory.",
               "upgradeit");
  app.set_version_flag("--version", std::string("upgradeit ") + kVersion);
  app.add_flag("--batch", r.options.batch,
               "Run without a window: press Upgrade when it is offered, print every message and failure");
  app.add_flag("--plan", r.options.plan,
               "Print what a run would do, step by step, and change nothing");
  std::string on_error;
  app.add_option("--on-error", on_error,
                 "continue: go on after a failure; stop: end the run at the first one (the default with --batch)")
      ->check(CLI::IsMember({"continue", "stop"}));
  app.add_flag("--no-start", r.options.no_start, "Do not start kel.exe at the end of the run");
  app.add_flag("--timings", r.options.timings, "With --batch: print how long each step with work took");
  AddCheckAndRestoreOptions(app, &r.options);
  // Windows has drives of its own: the options that map them stay out of
  // its help (and are refused below when given).
  CLI::Option* drive = app.add_option("--drive", r.options.drives,
                 "Map a drive or share to a host folder: C=/srv/ws/c or \\\\server\\share=/srv/share "
                 "(repeatable; C must be mapped)");
  std::string current = "C";
  CLI::Option* current_drive =
      app.add_option("--current-drive", current, "The drive that paths without a drive lie on (default C)");
  if (native_drives) {
    drive->group("");
    current_drive->group("");
  }
  app.footer(
      "Exit codes: 0 nothing failed (or already at the newest version), 1 some operations failed, 2 Upgrade "
      "not offered or the control tables unreadable, 64 bad command line, 75 already running." +
      std::string(kCheckAndRestoreExits));

  std::ostringstream out, err;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e, out, err);
    r.out = out.str();
    r.err = err.str();
    r.exit_code = code == 0 ? kExitOk : kExitUsage;
    return r;
  }
  auto usage = [&](const std::string& why) {
    r.err = "upgradeit: " + why + "\nRun with --help for more information.\n";
    r.exit_code = kExitUsage;
    return r;
  };
  // Nobody answers a failure box in a batch run, so it stops unless told
  // to go on; a window asks at each failure.
  if (on_error.empty()) on_error = r.options.batch ? "stop" : "continue";
  r.options.on_error = on_error == "stop" ? qckstart::OnError::kStop : qckstart::OnError::kContinue;
  if (std::string why = CheckAndRestoreMistakes(r.options); !why.empty()) return usage(why);
  if (r.options.batch && r.options.plan) return usage("--batch and --plan cannot be given together");
  if (r.options.timings && !r.options.batch) return usage("--timings is taken only with --batch");
  if (current.size() != 1 || !std::isalpha(static_cast<unsigned char>(current[0])))
    return usage("--current-drive takes one drive letter, not \"" + current + "\"");
  r.options.current_drive = platform::AsciiUpper(current[0]);
  if (native_drives && (!r.options.drives.empty() || app.count("--current-drive") > 0))
    return usage("on Windows the drives are the system's own; --drive and --current-drive are not taken");
  return r;
}

}  // namespace upgradeit
