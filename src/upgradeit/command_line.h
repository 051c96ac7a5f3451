// The command line of `upgradeit`. Without options the program is the
// desktop tool; --batch and --plan are for runs without a window. Outside
// Windows, paths of the installation are mapped to host folders with
// --drive (C must be mapped).
#pragma once

#include <string>
#include <vector>

#include "platform/version.h"
#include "qckstart/error_handler.h"

namespace upgradeit {

inline constexpr const char* kVersion = platform::kVersion;

// Exit codes of the program.
inline constexpr int kExitOk = 0;             // nothing failed, or nothing to do (already at the newest version)
inline constexpr int kExitFailures = 1;       // the run went to its end, some operations failed
inline constexpr int kExitNotRun = 2;         // Upgrade stayed disabled, or the control tables could not be read
inline constexpr int kExitUsage = 64;         // a bad command line
inline constexpr int kExitInternal = 70;      // a fault of the tool itself
inline constexpr int kExitAlreadyRunning = 75;  // another copy runs on this workstation

struct Options {
  bool batch = false;
  bool plan = false;
  bool no_start = false;
  bool timings = false;  // with --batch: how long each step with work took
  qckstart::OnError on_error = qckstart::OnError::kContinue;
  std::vector<std::string> drives;  // "C=/srv/ws/c", "\\\\srv\\kel=/srv/kel"
  char current_drive = 'C';
  // For scripts and the people who roll versions out (history, JSON, repair).
  bool json = false;         // --batch, --plan, --history: print JSON on standard output
  bool history = false;      // print the history of runs
  std::string set_version;   // record this label of the ladder in pass.version
  bool yes = false;          // --set-version without asking

  // The check and the restore point (check_restore.h).
  bool check = false;              // --check: compare with what the steps leave
  bool restore = false;            // --restore: put the newest restore point back
  bool no_restore_point = false;   // a run makes none
};

struct ParsedCommandLine {
  Options options;
  // -1: run with `options`; else exit with this code after printing
  // `out` (help, version) or `err` (what is wrong).
  int exit_code = -1;
  std::string out;
  std::string err;
};

// `native_drives`: the host names paths the Windows way, so --drive and
// --current-drive are refused.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, bool native_drives);

}  // namespace upgradeit
