// The restore point of an upgrade run, and `upgradeit --restore`.
//
// Before its first step a run copies every local table and file its steps
// will change, and `pass`, into the folder
//   c:\kelmodules\upgradeit\restore\<yyyymmdd-hhmmss>
// which LayoutOps tells from the bodies of the steps to run (guards
// answering from the workstation as it is and what the steps before did).
// A table goes with its .cdx and .fpt; kel.exe goes too, since the run
// replaces it at the end. Each copy is synced; the manifest (manifest.json)
// is written last, through a synced temporary file, and makes the restore
// point complete: a folder without one is what a stopped making left, and
// is removed. The manifest names every copy and where it came from, the
// label before the run and the labels to run, each file's size and FNV-1a
// hash, the tables, files and folders the run would make where none was,
// and the changes of shared data the steps make. The newest two complete
// restore points are kept; older ones go once a new one is complete.
//
// At the run's end the manifest is written again with what the run left:
// each file's size and hash, the label pass holds, the labels whose steps
// began.
//
// Restoring puts back the newest restore point. It refuses, changing
// nothing, when the run did not come to its end (nothing says what it
// left), when a step that began changes data other workstations share
// (naming the table and the step), when a table or file differs from both
// what the run left and what the restore point holds (changed since), and
// when a copy does not hash as it did. Otherwise each table goes back
// through the engine's journal swap (xbase/dbf/swap.h) from staged copies,
// so that a stop at any moment leaves it whole, old or new; each other file
// through a synced temporary file renamed into place; what the run made
// where nothing was is removed, folders last and only when empty; `pass`
// goes back after every other table, so that until the end it holds the
// label the run reached. A restore cut short is finished by the next:
// what was put back already is found as the restore point holds it. The
// label before the run is then in pass.version.
//
// REQUIRES for both: the run lock is held.
//
// Thread safety: one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "qckstart/layout_ops.h"
#include "qckstart/screen.h"
#include "qckstart/step_registry.h"
#include "qckstart/window.h"
#include "store/workstation.h"

namespace qckstart {

// Below the local root.
inline constexpr const char* kRestoreFolder = "upgradeit\\restore";
inline constexpr const char* kManifestName = "manifest.json";

// How a restore point hashes its files: FNV-1a of the bytes (the first
// builds), or of 8-byte words.
enum class HashKind { kBytes, kWords };

struct FileState {
  bool present = false;
  uint64_t size = 0;
  uint64_t hash = 0;  // of the bytes, as the manifest's HashKind says
  bool operator==(const FileState&) const = default;
};

struct SavedFile {
  std::string name;      // as the tool names it
  std::string as_found;  // the host's name of it (case and all), "" when it was not there
  std::string copy;      // its copy in the restore point's folder, "" when it was not there
  FileState before;
  FileState after;       // what the run left
};

struct SavedTable {
  std::string name;              // as the tool names it, without extension
  std::vector<SavedFile> files;  // its .dbf, .cdx and .fpt
};

struct RestoreManifest {
  std::string folder;  // the restore point's, as the tool names it
  std::string made;    // local time, "2024-05-01 10:15:30"
  std::string label_before;
  std::vector<std::string> labels;  // those a run from label_before runs
  HashKind hash = HashKind::kWords;
  std::vector<SavedTable> tables;   // `pass` last
  std::vector<SavedFile> files;
  std::vector<std::string> folders;  // the run would make them; none was there
  std::vector<SharedChange> shared;  // changes of shared data by the steps
  // Filled at the run's end.
  bool ended = false;
  std::string label_after;
  std::vector<std::string> begun;  // the labels whose steps began
};

std::string EncodeManifest(const RestoreManifest& m);
platform::Result<RestoreManifest> DecodeManifest(const std::string& text);

// The restore point of a run from `stored`; nothing (m->folder left empty)
// when no step is to run. On failure what was made of it is removed. Once
// it is complete the older ones go but the newest other; *unpruned
// (optional) says why one could not.
platform::Status MakeRestorePoint(const store::Workstation& ws, const StepRegistry& steps, std::string_view stored,
                                  RestoreManifest* m, std::string* unpruned = nullptr);
// What the run left, into the manifest.
platform::Status RecordRunEnd(const store::Workstation& ws, const RunReport& report, RestoreManifest* m);

// The newest complete restore point (kNotFound when there is none).
platform::Result<RestoreManifest> NewestRestorePoint(const store::Workstation& ws);

struct RestoreResult {
  std::vector<std::string> lines;  // what was found and done, for the person
  bool refused = false;            // nothing was changed
  platform::Status failure;        // part of it could not be put back
};
RestoreResult RestoreNewest(const store::Workstation& ws);

// The restore point around a run, for the upgrade window.
class RestorePointGuard final : public RunGuard {
 public:
  // REQUIRES: both outlive the object; ws has its ddir by the run's start.
  RestorePointGuard(const store::Workstation* ws, const StepRegistry* steps) : ws_(ws), steps_(steps) {}

  platform::Status BeforeSteps(const std::string& stored, std::string* note) override;
  platform::Status AfterSteps(const RunReport& report) override;

  // No restore point could be made, so the run did not start.
  bool failed() const { return failed_; }
  const RestoreManifest& manifest() const { return m_; }

 private:
  const store::Workstation* ws_;
  const StepRegistry* steps_;
  RestoreManifest m_;
  bool failed_ = false;
};

}  // namespace qckstart
