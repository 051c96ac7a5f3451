/*
 * Builds the JSON documents that scripts read for a batch run, a plan or a refusal, each returned
 * as text with a closing newline. All three open with the members from Tool, then exit_status and
 * outcome, so a script can read that much before knowing which it has. In a batch result or a
 * plan, a missing value is written as null and its key stays. WriteFailuresJson also serves the
 * history, both for its file and for its printed form.
 */
#include "upgradeit/json_output.h"

#include "platform/host.h"
#include "platform/version.h"

namespace upgradeit {

using platform::JsonWriter;

namespace {

void TextOrNull(JsonWriter* w, const char* key, const std::string& v) {
  w->Key(key);
  if (v.empty()) {
    w->Null();
  } else {
    w->String(v);
  }
}

// Here an empty text that is present stays ""; only an absent value becomes null, whereas the
// overload above turns both into null.
void TextOrNull(JsonWriter* w, const char* key, const std::optional<std::string>& v) {
  w->Key(key);
  if (v) {
    w->String(*v);
  } else {
    w->Null();
  }
}

void Count(JsonWriter* w, const char* key, size_t n) {
  w->Key(key);
  w->Integer(static_cast<int64_t>(n));
}

// Adds members to an object the caller has already begun, and leaves it open.
void Tool(JsonWriter* w) {
  w->Key("tool");
  w->String("upgradeit");
  w->Key("tool_version");
  w->String(platform::kVersion);
  w->Key("computer");
  w->String(platform::ComputerName());
  w->Key("user");
  w->String(platform::UserName());
}

}  // namespace

// Writes only the array, so the caller must have written the key. The history's reader looks for
// these names: renaming any except per_record would make it report the lines as damaged.
void WriteFailuresJson(JsonWriter* w, const std::vector<qckstart::Failure>& failures) {
  w->BeginArray();
  for (const qckstart::Failure& f : failures) {
    w->BeginObject();
    w->Key("label");
    w->String(f.label);
    w->Key("routine");
    w->String(f.routine);
    w->Key("line");
    w->Integer(f.line);
    w->Key("number");
    w->Integer(f.number);
    w->Key("message");
    w->String(f.message);
    Count(w, "count", f.count);
    w->Key("per_record");
    w->Bool(f.per_record);
    w->EndObject();
  }
  w->EndArray();
}

// Scripts see these words both as `offer` and as the `kind` of a plan's stop. The switch has no
// default, so compilers can warn of a new kind; the last return covers values outside the enum.
const char* OfferWord(qckstart::OfferKind kind) {
  switch (kind) {
    case qckstart::OfferKind::kListed: return "listed";
    case qckstart::OfferKind::kResume: return "resume";
    case qckstart::OfferKind::kMainProgramOnly: return "main-program-only";
    case qckstart::OfferKind::kAtNewest: return "at-newest";
    case qckstart::OfferKind::kNotListed: return "not-listed";
    case qckstart::OfferKind::kNoVersion: return "no-version";
    case qckstart::OfferKind::kUnreadable: return "unreadable";
  }
  return "unreadable";
}

std::string BatchResultJson(const BatchResult& r) {
  JsonWriter w;
  w.BeginObject();
  Tool(&w);
  w.Key("exit_status");
  w.Integer(r.exit_status);
  w.Key("outcome");
  w.String(r.outcome);
  TextOrNull(&w, "error", r.error);
  w.Key("pressed_upgrade");
  w.Bool(r.pressed_upgrade);
  w.Key("offer");
  if (r.offer) {
    w.String(OfferWord(r.offer->kind));
  } else {
    w.Null();
  }
  // Filled only when an offer was worked out and it was a refusal; null otherwise, also when there
  // was no offer at all.
  TextOrNull(&w, "why_not_offered", r.offer && !r.offer->offered() ? r.offer->why : std::string());
  TextOrNull(&w, "newest", r.offer ? r.offer->newversion : std::string());
  TextOrNull(&w, "label_before", r.label_before);
  TextOrNull(&w, "label_after", r.label_after);
  // Without a press of Upgrade there is no report; a default one stands in so that the same keys
  // are written.
  const qckstart::RunReport none;
  const qckstart::RunReport& report = r.report ? *r.report : none;
  Count(&w, "steps_run", report.steps_run);
  Count(&w, "steps_with_work", report.steps_with_work);
  Count(&w, "already_done", report.already_done);
  TextOrNull(&w, "stopped_at", report.stopped ? report.stopped_at : std::string());
  w.Key("labels");
  w.BeginArray();
  for (const std::string& l : r.labels) w.String(l);
  w.EndArray();
  // Operations are counted, not entries: two failures with counts 1 and 4 give 5.
  size_t failed = 0;
  for (const qckstart::Failure& f : r.failures) failed += f.count;
  Count(&w, "failed_operations", failed);
  w.Key("failures");
  WriteFailuresJson(&w, r.failures);
  w.Key("history");
  w.BeginObject();
  TextOrNull(&w, "file", r.history_file);
  TextOrNull(&w, "run", r.run_id);
  w.Key("written");
  // An empty run id gives false as well, and then `error` may be null.
  w.Bool(!r.run_id.empty() && r.history_error.empty());
  TextOrNull(&w, "error", r.history_error);
  w.EndObject();
  w.EndObject();
  return w.text() + "\n";
}

std::string PlanJson(const qckstart::Plan& plan, const RunProbe& running, int exit_status) {
  JsonWriter w;
  w.BeginObject();
  Tool(&w);
  w.Key("exit_status");
  w.Integer(exit_status);
  w.Key("outcome");
  // The first match wins, so a run going on gives already-running even while upgrade_offered below
  // is true.
  w.String(running.going_on        ? kOutcomeAlreadyRunning
           : plan.upgrade_offered ? kOutcomeWouldUpgrade
           : plan.at_newest       ? kOutcomeUpToDate
                                  : kOutcomeNotOffered);
  w.Key("error");
  // Always null in a plan; RefusalJson puts its reason under the same key.
  w.Null();
  w.Key("run_going_on");
  // Null means unknown, which a script must not take for false.
  if (running.cannot_tell) {
    w.Null();
  } else {
    w.Bool(running.going_on);
  }
  TextOrNull(&w, "ddir", plan.ddir);
  TextOrNull(&w, "recorded", plan.recorded);
  TextOrNull(&w, "newest", plan.newest);
  w.Key("offer");
  if (plan.offer) {
    w.String(OfferWord(*plan.offer));
  } else {
    w.Null();
  }
  w.Key("upgrade_offered");
  w.Bool(plan.upgrade_offered);
  w.Key("at_newest");
  w.Bool(plan.at_newest);
  // What keeps a run from starting, or leaves it nothing to do.
  w.Key("stops");
  w.BeginArray();
  auto stop = [&](const char* kind, const std::string& message) {
    w.BeginObject();
    w.Key("kind");
    w.String(kind);
    w.Key("message");
    w.String(message);
    w.EndObject();
  };
  if (running.going_on) stop("run-going-on", running.message);
  const bool no_version = plan.offer && *plan.offer == qckstart::OfferKind::kNoVersion;
  for (const platform::Status& p : plan.problems) {
    // The missing version record is said by the line below.
    if (no_version && plan.not_run.ends_with(p.message())) continue;
    stop("unreadable", p.message());
  }
  if (plan.offer && !plan.not_run.empty()) stop(OfferWord(*plan.offer), plan.not_run);
  // Without an offer, not_run is added only when no problem was listed, so that there is still a
  // reason to read.
  if (!plan.offer && plan.problems.empty() && !plan.not_run.empty()) stop("unreadable", plan.not_run);
  w.EndArray();
  Count(&w, "steps_total", plan.steps);
  Count(&w, "steps_with_work", plan.steps_with_work);
  w.Key("steps");
  w.BeginArray();
  for (const qckstart::PlannedStep& s : plan.planned) {
    w.BeginObject();
    w.Key("label");
    w.String(s.label);
    w.Key("step");
    w.String(s.step);
    w.Key("work");
    w.Bool(s.work);
    w.Key("repeat");
    w.Bool(s.repeat);
    w.Key("operations");
    w.BeginArray();
    for (const std::string& op : s.operations) {
      // Leading blanks carry the nesting, two for each level: "    copy" has an indent of 4 and
      // gives depth 2 and text "copy". A text of blanks alone keeps them, at depth 0.
      const size_t blanks = op.find_first_not_of(' ');
      const size_t indent = blanks == std::string::npos ? 0 : blanks;
      w.BeginObject();
      Count(&w, "depth", indent / 2);
      w.Key("text");
      w.String(op.substr(indent));
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  TextOrNull(&w, "then", plan.then);
  w.EndObject();
  return w.text() + "\n";
}

// For commands that end before there is a plan or result to print; an empty error is written as
// null.
std::string RefusalJson(int exit_status, const std::string& outcome, const std::string& error) {
  JsonWriter w;
  w.BeginObject();
  Tool(&w);
  w.Key("exit_status");
  w.Integer(exit_status);
  w.Key("outcome");
  w.String(outcome);
  TextOrNull(&w, "error", error);
  w.EndObject();
  return w.text() + "\n";
}

}  // namespace upgradeit
