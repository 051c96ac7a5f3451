#include "upgradeit/run_record.h"

#include "store/control_tables.h"
#include "store/paths.h"
#include "store/peek.h"
#include "xbase/base/value_text.h"

namespace upgradeit {

platform::Result<std::string> RecordedLabel(const store::Workstation& ws) {
  ASSIGN_OR_RETURN(std::string host, ws.HostTable(store::ControlTablePath(ws, store::ControlTable::kPass)));
  std::string label;
  platform::Status err = platform::NotFound("pass holds no record");
  RETURN_IF_ERROR(store::PeekRecords(
      ws.env(), host,
      [&](const xbase::RecordView& r) {
        const int i = r.header->FieldIndex("version");
        auto v = i < 0 ? platform::Result<xbase::Value>(platform::NotFound("pass has no field version"))
                       : xbase::GetFieldValue(r, i);
        if (v.ok()) label = std::string(xbase::TrimBlanks(v->text));
        err = v.status();
        return false;
      },
      /*with_deleted=*/true));
  RETURN_IF_ERROR(err);
  return label;
}

RunRecorder::RunRecorder(platform::Env* env, platform::Result<std::string> history_host,
                         const qckstart::ErrorHandler* errors, std::string front_end, std::FILE* err)
    : history_(env, std::move(history_host), store::Local(kHistoryFile),
               [err](const std::string& why) {
                 const std::string text = "upgradeit: the history of runs is not kept for this run (" + why +
                                          "); the upgrade goes on\n";
                 std::fwrite(text.data(), 1, text.size(), err);
                 std::fflush(err);
               }),
      errors_(errors),
      front_end_(std::move(front_end)) {}

void RunRecorder::RunStarted(const std::string& stored) {
  started_ = true;
  label_before_ = label_after_ = stored;
  RunStart s;
  s.kind = kKindUpgrade;
  s.front_end = front_end_;
  s.label_before = stored;
  history_.Start(s);
}

void RunRecorder::StepEnded(const qckstart::Rung& rung, bool recorded) {
  if (recorded) {
    labels_.push_back(rung.label);
    label_after_ = rung.label;
  }
  std::vector<qckstart::Failure> mine;
  for (const qckstart::Failure& f : errors_->failures())
    if (f.label == rung.label) mine.push_back(f);
  history_.Step(rung.label, recorded, mine);
}

void RunRecorder::RunEnded(const qckstart::RunReport& report) { report_ = report; }

void RunRecorder::Finish(int exit_status, const platform::Result<std::string>& label_now) {
  if (label_now.ok()) {
    if (!started_) label_before_ = *label_now;
    label_after_ = *label_now;
  }
  if (!started_) return;
  RunEnd e;
  e.label_after = label_after_;
  if (report_) {
    e.steps_run = report_->steps_run;
    if (report_->stopped) e.stopped_at = report_->stopped_at;
  }
  e.failures = errors_->failures();
  e.exit_status = exit_status;
  history_.End(e);
}

BatchResult RunRecorder::Result(int exit_status) const {
  BatchResult r;
  r.exit_status = exit_status;
  r.pressed_upgrade = started_;
  r.label_before = label_before_;
  r.label_after = label_after_;
  r.labels = labels_;
  r.report = report_;
  r.failures = errors_->failures();
  r.history_file = history_.shown();
  if (started_) r.run_id = history_.run_id();
  if (started_ && !history_.status().ok()) r.history_error = history_.status().message();
  return r;
}

}  // namespace upgradeit
