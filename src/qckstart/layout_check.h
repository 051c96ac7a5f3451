// The check of a workstation (`upgradeit --check`): its local and shared
// tables, files and folders against what the steps up to its recorded
// label leave, as LayoutOps records it from the bodies themselves, starting
// from the layout of the ladder's first label (first_layout.h).
//
// For every table the steps touch: each column a step adds, changes or
// renames there with its type, width and decimals, each column a step drops
// gone, each tag a step makes there with its expression, and every tag
// agreeing with the records (xbase::CheckIndex, as `dbftool check`). Every
// file a step copies and folder a step makes is there; every file a step
// deletes is gone. Tables no step touches are not looked at.
//
// The workstation is read through platform::ReadOnlyEnv: nothing is
// written, and every open is shared and for reading only, so a table in
// use elsewhere is checked as it stands. A table with a rewrite left
// unfinished (its journal is there) is not opened, since opening it would
// finish the rewrite.
//
// Thread safety: one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "qckstart/layout_ops.h"
#include "qckstart/step_registry.h"
#include "store/paths.h"
#include "store/workstation.h"

namespace qckstart {

struct CheckProblem {
  std::string path;  // the table, file or folder, as the tool names it
  std::string what;
  // It could not be read, so whether it differs is not known.
  bool unreadable = false;
};

struct CheckReport {
  std::string label;   // pass.version, trimmed
  std::string ddir;
  size_t tables = 0;   // looked at
  size_t files = 0;
  size_t folders = 0;
  std::vector<CheckProblem> problems;
  // The control tables could not be read: nothing else was looked at.
  bool workstation_unreadable = false;

  bool unreadable() const;
  size_t differences() const;
};

// The layout the steps of the ladder up to `stored` (those a run from
// below would have done) leave, from the ladder's first label.
Layout LayoutUpTo(const store::Workstation& ws, const StepRegistry& steps, std::string_view stored);
// What the steps a run from `stored` would do record, from the workstation
// as it is now.
Layout LayoutOfRun(const store::Workstation& ws, const StepRegistry& steps, std::string_view stored);

// A character field of record 1 of `table` (pass, ddirpath), trimmed, read
// from the file as it lies: no lock, no recovery, nothing written. Fails
// when record 1 is missing or marked deleted.
platform::Result<std::string> RecordOneText(const store::Workstation& ws, const std::string& table,
                                            const char* field);

// Reads ddir and the label from the control tables, then checks.
CheckReport CheckWorkstation(platform::Env* env, const store::DriveMap& drives, const StepRegistry& steps);

}  // namespace qckstart
