#include "upgradeit/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <sstream>

#include "platform/env.h"
#include "qckstart/ladder.h"

namespace upgradeit {

namespace {

// The options of the history, the JSON outputs and the repair of the
// recorded version; returns --set-version's.
CLI::Option* AddRecordOptions(CLI::App* app, Options* o) {
  app->add_flag("--json", o->json,
                "With --batch, --plan, --history or --check: print JSON on standard output (--batch: its "
                "lines go to standard error)");
  app->add_flag("--history", o->history, "Print the history of runs on this workstation and change nothing");
  CLI::Option* set_version = app->add_option("--set-version", o->set_version,
                  "Record LABEL, a version of the ladder, in pass.version, after showing the recorded one and "
                  "asking")
      ->option_text("LABEL");
  app->add_flag("--yes", o->yes, "With --set-version: do not ask (needed without a terminal)");
  return set_version;
}

// What is wrong with those options together with the rest; "" when nothing.
std::string CheckRecordOptions(const Options& o, bool set_version_given) {
  const int modes = (o.batch ? 1 : 0) + (o.plan ? 1 : 0) + (o.history ? 1 : 0) + (set_version_given ? 1 : 0);
  if (modes > 1) return "--batch, --plan, --history and --set-version cannot be given together";
  if (o.json && !o.batch && !o.plan && !o.history && !o.check)
    return "--json is taken only with --batch, --plan, --history or --check";
  if (o.yes && !set_version_given) return "--yes is taken only with --set-version";
  if (set_version_given) {
    const auto& rungs = qckstart::Ladder::Get().rungs();
    bool known = false;
    for (const qckstart::Rung& r : rungs) known = known || r.label == o.set_version;
    if (!known)
      return "the ladder has no version \"" + o.set_version + "\" (its labels run from " + rungs.front().label +
             " to " + rungs.back().label + ", as pass.version records them)";
  }
  return "";
}

// --check, --restore and --no-restore-point (--check takes --json too).
void AddCheckAndRestoreOptions(CLI::App& app, Options* o) {
  app.add_flag("--check", o->check,
               "Compare this workstation's tables, files and folders with what the steps up to its recorded "
               "version leave, changing nothing; exit 0 when they agree, 1 when they differ");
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
  if (o.check + o.restore + o.batch + o.plan + o.history + !o.set_version.empty() > 1) {
    if (o.check) return "--check is given alone (with --json at most)";
    if (o.restore) return "--restore is given alone";
  }
  if (o.no_restore_point && (o.check || o.restore || o.plan || o.history || !o.set_version.empty()))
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
  CLI::Option* set_version = AddRecordOptions(&app, &r.options);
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
  if (std::string why = CheckRecordOptions(r.options, set_version->count() > 0); !why.empty()) return usage(why);
  if (r.options.timings && !r.options.batch) return usage("--timings is taken only with --batch");
  if (current.size() != 1 || !std::isalpha(static_cast<unsigned char>(current[0])))
    return usage("--current-drive takes one drive letter, not \"" + current + "\"");
  r.options.current_drive = platform::AsciiUpper(current[0]);
  if (native_drives && (!r.options.drives.empty() || app.count("--current-drive") > 0))
    return usage("on Windows the drives are the system's own; --drive and --current-drive are not taken");
  return r;
}

}  // namespace upgradeit
