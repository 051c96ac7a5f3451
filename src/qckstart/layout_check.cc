/*
 * Compares a workstation with the layout its upgrade steps should have left. The expected layout
 * comes from running the step bodies against a LayoutOps, which records what they do.
 * CheckWorkstation reads ddir first and the label second, since the label decides how many steps
 * are recorded, then hands the layout to Checker. Findings collect in one CheckReport, where each
 * problem is either a difference or something that could not be read.
 */
#include "qckstart/layout_check.h"

#include <algorithm>
#include <memory>

#include "platform/read_only_env.h"
#include "qckstart/first_layout.h"
#include "qckstart/ladder.h"
#include "store/control_tables.h"
#include "store/files.h"
#include "store/peek.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/dbf/table.h"

namespace qckstart {

using platform::ErrorCode;
using platform::Result;
using platform::Status;

namespace {

// Failures that say nothing of the file itself: somebody holds it, the
// system would not read it.
bool CannotTell(const Status& st) {
  return st.code() == ErrorCode::kInUse || st.code() == ErrorCode::kIoError || st.code() == ErrorCode::kLocked ||
         st.code() == ErrorCode::kUnsupported;
}

// Runs the bodies of rungs `from` up to but not including `to`, in ladder order, through one
// LayoutOps. `start` must live until the call returns, as LayoutOps is given the pointer.
Layout Record(const store::Workstation& ws, const StepRegistry& steps, LayoutStart* start, size_t from,
              size_t to) {
  LayoutOps ops(&ws, start);
  const Ladder& ladder = Ladder::Get();
  for (size_t i = from; i < to; ++i) {
    const StepBody* body = steps.Find(ladder[i].step);
    // A rung without a registered body adds nothing to the layout.
    if (body == nullptr) continue;
    ops.BeginStep(ladder[i].label);
    (*body)(ops);
  }
  return ops.TakeLayout();
}

}  // namespace

// The callback can only return whether to go on, so its own failures travel out through `err`. It
// returns false on the first record it gets, so no later record can replace the answer.
Result<std::string> RecordOneText(const store::Workstation& ws, const std::string& table, const char* field) {
  ASSIGN_OR_RETURN(std::string host, ws.HostTable(table));
  std::string text;
  bool seen = false;
  Status err;
  Status st = store::PeekRecords(
      ws.env(), host,
      [&](const xbase::RecordView& r) {
        seen = true;
        const int i = r.header->FieldIndex(field);
        if (i < 0) {
          err = platform::NotFound(table + " has no field " + field);
        } else if (r.deleted()) {
          // Deleted records are asked for so that a deleted record 1 is noticed here; otherwise
          // record 2 would be taken for it.
          err = platform::NotFound(store::UnusableVersionRecord(table, /*no_record=*/false));
        } else {
          auto v = xbase::GetFieldValue(r, i);
          if (v.ok()) {
            text = std::string(TrimBlanks(v->text));
          } else {
            err = v.status();
          }
        }
        return false;
      },
      /*with_deleted=*/true);
  RETURN_IF_ERROR(st.WithContext("cannot read " + table));
  RETURN_IF_ERROR(err);
  // Without this test a table with no records would give an empty text as if it had been read.
  if (!seen) return Status::Error(ErrorCode::kEndOfFile, store::UnusableVersionRecord(table, /*no_record=*/true));
  return text;
}

namespace {

// Without with_width, width and decimals keep their defaults, so a type recorded without a width
// is not compared with the file's width.
FieldType TypeOf(const xbase::FieldDesc& f, bool with_width) {
  FieldType t;
  t.type = platform::AsciiUpper(f.type);
  if (with_width) {
    t.width = f.length;
    t.decimals = f.decimals;
  }
  return t;
}

std::string By(const std::string& step) { return step.empty() ? "" : " (step " + step + ")"; }

// Walks one layout and appends to the caller's report. A failed check ends only the item it
// belongs to, so one bad table does not hide the others. Run is meant to be called once per
// report, since a second call would add the counts and problems again. The three pointers are
// borrowed and must outlive it.
class Checker {
 public:
  Checker(const store::Workstation* ws, const Layout* layout, CheckReport* report)
      : ws_(ws), layout_(layout), r_(report) {}

  // The order here is the order of the problems in the report. Tables the layout records as not
  // existing are passed over, without a test that they are gone.
  void Run() {
    for (const auto& [key, t] : layout_->tables)
      if (t.exists) CheckTable(t);
    for (const auto& [key, f] : layout_->files) CheckFile(f);
    for (const LaidDeletion& d : layout_->deletions) CheckDeletion(d);
    for (const auto& [key, f] : layout_->folders) CheckFolder(f);
  }

 private:
  void Differs(const std::string& path, std::string what) { r_->problems.push_back({path, std::move(what), false}); }
  void Unreadable(const std::string& path, const Status& st) {
    r_->problems.push_back({path, "cannot be read: " + st.message(), true});
  }
  // A failure of the file itself is a difference; one that says nothing
  // of it leaves the answer open.
  void Failed(const std::string& path, const Status& st) {
    if (CannotTell(st)) {
      Unreadable(path, st);
    } else {
      Differs(path, "cannot be opened: " + st.message());
    }
  }

  // A rewrite left unfinished: its journal beside the table. Opening the
  // table would finish it, which is a write.
  bool Unfinished(const std::string& host) {
    // For a table xacct.dbf this looks for xacct.journal~ in the same folder, in any letter case.
    const std::string journal = platform::StripExtension(host) + ".journal~";
    return platform::FindIgnoringCase(ws_->env(), journal).ok();
  }

  void CheckTable(const LaidTable& laid) {
    // Counted before any test, so missing and unreadable tables are in the number too.
    ++r_->tables;
    const std::string& name = laid.name;
    auto host = ws_->HostTable(name);
    if (!host.ok()) return Failed(name, host.status());
    if (!ws_->env()->FileExists(*host)) {
      std::string by;
      if (!laid.changed_by.empty()) by = " (changed by step " + laid.changed_by.back() + ")";
      return Differs(name, "the table is missing" + by);
    }
    // Must stay ahead of the first Table::Open below.
    if (Unfinished(*host))
      return Differs(name, "a rewrite of the table was left unfinished; it is finished when the table is next opened");
    xbase::OpenOptions o;
    o.mode = xbase::OpenMode::kShared;
    o.read_only = true;
    o.skip_deleted = false;
    auto opened = xbase::Table::Open(ws_->env(), *host, o);
    bool index = true;
    // A second try is made only when the failure lies with the file itself; a table in use would
    // fail again for the same reason. If the try without the index fails too, `opened` still holds
    // the first error, and that is the one reported.
    if (!opened.ok() && !CannotTell(opened.status())) {
      // The records may be sound with a damaged index: look at the columns.
      o.open_index = false;
      auto bare = xbase::Table::Open(ws_->env(), *host, o);
      if (bare.ok()) {
        Differs(name, "its index cannot be read: " + opened.status().message());
        opened = std::move(bare);
        // With no index open, CheckTags would report each tag a step makes as missing, on top of
        // the problem just noted.
        index = false;
      }
    }
    if (!opened.ok()) return Failed(name, opened.status());
    xbase::Table* t = opened->get();
    CheckColumns(laid, *t);
    if (index) CheckTags(laid, t);
    Status st = t->Close();
    if (!st.ok()) Failed(name, st);
  }

  void CheckColumns(const LaidTable& laid, const xbase::Table& t) {
    for (const LaidColumn& c : laid.columns) {
      // Columns known only from the starting layout are not the work of a step, so they are not
      // held against the table.
      if (!c.by_step) continue;
      const int i = t.FieldIndex(c.name);
      const std::string want = c.typed ? " " + c.type.ToString() : "";
      if (i < 0) {
        Differs(laid.name, "column " + c.name + want + " is missing" + By(c.step));
        continue;
      }
      // Without a recorded type, being there is all that can be asked of the column.
      if (!c.typed) continue;
      // A step's C(10) against a C(30) in the file has the same letter, but width 30 is not 10, so
      // it is reported.
      const FieldType have = TypeOf(t.header().fields[static_cast<size_t>(i)], c.type.width > 0);
      if (have.type != platform::AsciiUpper(c.type.type) || have.width != c.type.width ||
          have.decimals != c.type.decimals)
        Differs(laid.name, "column " + c.name + " is " + have.ToString() + ", the steps leave it" + want + By(c.step));
    }
    for (const auto& [name, step] : laid.dropped)
      if (t.FieldIndex(name) >= 0) Differs(laid.name, "column " + name + " is there, though step " + step + " drops it");
  }

  void CheckTags(const LaidTable& laid, xbase::Table* t) {
    const std::vector<xbase::TagInfo> none;
    // A table without an index is treated as one with no tags, so the loop below reports the
    // wanted ones as missing.
    const std::vector<xbase::TagInfo>& tags = t->index() != nullptr ? t->index()->tags() : none;
    for (const LaidTag& want : laid.tags) {
      if (!want.by_step) continue;
      auto it = std::find_if(tags.begin(), tags.end(),
                             [&](const xbase::TagInfo& g) { return platform::EqualsIgnoreCase(g.name, want.name); });
      if (it == tags.end()) {
        Differs(laid.name, "index tag " + want.name + " on " + want.key_expression + " is missing" + By(want.step));
      } else if (!platform::EqualsIgnoreCase(TrimBlanks(it->key_expr), TrimBlanks(want.key_expression))) {
        Differs(laid.name, "index tag " + want.name + " is on " + it->key_expr + ", the steps make it on " +
                               want.key_expression + By(want.step));
      }
    }
    // From here on all tags of the index are compared with the records, including those no step
    // made.
    if (tags.empty()) return;
    xbase::CheckReport report;
    Status st = xbase::CheckIndex(t, &report);
    if (!st.ok()) return Failed(laid.name, st.WithContext("its index cannot be checked"));
    for (const auto& tag : report.tags) {
      if (tag.problems.empty()) continue;
      std::string what = "index tag " + platform::AsciiLower(tag.name) + " disagrees with the records: " +
                         tag.problems.front();
      // One entry per tag keeps the report short: four problems show the first one and "(and 3
      // more problems)".
      if (tag.problems.size() > 1) what += " (and " + std::to_string(tag.problems.size() - 1) + " more problems)";
      Differs(laid.name, what);
    }
  }

  // `present` says how the recorded steps leave the file, so either state can be the wrong one.
  void CheckFile(const LaidFile& f) {
    ++r_->files;
    auto there = ws_->files().FileExists(f.name);
    if (!there.ok()) return Failed(f.name, there.status());
    if (f.present && !*there) Differs(f.name, "the file is missing" + By(f.step));
    if (!f.present && *there) Differs(f.name, "the file is there, though a step removes it" + By(f.step));
  }

  // Looks for files that still match a pattern a step deleted. "data\*.tmp" splits into the folder
  // "data" and the pattern "*.tmp".
  void CheckDeletion(const LaidDeletion& d) {
    const size_t cut = d.pattern.find_last_of('\\');
    const std::string folder = cut == std::string::npos ? std::string() : d.pattern.substr(0, cut);
    // Without a backslash, cut is npos and npos + 1 wraps to 0, so the whole text is the pattern.
    const std::string pattern = d.pattern.substr(cut + 1);
    auto host = ws_->resolver().Resolve(folder);
    if (!host.ok()) return Failed(d.pattern, host.status());
    // A folder that is not there holds nothing the step should have deleted.
    if (!ws_->env()->DirExists(*host)) return;
    std::vector<std::string> names;
    Status st = ws_->env()->ListDir(*host, &names);
    if (!st.ok()) return Failed(d.pattern, st);
    // Sorted so that the report does not depend on the order in which the system lists the folder.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (!store::MatchesPattern(pattern, n) || ws_->env()->DirExists(platform::JoinPath(*host, n))) continue;
      const std::string tool = folder + "\\" + n;
      const std::string key = LayoutKey(*ws_, tool);
      // `kept` is searched by LayoutKey, so the name has to be turned into a key first.
      if (std::find(d.kept.begin(), d.kept.end(), key) != d.kept.end()) continue;
      if (layout_->files.count(key)) continue;  // checked as a file of its own
      // Only leftover files are counted here; a deletion that left nothing behind adds nothing to
      // the number.
      ++r_->files;
      Differs(tool, "the file is there, though step " + d.step + " deletes " + d.pattern);
    }
  }

  void CheckFolder(const LaidFolder& f) {
    ++r_->folders;
    auto there = ws_->files().DirExists(f.name);
    if (!there.ok()) return Failed(f.name, there.status());
    if (!*there) Differs(f.name, "the folder is missing" + By(f.step));
  }

  const store::Workstation* ws_;
  const Layout* layout_;
  CheckReport* r_;
};

}  // namespace

bool CheckReport::unreadable() const {
  return workstation_unreadable ||
         std::any_of(problems.begin(), problems.end(), [](const CheckProblem& p) { return p.unreadable; });
}

// Counts the problems unreadable() does not look for. A report that ended at the control tables
// has 0 differences, which therefore does not mean the workstation matches; ask unreadable() too.
size_t CheckReport::differences() const {
  return static_cast<size_t>(
      std::count_if(problems.begin(), problems.end(), [](const CheckProblem& p) { return !p.unreadable; }));
}

// FirstAbove serves as the exclusive end: with "1.10" stored it is 7, so rungs 0 to 6 are
// recorded, "1.10" among them.
Layout LayoutUpTo(const store::Workstation& ws, const StepRegistry& steps, std::string_view stored) {
  FirstLabelStart start(&ws);
  return Record(ws, steps, &start, 0, Ladder::Get().FirstAbove(stored));
}

// Starts at the very index where LayoutUpTo ends, so for one label the two cover the ladder
// without gap or overlap.
Layout LayoutOfRun(const store::Workstation& ws, const StepRegistry& steps, std::string_view stored) {
  WorkstationStart start(&ws);
  const Ladder& ladder = Ladder::Get();
  return Record(ws, steps, &start, ladder.FirstAbove(stored), ladder.size());
}

CheckReport CheckWorkstation(platform::Env* env, const store::DriveMap& drives, const StepRegistry& steps) {
  CheckReport report;
  platform::ReadOnlyEnv read_only(env);
  store::Workstation ws(&read_only, drives);
  // Any failure to get ddir or the label counts as unreadable, even a missing or deleted record 1,
  // because without them there is nothing to compare with.
  auto unreadable = [&](const std::string& table, const Status& st) {
    report.workstation_unreadable = true;
    report.problems.push_back({table, st.message(), true});
  };
  const std::string ddirpath = store::ControlTablePath(ws, store::ControlTable::kDdirpath);
  Result<std::string> ddir = RecordOneText(ws, ddirpath, "ddirpath");
  if (!ddir.ok()) {
    unreadable(ddirpath, ddir.status());
    return report;
  }
  // Must come before LayoutUpTo, whose FirstLabelStart builds the paths of shared tables from
  // ddir.
  ws.set_ddir(*ddir);
  report.ddir = *ddir;
  const std::string pass = store::ControlTablePath(ws, store::ControlTable::kPass);
  Result<std::string> label = RecordOneText(ws, pass, "version");
  if (!label.ok()) {
    unreadable(pass, label.status());
    return report;
  }
  // Set only after both reads succeed; a report that ended early has an empty label, though ddir
  // may be filled.
  report.label = *label;
  const Layout layout = LayoutUpTo(ws, steps, *label);
  Checker(&ws, &layout, &report).Run();
  return report;
}

}  // namespace qckstart
