#include "qckstart/plan.h"

#include "qckstart/describe_ops.h"
#include "qckstart/ladder.h"
#include "store/control_tables.h"
#include "store/peek.h"

namespace qckstart {

using platform::Result;
using platform::Status;

namespace {

std::string Trim(std::string_view s) { return std::string(TrimBlanks(s)); }

// A character field of the first record not marked deleted.
Result<std::string> FirstRecordText(const store::Workstation& ws, const std::string& table, const char* field) {
  ASSIGN_OR_RETURN(std::string host, ws.HostTable(table));
  std::string text;
  bool seen = false;
  Status err;
  Status st = store::PeekRecords(ws.env(), host, [&](const xbase::RecordView& r) {
    seen = true;
    int i = r.header->FieldIndex(field);
    if (i < 0) {
      err = platform::NotFound(table + " has no field " + field);
      return false;
    }
    auto v = xbase::GetFieldValue(r, i);
    if (!v.ok()) {
      err = v.status();
    } else {
      text = v->text;
    }
    return false;
  });
  RETURN_IF_ERROR(st.WithContext("cannot read " + table));
  RETURN_IF_ERROR(err);
  if (!seen) return Status::Error(platform::ErrorCode::kEndOfFile, table + " holds no record");
  return Trim(text);
}

struct Offer {
  bool found = false;
  std::string oldversion;
  std::string newest;
};

Result<Offer> LookUp(const store::Workstation& ws, const std::string& stored) {
  const std::string table = store::ControlTablePath(ws, store::ControlTable::kUpgrades);
  ASSIGN_OR_RETURN(std::string host, ws.HostTable(table));
  Offer o;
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
    if (key.compare(0, stored.size(), stored) == 0 && (!o.found || key < first_match)) {
      o.found = true;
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
  o.oldversion = Trim(first_match);
  return o;
}

}  // namespace

Plan MakePlan(store::Workstation* ws, const StepRegistry& steps) {
  Plan plan;
  auto problem = [&](const Status& st) {
    plan.problems.push_back(st);
    plan.lines.push_back("Cannot read: " + st.message());
  };
  ws->set_ddir("");
  Result<std::string> ddir =
      FirstRecordText(*ws, store::ControlTablePath(*ws, store::ControlTable::kDdirpath), "ddirpath");
  if (ddir.ok()) {
    ws->set_ddir(*ddir);
  } else {
    problem(ddir.status());
  }
  Result<std::string> stored = FirstRecordText(*ws, store::ControlTablePath(*ws, store::ControlTable::kPass), "version");
  if (!stored.ok()) problem(stored.status());
  plan.lines.push_back("Shared data directory: " + ws->ddir());
  plan.lines.push_back("Recorded version: " + (stored.ok() ? *stored : std::string("?")));

  Offer offer;
  if (stored.ok()) {
    Result<Offer> o = LookUp(*ws, *stored);
    if (o.ok()) {
      offer = *o;
    } else {
      problem(o.status());
    }
  }
  plan.lines.push_back("Newest version: " + (offer.found ? offer.newest : std::string("?")));
  if (!offer.found || !plan.problems.empty()) {
    if (stored.ok() && !offer.found && plan.problems.empty())
      plan.lines.push_back("Upgrade would not be offered: upgrades does not list version \"" + *stored + "\".");
    else
      plan.lines.push_back("Upgrade would not be started: the control tables cannot be read.");
    return plan;
  }
  plan.upgrade_offered = true;

  const Ladder& ladder = Ladder::Get();
  const size_t first = ladder.FirstAbove(*stored);
  plan.steps = ladder.size() - first;
  std::vector<std::string> body;
  for (size_t i = first; i < ladder.size(); ++i) {
    const Rung& r = ladder[i];
    const StepBody* b = steps.Find(r.step);
    if (b == nullptr) {
      plan.lines.push_back(r.label + " (" + r.step + "): no work of its own");
      continue;
    }
    ++plan.steps_with_work;
    plan.lines.push_back(r.label + " (" + r.step + "):");
    body.clear();
    DescribeOps ops(ws, &body);
    (*b)(ops);
    for (const std::string& l : body) plan.lines.push_back("  " + l);
  }
  if (plan.steps == 0) plan.lines.push_back("No step would run: the workstation is at the newest version the tool knows.");
  plan.lines.insert(plan.lines.begin() + 3,
                    "A run would execute " + std::to_string(plan.steps) + " steps (" +
                        std::to_string(plan.steps_with_work) +
                        " with work of their own); each shows its messages and records its label in pass:");
  plan.lines.push_back("Then: copy " + ws->Shared("upgradeit\\newexe\\kel.exe") + " to " + ws->Local("kel.exe") +
                       " and start it.");
  return plan;
}

}  // namespace qckstart
