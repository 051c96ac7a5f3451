// Harness for the step tests: a generated installation (in memory, or on
// disk for the independent readers), the upgrade window with every step
// body of src/steps/ bound, and readers of what a run left.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "qckstart/error_handler.h"
#include "qckstart/settings.h"
#include "qckstart/step_registry.h"
#include "qckstart/window.h"
#include "sample/sample_installation.h"
#include "store/workstation.h"
#include "testutil/testutil.h"
#include "testutil/window_fixture.h"
#include "ui/scripted.h"
#include "xbase/base/value.h"
#include "xbase/dbf/table.h"

namespace steps_test {

struct Install {
  sample::SampleOptions sample;
  bool on_disk = false;          // a real folder (for python3-dbf and Perl's XBase)
  platform::Env* env = nullptr;  // else: this Env (a FaultEnv over a MemEnv, say)
  std::string dir = "/ws";       // the folder in memory or in `env`
  char current_drive = 'C';
  // Further mappings, "D=/ws/d", each replacing the sample's own of that
  // drive or share ("S=/ws/s": another workstation's shared data
  // directory); "{dir}" stands for the sample's folder.
  std::vector<std::string> drives;
};

// An installation in memory recorded at `label`, with `records` in each
// table the sample fills.
inline Install At(const char* label, uint32_t records = 9) {
  Install o;
  o.sample.label = label;
  o.sample.records = records;
  return o;
}

class Harness {
 public:
  explicit Harness(Install setup = {});
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  platform::Env* env() const { return env_; }
  platform::MemEnv& mem() { return context_.mem(); }
  const std::string& dir() const { return dir_; }
  const sample::SampleInstallation& sample() const { return sample_; }
  store::Workstation& ws() { return *context_.ws; }
  const qckstart::StepRegistry& steps() const { return context_.steps; }

  // The Upgrade button, from the state Init leaves.
  void Run();
  // One step in its frame, by its label ("1.13b", "vv13.62"). The frame
  // leaves pass open, as for the next step.
  void RunStep(const std::string& label);
  // Closes what the session holds (pass after a step).
  void Close();
  // The program ends as it is and a new one starts on the same files: a
  // fresh session, screen and error handler. After a crash the old
  // session's last writes go to the crashed Env, so nothing of it lands.
  void Restart();
  // What the window counted since the last Restart.
  const ui::RunReport& report() const { return context_.window->report(); }

  std::string Local(const std::string& rel) const { return context_.ws->Local(rel); }
  std::string Shared(const std::string& rel) const { return context_.ws->Shared(rel); }
  std::string LocalWithoutDrive(const std::string& rel) const { return context_.ws->LocalWithoutDrive(rel); }
  // The host path of a file or table named the tool's way.
  std::string Host(const std::string& name) const;
  std::string HostTable(const std::string& name) const;

  bool FileExists(const std::string& name) const;
  bool FolderExists(const std::string& name) const;
  std::string ReadFile(const std::string& name) const;
  void WriteFile(const std::string& name, const std::string& bytes);
  void RemoveFile(const std::string& name);
  // A host folder with its missing parents.
  void MakeHostFolders(const std::string& host);

  // A table read afresh; null (and a test failure) when it cannot be opened.
  std::unique_ptr<xbase::Table> Open(const std::string& table, bool with_deleted = true) const;
  // "pa_acct C(8)", "pa_suffix N(3,0)", "pa_dt T", in order (python3-dbf's form).
  std::vector<std::string> Fields(const std::string& table) const;
  // "keycycle: pa_acct + str(pa_suffix) + str(pa_cycle)", in index order.
  std::vector<std::string> Tags(const std::string& table) const;
  // One column of every record, deleted ones included, in record order.
  std::vector<xbase::Value> Column(const std::string& table, const std::string& field) const;
  std::vector<bool> DeletedMarks(const std::string& table) const;
  uint32_t RecordCount(const std::string& table) const;
  std::string PassVersion() const;

  // Changes to the installation before a run, made with the engine (tags
  // kept up to date).
  void Append(const std::string& table, const std::map<std::string, xbase::Value>& values, bool deleted = false);
  void Put(const std::string& table, uint32_t recno, const std::string& field, const xbase::Value& value);
  // Empties a table (its tags stay, empty).
  void Zap(const std::string& table);

  const std::vector<ui::Failure>& failures() const { return context_.errors.failures(); }
  // "1.10 v110: ..." for each failure, for messages of failed expectations.
  std::string DescribeFailures() const;
  // The labels of the steps the failures came from, in order.
  std::vector<std::string> FailureLabels() const;
  // The message-window texts beginning with `prefix`.
  std::vector<std::string> Messages(const std::string& prefix) const;
  const ui::ScriptedScreen& screen() const { return context_.screen; }

 private:
  std::unique_ptr<testutil::TempDir> temp_;
  platform::Env* env_;
  std::string dir_;
  sample::SampleInstallation sample_;
  // After the folder it works in, so that it goes first.
  testutil::WindowFixture context_;
};

// Text of a value for comparisons: C trimmed on the right, N as "%g", L
// "T"/"F", D "YYYYMMDD" ("" when empty), T "YYYYMMDD hh:mm:ss" ("" when
// empty), null "<null>".
std::string Text(const xbase::Value& v);

// Whether Debian's python3 with python3-dbf, and Perl's XBase, are here.
bool HavePythonDbf();
bool HavePerlXBase();

}  // namespace steps_test
