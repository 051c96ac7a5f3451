/*
 * Appends JSON lines about runs to a log and turns that log back into a table or one JSON
 * document. Line starts each record and Append writes it, opening the file at the first line and
 * tracking the end offset itself. On the way back, ReadHistory loads the text, ParseHistory joins
 * the lines by run id, and HistoryTable and HistoryJson print the outcome. Start must come before
 * Step and End, because the parser refuses a step or end whose run has no earlier start, and
 * whatever follows an end.
 */
#include "upgradeit/history.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/host.h"
#include "platform/version.h"
#include "upgradeit/json_output.h"

namespace upgradeit {

using platform::JsonWriter;
using platform::Status;

// Splits the clock into a calendar day and a time of day by flooring, so no time zone or locale
// enters. Shown relies on this exact 20-character form.
std::string UtcNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{now - day};
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return b;
}

// The 20 characters of UtcNow lose two dashes and two colons, leaving 16; the suffix of a dash and
// eight hex digits makes 25. ParseHistory joins lines by this id, so it must differ between runs.
std::string NewRunId() {
  std::string t = UtcNow();
  std::string id;
  for (char c : t)
    if (c != '-' && c != ':') id += c;
  // Two runs in one second on one workstation are told apart by the rest.
  std::random_device rd;
  // The steady clock is mixed in because the standard lets random_device return the same sequence
  // in every process.
  const uint64_t mix = (uint64_t{rd()} << 32) ^ rd() ^
                       static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char b[16];
  // Folding the upper half into the lower lets all 64 bits count before the cast keeps 32; %08x
  // keeps leading zeros, so the length is fixed.
  std::snprintf(b, sizeof b, "-%08x", static_cast<unsigned>(mix ^ (mix >> 32)));
  return id + b;
}

// A host path that could not be worked out becomes status_ and is not reported yet; Append finds
// it at the first line, writes nothing and complains. The run id is made here, so it can be read
// before Start.
HistoryWriter::HistoryWriter(platform::Env* env, platform::Result<std::string> host, std::string shown,
                             std::function<void(const std::string&)> complain)
    : env_(env), shown_(std::move(shown)), complain_(std::move(complain)), run_id_(NewRunId()) {
  if (host.ok()) {
    host_ = *host;
  } else {
    status_ = host.status().WithContext("cannot write " + shown_);
  }
}

HistoryWriter::~HistoryWriter() = default;

// Runs at the first Append and leaves end_ at the offset for the next line. On an error file_ may
// already be set; Append then drops it.
Status HistoryWriter::Open() {
  if (!env_->FileExists(host_)) {
    // Made, and made durable, then opened shared like any later run's, so
    // that --history can read it while this run goes on.
    std::unique_ptr<platform::File> made;
    RETURN_IF_ERROR(env_->CreateFile(host_, &made));
    RETURN_IF_ERROR(made->Sync());
    made.reset();
    // Syncing a file need not make its directory entry durable, so without this a power loss could
    // take the new file away altogether.
    RETURN_IF_ERROR(env_->SyncDir(platform::DirName(host_)));
  }
  RETURN_IF_ERROR(env_->OpenFile(host_, platform::Access::kReadWrite, platform::Share::kShared, &file_));
  RETURN_IF_ERROR(file_->Size(&end_));
  // An empty file has no last byte to look at, and end_ - 1 would wrap around because end_ is
  // unsigned.
  if (end_ > 0) {
    // A line torn by a power loss stays a damaged line of its own.
    char last = 0;
    size_t got = 0;
    RETURN_IF_ERROR(file_->ReadAt(end_ - 1, &last, 1, &got));
    if (got == 1 && last != '\n') {
      // If 120 bytes end without a newline, one goes in at offset 120 and end_ becomes 121, so the
      // next record does not join the torn one.
      RETURN_IF_ERROR(file_->WriteAt(end_, "\n", 1));
      ++end_;
    }
  }
  return Status::OK();
}

// A failure stays in status_ for the writer's life, so later calls write nothing, and complained_
// limits the callback to one call. Nothing is returned, which keeps a history fault from reaching
// the run.
void HistoryWriter::Append(const JsonWriter& line, bool sync) {
  if (status_.ok()) {
    Status st = file_ ? Status::OK() : Open();
    const std::string text = line.text() + "\n";
    if (st.ok()) st = file_->WriteAt(end_, text.data(), text.size());
    // The end is not asked from the file again between lines, so nothing else may append to it
    // while this writer is in use.
    if (st.ok()) end_ += text.size();
    if (st.ok() && sync) st = file_->Sync();
    if (st.ok()) return;
    status_ = st.WithContext("cannot write " + shown_);
    file_.reset();
  }
  // Reached only with a bad status_, set either just above, by an earlier call or by the
  // constructor.
  if (complained_) return;
  complained_ = true;
  if (complain_) complain_(status_.message());
}

// Returns an object that is still open: the caller adds its members and must call EndObject before
// Append. The one-line style is needed because the reader splits records at newlines.
JsonWriter HistoryWriter::Line(const char* event) const {
  JsonWriter w(JsonWriter::Style::kOneLine);
  w.BeginObject();
  w.Key("run");
  w.String(run_id_);
  w.Key("event");
  w.String(event);
  return w;
}

// started_ is set before the write, so it says that a run began, not that its line reached the
// file; status() tells that. The line is synced because the reader refuses later lines of a run
// without it.
void HistoryWriter::Start(const RunStart& s) {
  started_ = true;
  JsonWriter w = Line("start");
  w.Key("kind");
  w.String(s.kind);
  w.Key("time");
  w.String(UtcNow());
  w.Key("tool_version");
  w.String(platform::kVersion);
  w.Key("computer");
  w.String(platform::ComputerName());
  w.Key("user");
  w.String(platform::UserName());
  w.Key("front_end");
  w.String(s.front_end);
  w.Key("label_before");
  w.String(s.label_before);
  if (!s.label_asked.empty()) {
    w.Key("label_asked");
    w.String(s.label_asked);
  }
  w.EndObject();
  Append(w, /*sync=*/true);
}

// With `recorded` true the reader adds the label to the run's labels and moves label_after to it;
// with false the label becomes stopped_at.
void HistoryWriter::Step(std::string_view label, bool recorded, const std::vector<qckstart::Failure>& failures) {
  JsonWriter w = Line("step");
  w.Key("label");
  w.String(label);
  w.Key("recorded");
  w.Bool(recorded);
  w.Key("failures");
  WriteFailuresJson(&w, failures);
  w.EndObject();
  // A kill leaves what the system was given; only a power loss can take
  // a step line, and then the label in pass is as old as it.
  Append(w, /*sync=*/false);
}

// Synced because a run without this line reads back as interrupted. Its failures must be the whole
// run's, since the reader puts them in place of those gathered from the step lines.
void HistoryWriter::End(const RunEnd& e) {
  JsonWriter w = Line("end");
  w.Key("time");
  w.String(UtcNow());
  w.Key("label_after");
  w.String(e.label_after);
  w.Key("steps_run");
  w.Integer(static_cast<int64_t>(e.steps_run));
  w.Key("stopped_at");
  if (e.stopped_at.empty()) {
    w.Null();
  } else {
    w.String(e.stopped_at);
  }
  w.Key("failures");
  WriteFailuresJson(&w, e.failures);
  w.Key("exit_status");
  w.Integer(e.exit_status);
  w.EndObject();
  Append(w, /*sync=*/true);
}

// ParseHistory produces only kEnded and kInterrupted; kRunning has to be set by a caller that
// knows the run is still going. HistoryTable shows this word where the end time would be.
const char* StateName(HistoryRun::State s) {
  switch (s) {
    case HistoryRun::State::kEnded: return "ended";
    case HistoryRun::State::kInterrupted: return "interrupted";
    case HistoryRun::State::kRunning: return "running";
  }
  return "?";
}

namespace {

using Json = nlohmann::json;

// A member of `o` as text; false (with *why) when it is there but not
// text, or missing and `required`.
bool Text(const Json& o, const char* key, bool required, std::string* out, std::string* why) {
  auto it = o.find(key);
  // Null counts as missing only for an optional member; for a required one it goes on to be
  // refused as not text. When an optional member is absent, *out keeps what it held.
  if (it == o.end() || (it->is_null() && !required)) {
    if (required) *why = std::string("no \"") + key + "\"";
    return !required;
  }
  if (!it->is_string()) {
    *why = std::string("\"") + key + "\" is not text";
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

// The member is required and both bounds are inclusive. A number written as 3.0 is refused,
// because the parser holds it as floating point.
bool Integer(const Json& o, const char* key, int64_t lowest, int64_t highest, int64_t* out, std::string* why) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) {
    *why = std::string("\"") + key + "\" is not a whole number";
    return false;
  }
  // Values above INT64_MAX are held unsigned, and a plain conversion would make
  // 18446744073709551615 into -1. They are clamped instead: against a highest of 255 that fails
  // the range check, against INT64_MAX it passes as the maximum.
  const int64_t v = it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                        ? INT64_MAX
                        : it->get<int64_t>();
  if (v < lowest || v > highest) {
    *why = std::string("\"") + key + "\" is out of range";
    return false;
  }
  *out = v;
  return true;
}

// Reads what WriteFailuresJson writes, so the member names must agree. It stops at the first bad
// entry, when *out may already hold earlier ones; the caller must then discard the list.
bool Failures(const Json& o, std::vector<qckstart::Failure>* out, std::string* why) {
  auto it = o.find("failures");
  if (it == o.end() || !it->is_array()) {
    *why = "\"failures\" is not a list";
    return false;
  }
  for (const Json& f : *it) {
    if (!f.is_object()) {
      *why = "a failure is not an object";
      return false;
    }
    qckstart::Failure x;
    int64_t number = 0, line = 0, count = 0;
    // The INT32_MAX bounds are what make the narrowing to int below lossless. Evaluation stops at
    // the first bad member, so *why names that one.
    if (!Text(f, "label", true, &x.label, why) || !Text(f, "routine", true, &x.routine, why) ||
        !Text(f, "message", true, &x.message, why) || !Integer(f, "number", 0, INT32_MAX, &number, why) ||
        !Integer(f, "line", 0, INT32_MAX, &line, why) || !Integer(f, "count", 1, INT64_MAX, &count, why))
      return false;
    // Lenient, unlike the members above: a missing or non-boolean per_record reads as false and
    // does not damage the line.
    auto pr = f.find("per_record");
    x.per_record = pr != f.end() && pr->is_boolean() && pr->get<bool>();
    x.number = static_cast<int>(number);
    x.line = static_cast<int>(line);
    x.count = static_cast<size_t>(count);
    out->push_back(std::move(x));
  }
  return true;
}

// Lines longer than this are no line of the tool's.
constexpr size_t kLongestLine = 1 << 20;

}  // namespace

// One pass in which a start creates a run, steps add to it and an end closes it. Each line is
// checked completely before any run is changed, so a damaged line leaves the runs as they were.
History ParseHistory(std::string_view text) {
  History h;
  std::map<std::string, size_t> by_id;  // where each run is in h.runs
  size_t number = 0;
  // For "ab\ncd" the first line is 0 to 2 and `at` becomes 3; the second has no newline, so eol is
  // 5, `at` becomes 6 and the loop ends. A final newline yields no extra empty line.
  for (size_t at = 0; at < text.size();) {
    size_t eol = text.find('\n', at);
    const bool torn = eol == std::string_view::npos;
    if (torn) eol = text.size();
    std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    ++number;
    // Must come before the blank test, which does not count '\r' as a blank.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are no damage, but they are already counted, so reported numbers match the file.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    auto damaged = [&](std::string why) { h.damaged.push_back({number, std::move(why)}); };
    if (line.size() > kLongestLine) {
      damaged("longer than any record line");
      continue;
    }
    const Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) {
      // `torn` matters only once parsing has failed; a complete object without its final newline
      // is still accepted.
      damaged(torn ? "cut short (the last line, written when the run was stopped)" : "not a JSON object");
      continue;
    }
    std::string why, id, event;
    if (!Text(j, "run", true, &id, &why) || !Text(j, "event", true, &event, &why)) {
      damaged(why);
      continue;
    }
    auto known = by_id.find(id);
    if (event == "start") {
      // The first start is kept; taking the second would redirect by_id and split the run in two.
      if (known != by_id.end()) {
        damaged("a second start of run " + id);
        continue;
      }
      HistoryRun r;
      r.id = id;
      // Only kind, time and label_before are required; the others read as empty when missing.
      if (!Text(j, "kind", true, &r.kind, &why) || !Text(j, "time", true, &r.started, &why) ||
          !Text(j, "tool_version", false, &r.tool_version, &why) || !Text(j, "computer", false, &r.computer, &why) ||
          !Text(j, "user", false, &r.user, &why) || !Text(j, "front_end", false, &r.front_end, &why) ||
          !Text(j, "label_before", true, &r.label_before, &why) ||
          !Text(j, "label_asked", false, &r.label_asked, &why)) {
        damaged(why);
        continue;
      }
      r.label_after = r.label_before;
      by_id[id] = h.runs.size();
      h.runs.push_back(std::move(r));
      continue;
    }
    if (event != "step" && event != "end") {
      damaged("unknown event \"" + event + "\"");
      continue;
    }
    if (known == by_id.end()) {
      damaged("a " + event + " of run " + id + ", which has no start line");
      continue;
    }
    // The reference holds because nothing is added to h.runs during the rest of this pass.
    HistoryRun& r = h.runs[known->second];
    if (r.state == HistoryRun::State::kEnded) {
      damaged("a " + event + " of run " + id + " after its end");
      continue;
    }
    std::vector<qckstart::Failure> failures;
    if (!Failures(j, &failures, &why)) {
      damaged(why);
      continue;
    }
    if (event == "step") {
      std::string label;
      auto recorded = j.find("recorded");
      if (!Text(j, "label", true, &label, &why) || recorded == j.end() || !recorded->is_boolean()) {
        // An empty `why` means the label was fine, so `recorded` is what failed.
        damaged(why.empty() ? "\"recorded\" is not true or false" : why);
        continue;
      }
      // For a run that began at A, recorded B and then failed at C, label_after is B and
      // stopped_at is C.
      if (recorded->get<bool>()) {
        r.labels.push_back(label);
        r.label_after = label;
      } else {
        r.stopped_at = label;
      }
      // Gathered step by step so that a run without an end line still shows its failures.
      r.failures.insert(r.failures.end(), failures.begin(), failures.end());
      continue;
    }
    std::string ended, after, stopped;
    int64_t steps = 0, exit_status = 0;
    // steps_run must be valid for the line to count, but its value is not kept.
    if (!Text(j, "time", true, &ended, &why) || !Text(j, "label_after", true, &after, &why) ||
        !Text(j, "stopped_at", false, &stopped, &why) || !Integer(j, "steps_run", 0, INT64_MAX, &steps, &why) ||
        !Integer(j, "exit_status", 0, 255, &exit_status, &why)) {
      damaged(why);
      continue;
    }
    r.state = HistoryRun::State::kEnded;
    r.ended = ended;
    r.label_after = after;
    // An end line that names no stop leaves the one taken from a step line in place.
    if (!stopped.empty()) r.stopped_at = stopped;
    // The end's list is the whole run's, failures outside the steps too.
    r.failures = std::move(failures);
    r.exit_status = static_cast<int>(exit_status);
  }
  return h;
}

// A file that exists but cannot be read gives an error, so callers can tell it from an empty
// history.
platform::Result<History> ReadHistory(platform::Env* env, const std::string& host) {
  if (!env->FileExists(host)) return History{};
  std::string text;
  RETURN_IF_ERROR(platform::ReadFileToString(env, host, &text));
  return ParseHistory(text);
}

namespace {

// "2025-01-31T08:15:02Z" as "2025-01-31 08:15:02".
std::string Shown(const std::string& time) {
  std::string t = time;
  // Other text passes unchanged, since ParseHistory checks only that a time is text. The length is
  // tested first to keep the indexes in range.
  if (t.size() == 20 && t[10] == 'T' && t[19] == 'Z') {
    t[10] = ' ';
    t.pop_back();
  }
  return t;
}

// Text that is already wide enough comes back whole, so a long cell pushes the rest of its row to
// the right and is not cut.
std::string Pad(std::string s, size_t width, bool right = false) {
  if (s.size() >= width) return s;
  return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

}  // namespace

std::string HistoryTable(const History& h, const std::string& shown) {
  std::string out;
  if (h.runs.empty()) return "No runs recorded in " + shown + "\n";
  out += "Runs recorded in " + shown + " (times in UTC):\n";
  // One width for each column of the header row below; 19 is the length of a time from Shown. A
  // new column needs a width here, as `row` indexes this list by cell.
  const std::vector<size_t> widths = {19, 19, 11, 12, 9, 9, 6, 8, 4};
  auto row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      // Labels, Failures and Exit, from index 6 on, are counts or codes and are aligned to the
      // right.
      const bool number = i >= 6;
      std::string cell = Pad(cells[i], widths[i], number);
      line += (i == 0 ? "" : "  ") + cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  };
  row({"Started", "Ended", "Kind", "User", "Before", "After", "Labels", "Failures", "Exit"});
  for (const HistoryRun& r : h.runs) {
    // Sums the counts, so entries with counts 1 and 5 show as 6 although only two lines follow
    // below.
    size_t failed = 0;
    for (const qckstart::Failure& f : r.failures) failed += f.count;
    row({Shown(r.started), r.state == HistoryRun::State::kEnded ? Shown(r.ended) : StateName(r.state), r.kind,
         r.user, r.label_before, r.label_after, std::to_string(r.labels.size()), std::to_string(failed),
         r.exit_status ? std::to_string(*r.exit_status) : "-"});
    if (r.state == HistoryRun::State::kInterrupted)
      out += "    did not end: killed, or the power lost; the next run goes on from " + r.label_after + "\n";
    if (!r.stopped_at.empty()) out += "    stopped at " + r.stopped_at + ", not recorded\n";
    for (const qckstart::Failure& f : r.failures) out += "    " + qckstart::DescribeFailure(f) + "\n";
  }
  return out;
}

// Unlike the table, this carries the damaged lines too. Missing end times, stops and exit statuses
// become null, so their keys are there for every run.
std::string HistoryJson(const History& h, const std::string& shown) {
  JsonWriter w;
  w.BeginObject();
  w.Key("file");
  w.String(shown);
  w.Key("runs");
  w.BeginArray();
  for (const HistoryRun& r : h.runs) {
    w.BeginObject();
    auto text = [&](const char* key, const std::string& v, bool null_when_empty = false) {
      w.Key(key);
      if (null_when_empty && v.empty()) {
        w.Null();
      } else {
        w.String(v);
      }
    };
    text("run", r.id);
    text("kind", r.kind);
    text("state", StateName(r.state));
    text("started", r.started);
    text("ended", r.ended, true);
    text("tool_version", r.tool_version);
    text("computer", r.computer);
    text("user", r.user);
    text("front_end", r.front_end);
    text("label_before", r.label_before);
    // The one key that depends on the kind of run; a script must not expect it elsewhere.
    if (r.kind == kKindSetVersion) text("label_asked", r.label_asked);
    text("label_after", r.label_after);
    w.Key("labels");
    w.BeginArray();
    for (const std::string& l : r.labels) w.String(l);
    w.EndArray();
    text("stopped_at", r.stopped_at, true);
    w.Key("failures");
    WriteFailuresJson(&w, r.failures);
    w.Key("exit_status");
    // Null keeps a run without an end line apart from one that ended with status 0.
    if (r.exit_status) {
      w.Integer(*r.exit_status);
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("damaged");
  w.BeginArray();
  for (const DamagedLine& d : h.damaged) {
    w.BeginObject();
    w.Key("line");
    w.Integer(static_cast<int64_t>(d.line));
    w.Key("why");
    w.String(d.why);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.text() + "\n";
}

}  // namespace upgradeit
