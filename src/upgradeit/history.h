// The history of runs: every run that pressed Upgrade (in the window or
// with --batch), and every --set-version, leaves a record of what it did in
// local upgradeit\history.jsonl, for the people who roll a version out to
// many workstations.
//
// The file holds one JSON object a line, written as the run goes: a
// "start" line when it begins, a "step" line as each step ends, an "end"
// line with the exit status when it is over; the lines of one run share
// its "run" id. Each line goes out in one write at the end of the file, so
// a run killed at any moment leaves whole lines, and a record with a start
// but no end is a run that did not end (killed, the power lost, or still
// running: the run lock tells the last apart). A line torn by a power loss
// is one damaged line: the reader reports it and skips it, and the next
// writer starts on a line of its own.
//
// A history that cannot be written never stops or fails a run: the first
// failed write is said once (through the writer's `complain`) and the rest
// of that run's lines are not written.
//
// Thread safety: one thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/json.h"
#include "platform/status.h"
#include "qckstart/screen.h"

namespace upgradeit {

// The file below the local root, as the tool names it.
inline constexpr const char* kHistoryFile = "upgradeit\\history.jsonl";

// The kinds of record.
inline constexpr const char* kKindUpgrade = "upgrade";
inline constexpr const char* kKindSetVersion = "set-version";

// "2025-01-31T08:15:02Z": now, in UTC, to the second.
std::string UtcNow();
// A new run id: the time and a random part ("20250131T081502Z-3fa9c2d1").
std::string NewRunId();

// What the start line says.
struct RunStart {
  std::string kind = kKindUpgrade;
  std::string front_end;        // "batch", "window", "command line"
  std::string label_before;     // pass.version when the run began
  std::string label_asked;      // set-version: the label to record
};

// What the end line says.
struct RunEnd {
  std::string label_after;
  size_t steps_run = 0;
  std::string stopped_at;  // "" when it did not stop at a failure
  std::vector<qckstart::Failure> failures;
  int exit_status = 0;
};

class HistoryWriter {
 public:
  // `host`: the file's host path, or why it cannot be told (said at the
  // first line); `shown`: its name as the tool writes it.
  // REQUIRES: env outlives the writer.
  HistoryWriter(platform::Env* env, platform::Result<std::string> host, std::string shown,
                std::function<void(const std::string& why)> complain);
  ~HistoryWriter();

  const std::string& run_id() const { return run_id_; }
  const std::string& shown() const { return shown_; }
  // OK while every line so far is written.
  const platform::Status& status() const { return status_; }
  bool started() const { return started_; }

  void Start(const RunStart& start);
  void Step(std::string_view label, bool recorded, const std::vector<qckstart::Failure>& failures);
  void End(const RunEnd& end);

 private:
  // One line at the end of the file; `sync`: made durable too.
  void Append(const platform::JsonWriter& line, bool sync);
  platform::Status Open();
  platform::JsonWriter Line(const char* event) const;

  platform::Env* env_;
  std::string host_;
  std::string shown_;
  std::function<void(const std::string&)> complain_;
  std::string run_id_;
  std::unique_ptr<platform::File> file_;
  uint64_t end_ = 0;
  bool started_ = false;
  platform::Status status_;
  bool complained_ = false;
};

// One run as the history has it: its lines put together.
struct HistoryRun {
  enum class State { kEnded, kInterrupted, kRunning };
  std::string id;
  std::string kind;
  State state = State::kInterrupted;
  std::string started;
  std::string ended;  // "" without an end line
  std::string tool_version;
  std::string computer;
  std::string user;
  std::string front_end;
  std::string label_before;
  std::string label_asked;  // set-version
  // The end line's, else the last label the run recorded, else the one it
  // began with.
  std::string label_after;
  std::vector<std::string> labels;  // recorded, in order
  std::string stopped_at;           // a step that ran and was not recorded
  std::vector<qckstart::Failure> failures;
  std::optional<int> exit_status;
};
const char* StateName(HistoryRun::State s);

struct DamagedLine {
  size_t line = 0;  // from 1
  std::string why;
};

struct History {
  std::vector<HistoryRun> runs;  // in the order they began
  std::vector<DamagedLine> damaged;
};

// The text of a history file taken apart; never fails: what cannot be
// read is a damaged line.
History ParseHistory(std::string_view text);
// Reads the file; a file that is not there is an empty history.
platform::Result<History> ReadHistory(platform::Env* env, const std::string& host);

// `--history`: a table of the runs, each one's failures below it (the
// damaged lines are the caller's to say).
std::string HistoryTable(const History& h, const std::string& shown);
// `--history --json`.
std::string HistoryJson(const History& h, const std::string& shown);

}  // namespace upgradeit
