/*
 * Works out what an upgrade run would do and puts it in a Plan, both as fields and as lines to
 * show. It reads the shared directory, then the stored label, then the upgrades table, and has
 * DecideOffer judge the facts. Only if an upgrade is offered does it walk the ladder above the
 * stored label, calling each step body with a DescribeOps that gathers the operations as text.
 * Where it stops earlier, the plan returned holds the reason in not_run.
 */
#include "qckstart/plan.h"

#include <optional>

#include "qckstart/describe_ops.h"
#include "qckstart/ladder.h"
#include "qckstart/offer.h"
#include "store/control_tables.h"
#include "store/peek.h"
#include "store/step_marker.h"

namespace qckstart {

using platform::Result;
using platform::Status;

namespace {

std::string Trim(std::string_view s) { return std::string(TrimBlanks(s)); }

// A character field of record 1, the record a fresh open stands on.
struct FirstRecord {
  std::string text;
  bool deleted = false;
};
// The callback returns false after one record, so only record 1 is used. Deleted records are asked
// for as well; otherwise a later record could pass for the first when that one is marked deleted.
// A table without records gives kEndOfFile, which MakePlan tells apart from a table it cannot
// read.
Result<FirstRecord> FirstRecordText(const store::Workstation& ws, const std::string& table, const char* field) {
  ASSIGN_OR_RETURN(std::string host, ws.HostTable(table));
  FirstRecord out;
  bool seen = false;
  // The callback can only say whether to go on, so its own error is kept here and returned after
  // the read.
  Status err;
  Status st = store::PeekRecords(
      ws.env(), host,
      [&](const xbase::RecordView& r) {
        seen = true;
        out.deleted = r.deleted();
        int i = r.header->FieldIndex(field);
        if (i < 0) {
          err = platform::NotFound(table + " has no field " + field);
          return false;
        }
        auto v = xbase::GetFieldValue(r, i);
        if (!v.ok()) {
          err = v.status();
        } else {
          out.text = Trim(v->text);
        }
        return false;
      },
      /*with_deleted=*/true);
  RETURN_IF_ERROR(st.WithContext("cannot read " + table));
  RETURN_IF_ERROR(err);
  if (!seen) return Status::Error(platform::ErrorCode::kEndOfFile, table + " holds no record");
  return out;
}

struct Listing {
  std::optional<std::string> listed;  // prevvers of the first row the label begins
  std::optional<std::string> newest;  // version of the last row in prevvers order
};

// Finds both answers in one pass over the rows, without an index: the lowest key that begins with
// the stored label, and the version beside the highest key.
Result<Listing> LookUp(const store::Workstation& ws, const std::string& stored) {
  const std::string table = store::ControlTablePath(ws, store::ControlTable::kUpgrades);
  ASSIGN_OR_RETURN(std::string host, ws.HostTable(table));
  Listing o;
  std::string first_match, last_key;
  bool any = false;
  Status err;
  Status st = store::PeekRecords(ws.env(), host, [&](const xbase::RecordView& r) {
    int p = r.header->FieldIndex("prevvers");
    int v = r.header->FieldIndex("version");
    if (p < 0 || v < 0) {
      err = platform::NotFound(table + " lacks the field prevvers or version");
      return false;
    }
    auto prev = xbase::GetFieldValue(r, p);
    auto ver = xbase::GetFieldValue(r, v);
    if (!prev.ok() || !ver.ok()) {
      err = prev.ok() ? ver.status() : prev.status();
      return false;
    }
    const std::string& key = prev->text;
    // Keys compare as text and the lowest match wins. For the label 5.1 both 5.1 and 5.10 match,
    // and 5.1 is taken whichever row comes first. On equal keys the earlier record stays.
    if (key.compare(0, stored.size(), stored) == 0 && (!o.listed || key < first_match)) {
      o.listed = Trim(key);
      first_match = key;
    }
    // Equal keys keep record order in a tag: the later record comes last.
    if (!any || key >= last_key) {
      any = true;
      last_key = key;
      o.newest = Trim(ver->text);
    }
    return true;
  });
  RETURN_IF_ERROR(st.WithContext("cannot read " + table));
  RETURN_IF_ERROR(err);
  return o;
}

}  // namespace

Plan MakePlan(store::Workstation* ws, const StepRegistry& steps) {
  Plan plan;
  auto problem = [&](const Status& st) {
    plan.problems.push_back(st);
    plan.lines.push_back("Cannot read: " + st.message());
  };
  // The shared directory is not known until ddirpath has been read; if that fails, ws keeps the
  // empty one.
  ws->set_ddir("");
  Result<FirstRecord> ddir =
      FirstRecordText(*ws, store::ControlTablePath(*ws, store::ControlTable::kDdirpath), "ddirpath");
  if (ddir.ok()) {
    ws->set_ddir(ddir->text);
  } else {
    problem(ddir.status());
  }
  const std::string pass_name = store::ControlTablePath(*ws, store::ControlTable::kPass);
  Result<FirstRecord> pass = FirstRecordText(*ws, pass_name, "version");
  std::optional<std::string> stored;
  std::string no_version;  // why the label of pass cannot be used
  // A missing or deleted record 1 is not a read error: it goes to no_version and gets its own
  // offer kind below. Any other failure counts as a problem.
  if (!pass.ok()) {
    if (pass.status().code() == platform::ErrorCode::kEndOfFile)
      no_version = store::UnusableVersionRecord(pass_name, /*no_record=*/true);
    else
      problem(pass.status());
  } else if (pass->deleted) {
    no_version = store::UnusableVersionRecord(pass_name, /*no_record=*/false);
  } else {
    stored = pass->text;
  }
  plan.ddir = ws->ddir();
  plan.recorded = stored;
  plan.lines.push_back("Shared data directory: " + ws->ddir());
  plan.lines.push_back("Recorded version: " + stored.value_or("?"));

  OfferFacts facts;
  bool read = stored.has_value();
  if (stored) {
    facts.stored = *stored;
    Result<Listing> o = LookUp(*ws, *stored);
    if (o.ok()) {
      facts.listed = o->listed;
      facts.newest = o->newest;
    } else {
      problem(o.status());
      read = false;
    }
  }
  if (read) {
    Status st = LookAtMainProgram(*ws, &facts);
    if (!st.ok()) {
      problem(st);
      read = false;
    }
  }
  // Decided even when a read failed, on whatever facts there are; the tests below return before
  // such an offer is used.
  const Offer offer = DecideOffer(facts);
  // An offer names its own newest version: with no rows in upgrades, an offer of the main program
  // alone shows the stored label here.
  plan.newest = read && offer.offered() ? std::optional<std::string>(offer.newversion) : facts.newest;
  plan.lines.push_back("Newest version: " + plan.newest.value_or("?"));
  auto not_run = [&](std::string line) {
    plan.not_run = line;
    plan.lines.push_back(std::move(line));
    return plan;
  };
  // Tested before the read flag, which is false in this case too and would give the wrong reason.
  if (!no_version.empty()) {
    plan.problems.push_back(Status::Error(platform::ErrorCode::kNotFound, no_version));
    plan.offer = OfferKind::kNoVersion;
    return not_run("Upgrade would not be offered: " + no_version);
  }
  if (!read || !plan.problems.empty()) return not_run("Upgrade would not be started: the control tables cannot be read.");
  plan.offer = offer.kind;
  if (!offer.offered()) {
    plan.at_newest = offer.kind == OfferKind::kAtNewest;
    return not_run(offer.why);
  }
  plan.upgrade_offered = true;
  if (offer.kind == OfferKind::kResume)
    plan.lines.push_back("Upgrades does not list version " + *stored +
                         "; a run stopped there, and Upgrade goes on from it.");
  if (offer.kind == OfferKind::kMainProgramOnly)
    plan.lines.push_back("The server's kel.exe differs from this workstation's; Upgrade copies it.");
  // The summary line belongs here, but its count of steps with work is known only after the loop,
  // so the place is remembered and the line inserted later.
  const size_t steps_line = plan.lines.size();

  const Ladder& ladder = Ladder::Get();
  const size_t first = ladder.FirstAbove(*stored);
  // With 10 rungs and the first one above the label at 7, rungs 7, 8 and 9 remain: 3 steps. At the
  // ladder's last label this is 0, and only the copy of the program is left.
  plan.steps = ladder.size() - first;
  // A run cut short inside the first step leaves its marker; the next run
  // repeats that step, and some bodies finish what was begun.
  Result<std::optional<store::StepMarker>> left = store::ReadStepMarker(*ws);
  // An unreadable marker is reported, but the plan goes on with no step marked as a repeat.
  if (!left.ok()) plan.problems.push_back(left.status());
  std::vector<std::string> body;
  for (size_t i = first; i < ladder.size(); ++i) {
    const Rung& r = ladder[i];
    const StepBody* b = steps.Find(r.step);
    plan.planned.push_back({r.label, r.step, b != nullptr, false, {}});
    if (b == nullptr) {
      plan.lines.push_back(r.label + " (" + r.step + "): no work of its own");
      continue;
    }
    ++plan.steps_with_work;
    plan.lines.push_back(r.label + " (" + r.step + "):");
    // Needed on every round, since the end of the loop moves the strings out and leaves the vector
    // in no defined state.
    body.clear();
    // Only the first step can be a repeat, and the marker must name both this rung and the stored
    // label; a marker left for anything else is ignored.
    const bool repeat = i == first && left.ok() && *left == store::StepMarker{r.label, *stored};
    if (repeat) body.push_back("(the last run was cut short inside this step: it is run again)");
    plan.planned.back().repeat = repeat;
    DescribeOps ops(ws, &body);
    ops.set_repeat(repeat);
    (*b)(ops);
    // Copies the lines before the next statement moves them away.
    for (const std::string& l : body) plan.lines.push_back("  " + l);
    plan.planned.back().operations = std::move(body);
  }
  if (plan.steps == 0) plan.lines.push_back("No step would run: the workstation is at the newest version the tool knows.");
  plan.lines.insert(plan.lines.begin() + static_cast<std::ptrdiff_t>(steps_line),
                    "A run would execute " + std::to_string(plan.steps) + " steps (" +
                        std::to_string(plan.steps_with_work) +
                        " with work of their own); each shows its messages and records its label in pass:");
  plan.then = "copy " + ws->Shared(kNewMainProgram) + " to " + ws->Local(kMainProgram) + " and start it";
  plan.lines.push_back("Then: " + plan.then + ".");
  return plan;
}

}  // namespace qckstart
