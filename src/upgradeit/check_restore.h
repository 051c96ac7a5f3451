// The program's modes --check and --restore, and the restore point a run
// makes, as upgradeit's command line asks for them: what each prints and
// its exit status.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/status.h"
#include "qckstart/restore_point.h"
#include "qckstart/step_registry.h"
#include "store/paths.h"
#include "upgradeit/command_line.h"
#include "upgradeit/runtime.h"

namespace upgradeit {

// --check [--json]: 0 no differences, 1 some, 2 the workstation cannot be
// read (all of it or some table), 75 while a run goes on. A report that
// cannot be written is said on err; the status stands.
int RunCheck(platform::Env* env, const store::DriveMap& drives, const qckstart::StepRegistry& steps,
             const platform::Result<std::string>& lock_host, bool json, std::FILE* out, std::FILE* err);

// The restore point of a run with these options (none with
// --no-restore-point), set in rt.
std::unique_ptr<qckstart::RestorePointGuard> MakeRestorePointGuard(const Options& o, Runtime* rt);

// --restore, with the run lock held: 0 put back (or nothing left to), 1
// not all of it (what failed is said; the same command finishes it), 2
// refused or no restore point. Output lost is said on err, as for --check.
int RunRestore(platform::Env* env, const store::DriveMap& drives, std::FILE* out, std::FILE* err);

}  // namespace upgradeit
