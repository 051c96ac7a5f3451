// RunRecorder: what one press of Upgrade does, gathered as it goes: it is
// the window's RunObserver, writes the run's lines of the history as they
// happen, and afterwards gives what --batch --json prints.
//
// Thread safety: one thread.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "qckstart/error_handler.h"
#include "qckstart/window.h"
#include "store/workstation.h"
#include "upgradeit/history.h"
#include "upgradeit/json_output.h"

namespace upgradeit {

// pass.version of record 1 as it lies on disk, blanks removed, read
// without opening the table.
platform::Result<std::string> RecordedLabel(const store::Workstation& ws);

class RunRecorder final : public qckstart::RunObserver {
 public:
  // `history_host`: where the history lies on the host (or why it cannot
  // be told); `front_end` as the start line names it. A failed write of
  // the history is said once on `err`. REQUIRES: env, errors and err
  // outlive the recorder.
  RunRecorder(platform::Env* env, platform::Result<std::string> history_host, const qckstart::ErrorHandler* errors,
              std::string front_end, std::FILE* err);

  void RunStarted(const std::string& stored) override;
  void StepEnded(const qckstart::Rung& rung, bool recorded) override;
  void RunEnded(const qckstart::RunReport& report) override;

  // Once the run is over: the end line of the history with the exit status
  // (nothing when Upgrade was not pressed). `label_now`: pass.version as it
  // lies on disk now, when it can be read.
  void Finish(int exit_status, const platform::Result<std::string>& label_now);

  bool started() const { return started_; }
  // What --batch --json prints of the run (the caller adds the offer and
  // the outcome).
  BatchResult Result(int exit_status) const;

 private:
  HistoryWriter history_;
  const qckstart::ErrorHandler* errors_;
  std::string front_end_;
  bool started_ = false;
  std::string label_before_;
  std::string label_after_;
  std::vector<std::string> labels_;
  std::optional<qckstart::RunReport> report_;
};

}  // namespace upgradeit
