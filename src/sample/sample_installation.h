// A sample installation, for tests, benchmarks and the demo: a workstation
// and its shared data directory laid out as host folders, at a chosen
// version label, with every local and shared table, folder and payload
// file the upgrade steps touch.
//
// Layout below `dir`:
//   c/kelmodules/...   the local root (drive C)
//   s/kel/...          the shared data directory, ddir "s:\kel\" (drive S),
//                      or with `unc` the share \\srv\kel mapped to srv/kel
//
// The sample is written as the workstation stood at 1.05, with the
// installation's own columns that steps read, change, drop or rename, and
// brought up to its label by the step bodies themselves, through
// StructureOps (structure_ops.h): their structure and file changes are
// made, their data fix-ups are not, so columns the steps add start blank.
// In the payment, account and local cash tables every seventh record is
// marked deleted (the last one, in a table of fewer than seven); some
// records hold memo texts.
//
// Index tags are made with the engine's tag operations; should it refuse
// one of the 1.05 layout as beyond it (kUnsupported), no tag is made from
// there on and `notes` says so.
//
// kel.exe, local and in the payload, is a stand-in: a shell script that
// appends a line to kel.started in the folder it lies in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace sample {

struct SampleOptions {
  std::string label = "1.05";   // the steps up to it are made; recorded in pass.version
  uint32_t records = 3;         // rows of the big module tables (payments, accounts, cash receipts, items)
  std::optional<uint32_t> payments;  // rows of each of ub_pay and ub_off, when not `records`
  std::optional<uint32_t> accounts;  // rows of ub_account and of xacct, when not `records`
  // Folders of the local root the workstation never had, a module ("gl")
  // or a support folder ("graphics"): nothing is made in them.
  std::vector<std::string> without_modules;
  bool unc = false;             // ddir on a network share rather than drive S
  bool tags = true;             // make the index tags when the engine can
  bool executable_stand_ins = false;  // set the stand-ins' execute bits (a real file system)
};

struct SampleInstallation {
  std::vector<std::string> drives;  // for DriveMap::FromMappings and --drive
  std::string ddir;                 // as stored in data\ddirpath
  std::string local_root;           // host folder of c:\kelmodules
  std::string shared_root;          // host folder of ddir
  std::vector<std::string> notes;   // what the sample could not include
};

// `dir` must be an absolute host folder that exists; what lies in it is
// replaced.
platform::Result<SampleInstallation> WriteSampleInstallation(platform::Env* env, const std::string& dir,
                                                             const SampleOptions& options);

// pa_time of payment record i (from 0) in ub_pay and ub_off. Every 13th
// payment, from the 12th on, has an empty pa_date.
std::string SamplePaymentTime(uint32_t i);

// The text of the stand-in kel.exe; `which` ("old", "new") is what it writes.
std::string StandInProgram(const std::string& which);

}  // namespace sample
