/*
 * Runs table, record, file and message operations on an xbase session and reports failures instead
 * of returning them. Column changes to one table collect in batch_ and are made in one rewrite;
 * Begin() flushes them before another operation looks at the data. When the next table comes up,
 * Structure() may hand the batch to another thread as deferred_, and Settle() waits for it and
 * repairs what failed. loop_ decides whether a failure inside a record loop ends that loop.
 * Finish() has to come last, or held changes and pending renames are lost.
 */
#include "qckstart/engine_ops.h"

#include <cctype>
#include <memory>

#include "platform/thread_task.h"
#include "xbase/append.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/record.h"

namespace qckstart {

using platform::ErrorCode;
using platform::Result;
using platform::Status;
using xbase::ColumnChange;

namespace {

// Read-only sharing has no mode of its own here: it maps to kShared, and use() sets read_only
// beside it.
xbase::UseOptions::Mode EngineMode(Mode m) {
  switch (m) {
    case Mode::kShared:
    case Mode::kSharedReadOnly: return xbase::UseOptions::Mode::kShared;
    case Mode::kExclusive: return xbase::UseOptions::Mode::kExclusive;
    case Mode::kDefault: break;
  }
  return xbase::UseOptions::Mode::kDefault;
}

Result<xbase::FieldDesc> MakeFieldDesc(std::string_view name, FieldType type, xbase::Dialect dialect) {
  return xbase::ParseFieldSpec(std::string(name) + " " + type.ToString(), dialect);
}

// "alias.field" or "alias->field" apart; no alias gives "".
void SplitQualified(std::string_view name, std::string_view* alias, std::string_view* field) {
  // An arrow wins over a dot wherever the two stand: "a->b.c" gives alias "a" and field "b.c",
  // while "a.b" gives "a" and "b". Both results are views into name and live no longer than its
  // text.
  size_t arrow = name.find("->");
  size_t dot = name.find('.');
  if (arrow != std::string_view::npos) {
    *alias = name.substr(0, arrow);
    *field = name.substr(arrow + 2);
  } else if (dot != std::string_view::npos) {
    *alias = name.substr(0, dot);
    *field = name.substr(dot + 1);
  } else {
    *alias = {};
    *field = name;
  }
}

// Whether a table has the visible fields of `want`, in order.
bool SameLayout(const xbase::DbfHeader& have, const xbase::DbfHeader& want) {
  // System fields are left out, so two tables that differ only in those still count as the same
  // layout. The pointers lead into the headers passed in.
  auto visible = [](const xbase::DbfHeader& h) {
    std::vector<const xbase::FieldDesc*> out;
    for (const xbase::FieldDesc& f : h.fields)
      if (!f.is_system()) out.push_back(&f);
    return out;
  };
  auto a = visible(have), b = visible(want);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!platform::EqualsIgnoreCase(a[i]->name, b[i]->name) || a[i]->type != b[i]->type ||
        a[i]->length != b[i]->length || a[i]->decimals != b[i]->decimals)
      return false;
  }
  return true;
}

}  // namespace

// ---- bookkeeping -----------------------------------------------------------

bool EngineOps::BeginHeld() {
  // For operations that leave the held batch alone. last_ok_ is set afresh only when the operation
  // may run; once the run is stopping or the loop is blocked it keeps its value, so the failure
  // that caused this stays visible.
  if (errors_->stopping() || loop_.blocked) return false;
  last_ok_ = true;
  return true;
}

// The flush can fail and stop the run, hence the second look at stopping(). If it fails without
// stopping, the operation goes ahead but last_ok_ stays false, so succeeded() also answers for the
// changes made just before.
bool EngineOps::Begin() {
  if (!BeginHeld()) return false;
  Flush();
  return !errors_->stopping();
}

void EngineOps::Do(const Loc& loc, const std::function<Status()>& op) {
  if (!Begin()) return;
  Check(op(), loc);
}

// An empty alias means the current table. A null result has been reported already or follows from
// a stop, so callers simply return.
xbase::Table* EngineOps::BeginOn(std::string_view alias, const char* what, const Loc& loc) {
  if (!Begin()) return nullptr;
  return Target(alias, what, loc);
}

// Report() looks at t again after op, so op must leave the handle alive. An append that may
// replace the handle goes through AppendFromTable() instead.
void EngineOps::OnCurrent(const char* what, Fails fails, const Loc& loc,
                          const std::function<Status(xbase::Table*)>& op) {
  xbase::Table* t = BeginOn({}, what, loc);
  if (t == nullptr) return;
  Report(t, op(t), fails, loc);
}

void EngineOps::Report(const xbase::Table* t, const Status& st, Fails fails, const Loc& loc) {
  if (st.ok()) return;
  // A write to a read-only table would fail the same way on each record. Treated as kEveryRecord,
  // it ends a loop over 500 records with one report in place of 500.
  const bool every_record =
      fails == Fails::kEveryRecord || (fails == Fails::kEveryRecordIfReadOnly && t->read_only());
  every_record ? FailLoop(st, loc) : Fail(st, loc);
}

void EngineOps::Finish() {
  // A stop leaves the held changes unmade, but Settle() runs either way: a rewrite handed to
  // another thread must be waited for, and its failure still has to be told.
  if (!errors_->stopping()) Flush();
  Settle();
  // Reported even when stopping: the failure happened before the stop.
  std::vector<PendingRename> pending = std::move(pending_);
  pending_.clear();
  for (const PendingRename& p : pending) Fail(p.failure, p.loc);
}

void EngineOps::Done(const std::string& what, const Loc& loc) {
  ++already_done_;
  std::string note = "Already done in " + RoutineName(loc) + ", line " + std::to_string(loc.line());
  if (!errors_->step_label().empty()) note += " (step " + errors_->step_label() + ")";
  // In the message window, not a box: a repeat may find dozens of these.
  screen_->ShowMessage(note + ": " + what);
}

// The one place here that calls errors_->Report(), so last_ok_ cannot miss a failure.
void EngineOps::Fail(const Status& st, const Loc& loc) {
  last_ok_ = false;
  errors_->Report(st, loc);
}

void EngineOps::Check(const Status& st, const Loc& loc) {
  if (!st.ok()) Fail(st, loc);
}

void EngineOps::FailLoop(const Status& st, const Loc& loc) {
  // Only a failure on the first record of a running loop can be taken as one that would come back
  // on each record. Outside a loop, or from the second record on, it is reported like any other
  // and the loop continues.
  if (loop_.table == nullptr || !loop_.first || st.ok()) {
    Fail(st, loc);
    return;
  }
  // From here BeginHeld() turns away the rest of the loop body, and scan() or the fill of a
  // rewrite ends after this record.
  loop_.blocked = true;
  Fail(Status::Error(st.code(), st.message() + "; the record loop over " + loop_.name + " stops at its first record"),
       loc);
}

// On success the table is the current one, in the area that was current before; Structure() and
// empty_table() build on that.
bool EngineOps::UseExclusive(const std::string& host, std::string_view table, const Loc& loc) {
  xbase::UseOptions o;
  o.mode = xbase::UseOptions::Mode::kExclusive;
  Status st = session_->Use(host, o);
  if (!st.ok()) Fail(st.WithContext("cannot open " + std::string(table) + " exclusively"), loc);
  return st.ok();
}

// Reports the failure itself, so callers only return. Structure() asks ws_ directly instead,
// because it has to flush earlier changes before it reports.
Result<std::string> EngineOps::Host(std::string_view table, const Loc& loc) {
  Result<std::string> host = ws_->HostTable(table);
  if (!host.ok()) Fail(host.status(), loc);
  return host;
}

// The path alone is not enough: the batch may grow only while its area is current and still holds
// the very handle it was opened with. Anything else starts a new batch.
bool EngineOps::IsBatchTable(const std::string& host) const {
  return batch_ && batch_->host == host && session_->current_area() == batch_->area &&
         session_->Area(batch_->area) == batch_->table;
}

void EngineOps::Reopen(int area, const std::string& host, const std::string& name, const Loc& loc) {
  // Read before the close, after which the area no longer has an alias to give back to the
  // reopened table.
  std::string alias = session_->AliasOf(area);
  Check(session_->Close(area), loc);
  // Use() opens in the current area, so the area must be selected first. Callers that go on to
  // work with the table look at the area again, since it can be empty after this.
  if (!session_->Select(area).ok()) return;
  xbase::UseOptions o;
  o.alias = alias;
  o.mode = xbase::UseOptions::Mode::kExclusive;
  Status st = session_->Use(host, o);
  if (!st.ok()) Fail(st.WithContext("cannot open " + name + " again after a failed change"), loc);
}

// Makes the held changes in one rewrite: three add_column() calls on a table cost one pass, not
// three. False means that the batch could not be made as one, or that a stop came first;
// add_column_filled() uses the answer to decide whether its column still needs filling.
bool EngineOps::Flush() {
  // With nothing held, the deferred rewrite is still waited for, so whatever Begin() lets through
  // finds its files finished. A batch without changes is dropped here while its table stays open.
  if (!batch_ || batch_->changes.empty()) {
    batch_.reset();
    Settle();
    return true;
  }
  // A batch with a fill or a tag build waits for the rewrite on the other thread to end. If that
  // one failed and stopped the run, the changes held after it are dropped unmade.
  if (deferred_ && !MayRunBeside(*batch_)) {
    Settle();
    if (errors_->stopping()) {
      batch_.reset();
      return false;
    }
  }
  // Taken out of batch_ before any work starts: a fill may call message(), whose Begin() flushes,
  // and that flush must not find this batch still held.
  Batch b = std::move(*batch_);
  batch_.reset();
  std::unique_ptr<xbase::Table>* slot = session_->Slot(b.area);
  // If the area was closed or holds another handle by now, b.table must not be used. Each change
  // is then reported at its own place in the steps, and nothing is written.
  if (slot == nullptr || slot->get() != b.table) {
    for (const Held& h : b.changes)
      Fail(Status::Error(ErrorCode::kInternal, h.change.Describe() + " on " + b.name +
                                                   ": the table was closed before the change was made"),
           h.loc);
    Settle();
    return false;
  }
  std::vector<ColumnChange> all;
  all.reserve(b.changes.size());
  FillRun run;
  const Held* filled = nullptr;
  for (const Held& h : b.changes) {
    all.push_back(h.change);
    if (h.fill) {
      // The function made here keeps pointers to h and run, so b.changes must not move or grow
      // until AlterTable() has returned.
      all.back().fill = RewriteFill(h, b.table, &run);
      filled = &h;
    }
  }
  ++rewrites_;
  xbase::RestructureStats stats;
  Status st;
  if (filled == nullptr) {
    // The swap of this rewrite is held back until the outcome of the one on the other thread is
    // known. If that one failed, this one gives way with its files unchanged, so changes still
    // take effect in the order they were asked for.
    std::function<Status()> before_swap;
    if (deferred_) before_swap = [this] { return AwaitDeferred(); };
    st = xbase::AlterTable(slot, all, &stats, before_swap);
  } else {
    // The rewrite is the loop the body would have run after it.
    xbase::CheckChanges(b.table->header(), all, nullptr, b.name, &run.note).IgnoreError();
    // The fill runs under a loop state of its own, so its failures are counted and blocked as in
    // scan(). The outer state comes back afterwards, whether or not the rewrite succeeded.
    const RecordLoop outer = loop_;
    loop_ = RecordLoop{b.table, b.table->base_name()};
    loop_.tried = true;  // held exclusively: no lock to take
    // While this is set, Target() refuses the table being rewritten and Refused() turns away
    // operations that would move areas or files under it. Zero means that no fill is running.
    filling_area_ = b.area;
    errors_->BeginLoop();
    st = xbase::AlterTable(slot, all, &stats);
    errors_->EndLoop();
    filling_area_ = 0;
    loop_ = outer;
  }
  if (deferred_) {
    // Where this one gave way to a failure of the rewrite behind, or found
    // no room beside it, it changed nothing, and is made again after it.
    const bool gave_way = deferred_->result && !deferred_->result->ok();
    const bool again = !st.ok() && (gave_way || (!deferred_->result && st.no_room()));
    Settle();
    if (again) {
      if (errors_->stopping()) return false;
      // Settle() has emptied deferred_, so the second Flush() cannot end up here again: the batch
      // is retried once at most.
      batch_ = std::move(b);
      return Flush();
    }
  }
  if (st.ok()) {
    // The first call of a fill shows the note and clears run.note. If no record was there to call
    // it, as in an empty table, run.note is still set and the note is shown here.
    if (!stats.note.empty() && (filled == nullptr || !run.note.empty())) screen_->ShowMessage(stats.note);
    return true;
  }
  return FailedRewrite(b, st, filled != nullptr);
}

// Reopens the table after a failed rewrite and finds out what became of it. Of three changes made
// at once, where the second is at fault, the first and third are made alone and only the second is
// reported. For a batch with a fill, false sends add_column_filled() on to fill by a loop.
bool EngineOps::FailedRewrite(const Batch& b, const Status& st, bool filled) {
  std::unique_ptr<xbase::Table>* slot = nullptr;
  Reopen(b.area, b.host, b.name, b.changes.front().loc);
  // A rewrite can fail after its commit point (the new files are in place
  // and the reopen finished them): then every change took effect, and what
  // failed is reported once.
  xbase::Table* now = session_->Area(b.area);
  const bool took = now != nullptr && SameLayout(now->header(), b.layout);
  // A single change leaves nothing to split up. took compares the reopened table with b.layout,
  // the layout with all held changes applied, so it is true only if the whole batch is in place.
  if (b.changes.size() == 1 || took) {
    // The engine names the file it could not write, a staged one perhaps:
    // the change and the table are what the person reading it knows.
    const std::string what = b.changes.size() == 1 ? b.changes.front().change.Describe() : "change the columns";
    Fail(st.WithContext("cannot " + what + " on " + b.name), b.changes.front().loc);
    return took;
  }
  bool each_alone = true;
  for (const Held& h : b.changes) {
    // Looked up anew for each change, since the Reopen() after a failed one may have left the area
    // empty.
    slot = session_->Slot(b.area);
    if (slot == nullptr) {
      Fail(Status::Error(ErrorCode::kNoTable, h.change.Describe() + " on " + b.name + ": the table is not open"),
           h.loc);
      each_alone = false;
      continue;
    }
    ++rewrites_;
    xbase::RestructureStats one_stats;
    // h.change carries no fill, because Flush() put that into its own copy. A column added here
    // therefore comes out blank.
    Status one = xbase::AlterTable(slot, {h.change}, &one_stats);
    if (one.ok() && !one_stats.note.empty()) screen_->ShowMessage(one_stats.note);
    if (!one.ok()) {
      Fail(one.WithContext("cannot " + h.change.Describe() + " on " + b.name), h.loc);
      each_alone = false;
      // The next change has to start from what is on disk now, not from the handle of the rewrite
      // that failed.
      Reopen(b.area, b.host, b.name, h.loc);
      if (errors_->stopping()) return false;  // the changes after it stay undone
    }
  }
  // Every change made alone: what failed the one rewrite (a passing I/O
  // error) was none of theirs, and is still reported, once.
  if (each_alone)
    Fail(st.WithContext("the columns of " + b.name + " could not be changed at once, so each change was made alone"),
         b.changes.front().loc);
  // Made alone, a filled column is still blank.
  return !filled;
}

// Copies the changes without their fills. The callers use it only for batches that MayRunBeside()
// has found to have none.
std::vector<ColumnChange> EngineOps::ChangesOf(const Batch& b) {
  std::vector<ColumnChange> all;
  all.reserve(b.changes.size());
  for (const Held& h : b.changes) all.push_back(h.change);
  return all;
}

// A fill shows what it does as it goes, not to be shown twice should the
// rewrite behind fail; a tag build takes the memory of its sort, not to be
// taken twice.
bool EngineOps::MayRunBeside(const Batch& b) {
  // Both sides have to pass this test: Defer() asks it for the batch going to the other thread,
  // Flush() for the one to be made here in the meantime.
  for (const Held& h : b.changes)
    if (h.fill) return false;
  std::unique_ptr<xbase::Table>* slot = session_->Slot(b.area);
  return slot != nullptr && slot->get() == b.table && xbase::AlterKeepsEveryTag(slot, ChangesOf(b));
}

// Hands the held batch to another thread and leaves its area empty. True means that the batch is
// dealt with, either started or dropped because of a stop; false leaves it held, for the caller to
// flush.
bool EngineOps::Defer() {
  // The next table opens in the current area and would close the batch's table anyway. That makes
  // it harmless to empty the area early, but only if the two are the same.
  if (!batch_ || batch_->changes.empty() || session_->current_area() != batch_->area) return false;
  if (!MayRunBeside(*batch_)) return false;
  // At most one rewrite runs behind, so an earlier one is finished and repaired before this one
  // starts.
  Settle();
  if (errors_->stopping()) {  // what was held after that failure stays undone
    batch_.reset();
    return true;
  }
  Batch b = std::move(*batch_);
  batch_.reset();
  std::unique_ptr<xbase::Table>* slot = session_->Slot(b.area);
  std::vector<ColumnChange> all = ChangesOf(b);
  ++rewrites_;
  std::string note;
  // The note is worked out and shown on this thread, before the job starts: the job asks
  // AlterTable() for no stats and never touches the screen. The changes were checked as they were
  // held, so the status is of no interest.
  xbase::CheckChanges(b.table->header(), all, nullptr, b.name, &note).IgnoreError();
  if (!note.empty()) screen_->ShowMessage(note);

  // Shared because run is copied, for the thread and perhaps again for std::async. A unique_ptr
  // captured directly would make the lambda impossible to copy.
  struct Job {
    std::unique_ptr<xbase::Table> table;
    std::vector<ColumnChange> changes;
  };
  auto job = std::make_shared<Job>();
  // The job becomes the owner of the table. The session's slot is empty from here on, so
  // remembered names for this handle no longer match and are looked up again.
  job->table = std::move(*slot);
  job->changes = std::move(all);
  session_->Close(b.area).IgnoreError();  // an empty slot: nothing to close
  // Read now, because once the job runs job->table belongs to it and is reset at its end.
  platform::Env* env = job->table->env();
  // The table is closed where it was rewritten, so that nothing holds it
  // once the wait is over.
  auto run = [job]() -> Status {
    Status st = xbase::AlterTable(&job->table, job->changes);
    // A failed rewrite may leave no table behind, hence the test before the close.
    Status closed = job->table ? job->table->Close() : Status::OK();
    job->table.reset();
    // A failed rewrite counts for more than a failed close; the close is reported only if the
    // rewrite went well.
    return st.ok() ? closed : st;
  };
  std::future<Status> done = platform::StartOnThread(env->ConcurrentFiles(), run);
  // With std::launch::deferred the job is merely stored, and done.get() runs it in the thread that
  // asks. The same changes are made, only later and without running beside anything.
  if (!done.valid()) done = std::async(std::launch::deferred, run);  // made at the wait
  // The handle has gone to the job, so the batch must not keep pointing at it. Settle() finds the
  // table again through host.
  b.table = nullptr;
  deferred_ = Deferred{std::move(b), std::move(done), std::nullopt};
  return true;
}

// Called by the rewrite in front just before its swap. The error returned makes that one give way;
// the deferred failure itself is left for Settle() to report.
Status EngineOps::AwaitDeferred() {
  if (!deferred_) return Status::OK();
  // A future gives its value only once. The status is kept in result, where Flush() and Settle()
  // read it afterwards.
  if (!deferred_->result) deferred_->result = deferred_->done.get();
  if (deferred_->result->ok()) return Status::OK();
  return Status::Error(deferred_->result->code(),
                       "gives way to the failed rewrite of " + deferred_->batch.name);
}

// Ends the deferred rewrite: waits for it and, if it failed, reopens its table, retries and
// reports. The area that was current is selected again at the end, so the step now running notices
// nothing.
void EngineOps::Settle() {
  if (!deferred_) return;
  Status result = deferred_->result ? *deferred_->result : deferred_->done.get();
  Deferred d = std::move(*deferred_);
  deferred_.reset();
  if (result.ok()) return;
  const Loc& first = d.batch.changes.front().loc;
  const int keep = session_->current_area();
  // The area the table came from may hold the next table by now, so the repair is done in a free
  // one. FailedRewrite() works on batch.area, which is why that is set to the new area below.
  const int area = session_->LowestFreeArea();
  if (area == 0) {
    Fail(result.WithContext("no free work area to open " + d.batch.name + " again after a failed change"), first);
    return;
  }
  d.batch.area = area;
  Reopen(area, d.batch.host, d.batch.name, first);
  xbase::Table* now = session_->Area(area);
  if (result.no_room() && now != nullptr && !SameLayout(now->header(), d.batch.layout)) {
    // The rewrite beside may have taken the room it needed: first made
    // again alone, as it would have been in line.
    xbase::RestructureStats stats;
    result = xbase::AlterTable(session_->Slot(area), ChangesOf(d.batch), &stats);
  }
  // Never a filled batch: MayRunBeside() keeps those from being deferred.
  if (!result.ok()) FailedRewrite(d.batch, result, false);
  // Closed even after a successful repair. Had the rewrite been made in line, opening the next
  // table in its area would have closed it as well.
  Check(session_->Close(area), first);
  session_->Select(keep).IgnoreError();
}

// Looks first among the last names found, then in the full index. The short list is a ring: once
// it is full, a new name overwrites the oldest. Names that are not found are not kept and go
// through the index each time.
int EngineOps::FillRun::Find(std::string_view name) {
  for (const Found& f : found)
    if (f.index >= 0 && f.name == name) return f.index;
  const int i = names->Find(name);
  if (i >= 0) found[next_found++ % found.size()] = {std::string(name), i};
  return i;
}

// The record a rewrite is writing, read as the new table will hold it and
// as value() reads a field of the current record.
class EngineOps::RewrittenRecord final : public FillRecord {
 public:
  // Holds references to the record, the path and the run, so it must not outlive the one call of
  // the fill it is made for.
  RewrittenRecord(EngineOps* ops, FillRun& run, const xbase::RecordView& rec, const std::string& path,
                  uint32_t count)
      : ops_(ops), run_(run), rec_(rec), path_(path), count_(count) {}

  xbase::Value value(std::string_view field, Loc loc) override {
    // BeginHeld() and not Begin(), since a flush has no place in the middle of a rewrite.
    if (!ops_->BeginHeld()) return xbase::Value::Null();
    const int i = run_.Find(field);
    if (i < 0) {
      ops_->Fail(platform::NotFound("field " + std::string(field) + " does not exist in " + path_), loc);
      return xbase::Value::Null();
    }
    Result<xbase::Value> v = xbase::GetFieldValue(rec_, i);
    if (!v.ok()) {
      ops_->Fail(v.status(), loc);
      return xbase::Value::Null();
    }
    return std::move(v).value();
  }
  uint32_t recno() override { return ops_->BeginHeld() ? rec_.recno : 0; }
  uint32_t record_count() override { return ops_->BeginHeld() ? count_ : 0; }

 private:
  EngineOps* ops_;
  FillRun& run_;
  const xbase::RecordView& rec_;
  const std::string& path_;
  uint32_t count_;
};

namespace {

// The current record of the loop that stands in for a rewrite's fill.
class CurrentRecord final : public FillRecord {
 public:
  // recno() and record_count() of a fill record take no location, so the one of the
  // add_column_filled() call stands in for their failures.
  CurrentRecord(StepOps* ops, const Loc& loc) : ops_(ops), loc_(loc) {}
  xbase::Value value(std::string_view field, Loc loc) override { return ops_->value(field, loc); }
  uint32_t recno() override { return ops_->recno({}, loc_); }
  uint32_t record_count() override { return ops_->record_count({}, loc_); }

 private:
  StepOps* ops_;
  Loc loc_;
};

}  // namespace

// Returns the function that AlterTable() calls for the new column of each record. What it needs
// from the table is copied out here, so it has no need to read the table during the rewrite; held
// and run stay with the caller and must outlive it.
xbase::ColumnFill EngineOps::RewriteFill(const Held& held, const xbase::Table* table, FillRun* run) {
  const bool skip_deleted = table->skip_deleted();
  const uint32_t count = table->record_count();
  const std::string path = table->path();
  return [this, &held, run, skip_deleted, count, path](const xbase::RecordView& rec, int field,
                                                       std::string* bytes) -> Status {
    // Shown at the first record, ahead of anything the fill itself shows. The cleared text tells
    // Flush() that this has been done.
    if (!run->note.empty()) {
      screen_->ShowMessage(run->note);
      run->note.clear();
    }
    // Deleted records are passed over as a loop would pass over them, and bytes stays as it came.
    // After the fill has ended the rewrite still goes on to the last record, because the column
    // itself is wanted all the same.
    if (run->ended || (skip_deleted && rec.deleted())) return Status::OK();
    // The name index is built once, from the header of the first record that is filled, and serves
    // the whole rewrite.
    if (!run->names) run->names.emplace(rec.header->fields);
    RewrittenRecord record(this, *run, rec, path, count);
    const xbase::Value v = held.fill(record);
    // As replace() would: nothing once the loop is ending.
    if (BeginHeld()) {
      Status st = xbase::SetFieldValue(*rec.header, field, v, bytes);
      if (!st.ok()) Fail(st.WithContext("cannot replace " + held.field), held.loc);
    }
    // Only a record that was really filled uses up the first turn, so a failure on the first
    // visible record can still block the loop when deleted ones come before it.
    loop_.first = false;
    if (errors_->stopping() || loop_.blocked) run->ended = true;
    // OK even after a failure, which has been reported by now. An error here would undo the new
    // column because of one bad value.
    return Status::OK();
  };
}

// Fills the column by an ordinary loop over the current table, the one Structure() has opened.
// scan() flushes first, so a column that is still held exists before the first replace().
void EngineOps::FillByScan(const std::string& field, const Fill& fill, const Loc& loc) {
  CurrentRecord record(this, loc);
  scan([&] {
    const xbase::Value v = fill(record);
    replace(field, v, loc);
  }, loc);
}

// Guards operations that open, close or change tables against being called from a fill. It reports
// through FailLoop(), so a wrong call ends the fill at its first record. Messages and reads of
// other open tables stay allowed.
bool EngineOps::Refused(const char* what, const Loc& loc) {
  if (filling_area_ == 0) return false;
  FailLoop(Status::Error(ErrorCode::kInternal,
                         std::string(what) + ": not inside the fill of a column, while its table is rewritten"),
           loc);
  return true;
}

// Checks one change and adds it to the batch. Two changes to table A and then one to table B hold
// the first two together, hand them over or flush them when B arrives, and start a new batch for
// B. False means that nothing was added, also when a repeat finds the change made.
bool EngineOps::Structure(std::string_view table, const MakeChange& make, Loc loc, const Fill* fill,
                          std::string_view field) {
  if (!BeginHeld() || Refused("change the structure", loc)) return false;
  // A failure that stops the run still lets the changes held before it be
  // made, as they would have been each alone; nothing after it is made.
  auto fail = [&](const Status& st) {
    Fail(st, loc);
    if (errors_->stopping()) Flush();
  };
  // A path that cannot be resolved still lets the earlier changes be made first, so that failures
  // are reported in the order of the steps.
  Result<std::string> host = ws_->HostTable(table);
  if (!host.ok()) {
    Flush();
    if (errors_->stopping()) return false;
    Fail(host.status(), loc);
    return false;
  }
  if (!IsBatchTable(*host)) {
    // Either way batch_ is empty afterwards and the current area is free for the next table.
    if (!Defer()) Flush();
    if (errors_->stopping()) return false;
    // Another name may reach the files being rewritten: a table of the same
    // file name waits for them.
    if (deferred_ && platform::EqualsIgnoreCase(platform::BaseName(platform::StripExtension(deferred_->batch.host)),
                                                platform::BaseName(platform::StripExtension(*host))))
      Settle();
    if (errors_->stopping()) return false;
    // If the open fails no batch exists, and the next change to this table tries to open it again.
    if (!UseExclusive(*host, table, loc)) return false;
    // layout starts as the header on disk and moves on with each change held. A column added by
    // one call can thus be altered or renamed by the next, before anything is written.
    batch_ = Batch{*host, std::string(table), session_->current_area(), session_->current(),
                   session_->current()->header(), {}};
  }
  Result<ColumnChange> change = make(batch_->layout);
  if (!change.ok()) {
    fail(change.status().WithContext(std::string(table)));
    return false;
  }
  if (repeat_ && AlreadyDone(*host, table, *change, loc)) return false;
  xbase::DbfHeader next;
  // Works on layouts alone and writes nothing, so a wrong change is reported at the call that
  // asked for it and does not spoil the rewrite of the others.
  Status st = xbase::CheckChanges(batch_->layout, {*change}, &next, std::string(table));
  if (!st.ok()) {
    fail(st);
    return false;
  }
  // Only now does the batch change; a refused change has left both layout and changes untouched.
  batch_->layout = std::move(next);
  batch_->changes.push_back({std::move(change).value(), loc, fill ? *fill : Fill{}, std::string(field)});
  return true;
}

// Judges by the batch's layout, held changes included, whether a repeated step has nothing left to
// do. True tells Structure() not to hold the change.
bool EngineOps::AlreadyDone(const std::string& host, std::string_view table, const ColumnChange& change,
                            const Loc& loc) {
  const xbase::DbfHeader& layout = batch_->layout;
  auto same_spec = [&](const std::string& name, const xbase::FieldDesc& want) {
    const int i = layout.FieldIndex(name);
    if (i < 0) return false;
    const xbase::FieldDesc& have = layout.fields[i];
    return have.type == want.type && have.length == want.length && have.decimals == want.decimals;
  };
  const std::string what = change.Describe() + " on " + std::string(table);
  switch (change.kind) {
    case ColumnChange::Kind::kAdd: {
      // The same name with another type, length or decimals is not the column asked for. It goes
      // on to the normal check, where a clash of names can be reported.
      if (!same_spec(change.field.name, change.field)) return false;
      Done(what, loc);
      // A rename that waited for this name to come back is borne out.
      for (auto p = pending_.begin(); p != pending_.end();) {
        if (p->host == host && platform::EqualsIgnoreCase(p->from, change.field.name)) {
          Done(p->what, p->loc);
          p = pending_.erase(p);
        } else {
          ++p;
        }
      }
      return true;
    }
    case ColumnChange::Kind::kDrop:
      // A column that is not there counts as dropped already.
      if (layout.FieldIndex(change.name) >= 0) return false;
      Done(what, loc);
      return true;
    case ColumnChange::Kind::kAlter:
      if (!same_spec(change.name, change.field)) return false;
      Done(what, loc);
      return true;
    case ColumnChange::Kind::kRename: {
      // Without the new name the rename is still to be made. Names that differ only in case find
      // the same column twice, so nothing can be told from finding it.
      if (layout.FieldIndex(change.new_name) < 0 || platform::EqualsIgnoreCase(change.name, change.new_name))
        return false;
      if (layout.FieldIndex(change.name) < 0) {
        Done(what, loc);
        return true;
      }
      // Old and new name are both present. After "rename A to B" and then "add A", that is just
      // what a repeat finds, so the rename is set aside with its failure. The add of A, found
      // done, clears it; if none comes, Finish() reports it.
      Status failure = xbase::CheckChanges(layout, {change}, nullptr, std::string(table));
      if (failure.ok()) return false;
      pending_.push_back({host, change.name, what, failure, loc});
      return true;
    }
  }
  return false;
}

xbase::Table* EngineOps::Target(std::string_view alias, const char* what, const Loc& loc) {
  const int area = alias.empty() ? session_->current_area() : session_->FindAlias(alias);
  // Tested before the table is handed out, so a fill cannot read its own table through the old
  // handle. The test for zero is needed because an unknown alias gives area 0, which would equal
  // filling_area_ at rest.
  if (filling_area_ != 0 && area == filling_area_) {
    FailLoop(Status::Error(ErrorCode::kInternal, std::string(what) +
                                                     ": inside the fill of a column, its table is read through the "
                                                     "record the fill is given"),
             loc);
    return nullptr;
  }
  if (alias.empty()) {
    Result<xbase::Table*> t = session_->RequireCurrent(what);
    if (!t.ok()) {
      FailLoop(t.status(), loc);
      return nullptr;
    }
    return *t;
  }
  if (area == 0) {
    FailLoop(Status::Error(ErrorCode::kNoTable,
                           std::string(what) + ": no table is open under the alias " + std::string(alias)),
             loc);
    return nullptr;
  }
  return session_->Area(area);
}

// Finds the entry that remembers a name, or picks the one to use for it. *current is true only if
// the entry holds as it stands; otherwise the caller resolves the name and fills the entry through
// Remember().
EngineOps::Resolved& EngineOps::Remembered(std::string_view name, bool alias_only, bool* current) {
  // Bodies pass names that stay put (literals, the strings of a list made
  // before the loop): where a name lies picks four neighbouring entries,
  // and an entry holds it only if the text is the same.
  const uint64_t at = reinterpret_cast<uintptr_t>(name.data()) ^ (name.size() << 48) ^ (alias_only ? 1u : 0u);
  // The shift keeps the top 6 of 64 bits, a start from 0 to 63. With 64 entries and four tries, a
  // start of 62 looks at 62, 63, 0 and 1.
  const size_t first = static_cast<size_t>((at * 0x9E3779B97F4A7C15ull) >> 58);  // of 64
  *current = false;
  Resolved* free = nullptr;
  for (size_t k = 0; k < kResolvedWays; ++k) {
    Resolved& r = resolved_[(first + k) % resolved_.size()];
    if (r.table == nullptr) {
      if (free == nullptr) free = &r;
      // A free entry does not end the search, since the name may lie in one of the entries after
      // it.
      continue;
    }
    if (r.alias_only != alias_only || r.name != name) continue;
    // A bare field name belongs to whichever table is current. Remembered for area 1 and asked for
    // in area 2, the entry is given back to be filled again.
    if (!r.qualified && r.area != session_->current_area()) return r;
    // The order of these tests matters: the count of area changes comes before holder is read, and
    // holder is compared before r.table is followed, since the remembered handle may have been
    // destroyed.
    if (r.areas_changed != session_->areas_changed()) return r;
    // The area's handle may have been replaced, by a structure change, say,
    // and the new one may lie at the old one's address: the serial tells.
    if (r.holder->get() != r.table || r.table->serial() != r.serial) return r;
    // The fill's own table is refused by Target, which says so.
    if (filling_area_ != 0 && r.area == filling_area_) return r;
    *current = true;
    return r;
  }
  if (free != nullptr) return *free;
  // All four hold other names: they take turns to give way.
  return resolved_[(first + resolved_turn_++ % kResolvedWays) % resolved_.size()];
}

// Turns a field name, with or without an alias, into a table and a field index. An unknown field
// gives index -1 and its name, so that the caller's Get() or Put() by name words the failure; such
// names are not remembered.
EngineOps::Named EngineOps::Resolve(std::string_view field, const char* what, const Loc& loc) {
  bool current = false;
  Resolved& r = Remembered(field, /*alias_only=*/false, &current);
  // Only names with a valid index are remembered, so the empty name in this result is never
  // needed.
  if (current) return {r.table, r.field, {}};
  std::string_view alias, name;
  SplitQualified(field, &alias, &name);
  xbase::Table* t = Target(alias, what, loc);
  if (t == nullptr) return {nullptr, -1, name};
  const int index = t->FieldIndex(name);
  if (index >= 0) {
    const int area = alias.empty() ? session_->current_area() : session_->FindAlias(alias);
    Remember(&r, field, false, !alias.empty(), area, t, index);
  }
  return {t, index, name};
}

// An empty alias costs no search by name and is not remembered. Other entries are stored with
// field -1, as they stand for a table alone.
xbase::Table* EngineOps::TargetAlias(std::string_view alias, const char* what, const Loc& loc) {
  if (alias.empty()) return Target(alias, what, loc);
  bool current = false;
  Resolved& r = Remembered(alias, /*alias_only=*/true, &current);
  if (current) return r.table;
  xbase::Table* t = Target(alias, what, loc);
  if (t != nullptr) Remember(&r, alias, true, true, session_->FindAlias(alias), t, -1);
  return t;
}

void EngineOps::Remember(Resolved* r, std::string_view name, bool alias_only, bool qualified, int area,
                         xbase::Table* t, int field) {
  const std::unique_ptr<xbase::Table>* holder = session_->Slot(area);
  // An entry is kept only if the area's slot holds this very handle, because Remembered() checks
  // it by that slot later.
  if (holder == nullptr || holder->get() != t) return;
  // The text is copied, as the caller's string may be gone or changed by the next call at the same
  // address.
  r->name.assign(name.data(), name.size());
  r->alias_only = alias_only;
  r->qualified = qualified;
  r->area = area;
  r->table = t;
  r->serial = t->serial();
  r->field = field;
  r->holder = holder;
  r->areas_changed = session_->areas_changed();
}

xbase::Table* EngineOps::CurrentExclusive(const char* what, const Loc& loc) {
  xbase::Table* t = Target({}, what, loc);
  if (t != nullptr && t->mode() != xbase::OpenMode::kExclusive) {
    FailLoop(platform::InUse(std::string(what) + ": " + t->base_name() + " must be open exclusively"), loc);
    return nullptr;
  }
  return t;
}

// ---- names -------------------------------------------------------------------

std::string EngineOps::local(std::string_view relative) const { return ws_->Local(relative); }
std::string EngineOps::local_without_drive(std::string_view relative) const {
  return ws_->LocalWithoutDrive(relative);
}
std::string EngineOps::shared(std::string_view relative) const { return ws_->Shared(relative); }

// ---- structure of a named table ------------------------------------------------

void EngineOps::add_column(std::string_view table, std::string_view name, FieldType type, Loc loc) {
  std::string n(name);
  // The descriptor can be made only once the table is open, since parsing the type takes the
  // dialect of its header.
  Structure(table, [n, type](const xbase::DbfHeader& h) -> Result<ColumnChange> {
    ASSIGN_OR_RETURN(xbase::FieldDesc f, MakeFieldDesc(n, type, h.dialect()));
    return ColumnChange::Add(f);
  }, loc);
}

void EngineOps::drop_column(std::string_view table, std::string_view name, Loc loc) {
  std::string n(name);
  Structure(table, [n](const xbase::DbfHeader&) -> Result<ColumnChange> { return ColumnChange::Drop(n); }, loc);
}

void EngineOps::change_column(std::string_view table, std::string_view name, FieldType type, Loc loc) {
  std::string n(name);
  Structure(table, [n, type](const xbase::DbfHeader& h) -> Result<ColumnChange> {
    ASSIGN_OR_RETURN(xbase::FieldDesc f, MakeFieldDesc(n, type, h.dialect()));
    return ColumnChange::Alter(n, f);
  }, loc);
}

void EngineOps::rename_column(std::string_view table, std::string_view from, std::string_view to, Loc loc) {
  std::string f(from), t(to);
  Structure(table, [f, t](const xbase::DbfHeader&) -> Result<ColumnChange> { return ColumnChange::Rename(f, t); },
            loc);
}

// Makes a change depend on whether a column exists. For the table of the current batch the held
// layout answers, without a rewrite: two add_column_if_missing() calls on one table still end in a
// single pass.
void EngineOps::ChangeColumnIf(bool when_present, std::string_view table, std::string_view name,
                               const std::function<void()>& change, Loc loc) {
  if (!BeginHeld() || Refused("change the structure", loc)) return;
  Result<std::string> host = ws_->HostTable(table);
  if (host.ok() && IsBatchTable(*host)) {
    // The answer find_field would give once the held changes are made.
    if ((batch_->layout.FieldIndex(name) >= 0) == when_present) {
      change();
      return;
    }
    Flush();
    if (errors_->stopping()) return;
    // find_field() leaves the current area empty, so the branch that changes nothing does too. The
    // steps that follow then meet the same areas whether the answer came from the batch or from
    // disk.
    Check(session_->CloseCurrent(), loc);
    return;
  }
  if (find_field(table, name, loc) == when_present) change();
}

void EngineOps::add_column_if_missing(std::string_view table, std::string_view name, FieldType type, Loc loc) {
  ChangeColumnIf(false, table, name, [&] { add_column(table, name, type, loc); }, loc);
}

void EngineOps::drop_column_if_present(std::string_view table, std::string_view name, Loc loc) {
  ChangeColumnIf(true, table, name, [&] { drop_column(table, name, loc); }, loc);
}

// Adds the column and fills it in the same rewrite where it can, saving a second pass over the
// table. The loop of FillByScan() takes over for a memo column, for a column a repeat finds in
// place, and where the rewrite with the fill failed without stopping the run.
void EngineOps::add_column_filled(std::string_view table, std::string_view name, FieldType type, const Fill& fill,
                                  Loc loc) {
  if (!BeginHeld() || Refused("add a filled column", loc)) return;
  std::string n(name);
  auto make = [n, type](const xbase::DbfHeader& h) -> Result<ColumnChange> {
    ASSIGN_OR_RETURN(xbase::FieldDesc f, MakeFieldDesc(n, type, h.dialect()));
    return ColumnChange::Add(f);
  };
  // A memo text goes into the memo file the way replace() puts it there.
  if (type.type != 'M' && Structure(table, make, loc, &fill, n)) {
    // Made now, while what the fill reads and captures is there.
    if (Flush() || errors_->stopping()) return;
  } else if (type.type == 'M') {
    Structure(table, make, loc);
  }
  FillByScan(n, fill, loc);
}

void EngineOps::create_table(std::string_view table, const std::vector<Column>& fields,
                             const std::vector<IndexTag>& tags, Records records, Loc loc) {
  if (!Begin() || Refused("create a table", loc)) return;
  Result<std::string> host = Host(table, loc);
  if (!host.ok()) return;
  std::vector<xbase::FieldDesc> descs;
  // All field types are parsed before a file is created, so a bad one leaves nothing behind.
  for (const Column& c : fields) {
    // There is no header to ask for a dialect yet, so new tables take kModern.
    Result<xbase::FieldDesc> f = MakeFieldDesc(c.name, c.type, xbase::Dialect::kModern);
    if (!f.ok()) {
      Fail(f.status().WithContext("cannot create " + std::string(table)), loc);
      return;
    }
    descs.push_back(*f);
  }
  std::vector<xbase::TagDefinition> defs;
  for (const IndexTag& t : tags) {
    xbase::TagDefinition d;
    d.name = t.name;
    d.key_expr = t.key_expression;
    defs.push_back(std::move(d));
  }
  xbase::CreateOptions o;
  o.blank_record = records == Records::kOneBlank;
  Status st = xbase::CreateTableWithTags(ws_->env(), *host, descs, defs, o);
  if (!st.ok()) {
    Fail(st.WithContext("cannot create " + std::string(table)), loc);
    return;
  }
  xbase::UseOptions u;
  // The table that was current stays open in its own area; the new one becomes current beside it.
  u.in_free_area = true;
  u.mode = xbase::UseOptions::Mode::kExclusive;
  st = session_->Use(*host, u);
  // The last tag in the list sets the order: with tags ID and NAME, the new table stands ordered
  // by NAME.
  if (st.ok() && !tags.empty()) {
    Result<xbase::Table*> t = session_->RequireCurrent("order the new table");
    st = t.ok() ? (*t)->SetOrder(platform::AsciiUpper(tags.back().name)) : t.status();
  }
  if (!st.ok()) Fail(st.WithContext("cannot open the new table " + std::string(table)), loc);
}

// ---- the current table, held exclusively ----------------------------------------

void EngineOps::ChangeTags(const char* what, const TagChange& change,
                           const std::function<std::string(const std::string& table)>& failed, const Loc& loc) {
  if (!Begin()) return;
  xbase::Table* t = CurrentExclusive(what, loc);
  if (t == nullptr) return;
  const int area = session_->current_area();
  // Path and name are copied before the change, which works on the slot and may replace the
  // handle. Both are needed afterwards, for the report and to open the table again.
  const std::string host = t->path();
  const std::string table = t->base_name();
  Status st = change(session_->Slot(area));
  if (!st.ok()) {
    Fail(st.WithContext(failed(table)), loc);
    Reopen(area, host, table, loc);
  }
}

void EngineOps::add_tag(std::string_view name, std::string_view key_expression, Loc loc) {
  xbase::TagDefinition def;
  def.name = std::string(name);
  def.key_expr = std::string(key_expression);
  ChangeTags(
      "add index tag", [&def](std::unique_ptr<xbase::Table>* slot) { return xbase::AddTag(slot, def); },
      [&def](const std::string& table) { return "cannot add index tag " + def.name + " to " + table; }, loc);
}

void EngineOps::drop_all_tags(Loc loc) {
  ChangeTags(
      "drop all index tags", [](std::unique_ptr<xbase::Table>* slot) { return xbase::DropAllTags(slot); },
      [](const std::string& table) { return "cannot drop the index tags of " + table; }, loc);
}

void EngineOps::empty_table(std::string_view table, Loc loc) {
  if (!Begin() || Refused("empty a table", loc)) return;
  Result<std::string> host = Host(table, loc);
  if (!host.ok()) return;
  if (!UseExclusive(*host, table, loc)) return;
  // Removing the records in one rewrite leaves either the old table or the
  // empty one; marking them first could leave a half-marked table behind.
  const int area = session_->current_area();
  Status st = xbase::ZapTable(session_->Slot(area));
  if (!st.ok()) {
    Fail(st.WithContext("cannot empty " + std::string(table)), loc);
    Reopen(area, *host, std::string(table), loc);
  }
}

void EngineOps::delete_all(Loc loc) {
  // The records are only marked here and stay in the file; empty_table() is what removes them.
  OnCurrent("mark all records deleted", Fails::kEveryRecordIfReadOnly, loc, [](xbase::Table* t) {
    return t->DeleteAll().WithContext("cannot mark the records of " + t->base_name() + " deleted");
  });
}

// ---- files and folders -------------------------------------------------------------

void EngineOps::copy_file(std::string_view from, std::string_view to, Loc loc) {
  // Do() flushes first, so a copied table file already holds the column changes asked for before
  // the copy.
  Do(loc, [&] { return ws_->files().CopyFile(from, to); });
}

void EngineOps::copy_file_if_missing(std::string_view from, std::string_view to, Loc loc) {
  Do(loc, [&] { return ws_->files().CopyFileIfMissing(from, to); });
}

void EngineOps::make_folder(std::string_view folder, Loc loc) {
  Do(loc, [&] { return ws_->files().MakeFolder(folder); });
}

void EngineOps::delete_files(std::string_view pattern, Loc loc) {
  Do(loc, [&] { return ws_->files().DeleteMatching(pattern); });
}

// ---- work areas -----------------------------------------------------------------------

void EngineOps::close_all(Loc loc) {
  if (Refused("close all", loc)) return;
  Do(loc, [this] { return session_->CloseAll(); });
}

void EngineOps::use(std::string_view table, Mode mode, In in, std::string_view alias, Loc loc) {
  if (!Begin() || Refused("open a table", loc)) return;
  Result<std::string> host = Host(table, loc);
  if (!host.ok()) return;
  xbase::UseOptions o;
  o.alias = std::string(alias);
  o.in_free_area = in == In::kFreeArea;
  o.mode = EngineMode(mode);
  o.read_only = mode == Mode::kSharedReadOnly;
  Status st = session_->Use(*host, o);
  if (!st.ok()) {
    Fail(st.WithContext("cannot open " + std::string(table)), loc);
    return;
  }
  // A fresh open stands on record 1, marked deleted or not: "the first
  // record" of a settings table is that one. Loops go to the top themselves.
  xbase::Table* t = session_->current();
  // An empty table has no record 1 to go to, and is left where the open put it.
  if (t->record_count() > 0) {
    st = t->Go(1);
    if (!st.ok()) Fail(st.WithContext("cannot read " + std::string(table)), loc);
  }
}

void EngineOps::select(std::string_view alias, Loc loc) {
  if (!Begin() || Refused("select", loc)) return;
  bool current = false;
  Resolved& r = Remembered(alias, /*alias_only=*/true, &current);
  // A remembered alias is selected by area number, which spares the search by name when a loop
  // switches tables on each record.
  Status st = current ? session_->Select(r.area) : session_->Select(alias);
  if (!st.ok()) {
    FailLoop(st, loc);
  } else if (!current && session_->current() != nullptr) {
    // An area without a table is not remembered, as there would be no handle to check the entry
    // against later.
    Remember(&r, alias, true, true, session_->current_area(), session_->current(), -1);
  }
}

void EngineOps::close(std::string_view alias, Loc loc) {
  if (Refused("close", loc)) return;
  Do(loc, [&] {
    // Closing an alias that is not open is no failure, so a step may close a table without asking
    // first.
    int area = session_->FindAlias(alias);
    return area == 0 ? Status::OK() : session_->Close(area);
  });
}

// ---- records ------------------------------------------------------------------------------

void EngineOps::AppendFromTable(std::string_view table, const SourceAppend& append, Loc loc) {
  xbase::Table* dest = BeginOn({}, "append from", loc);
  if (dest == nullptr) return;
  // Kept for the report, because the append may replace the handle behind dest.
  const std::string name = dest->base_name();
  Result<std::string> host = Host(table, loc);
  if (!host.ok()) return;
  xbase::OpenOptions o;
  o.mode = xbase::OpenMode::kShared;
  o.read_only = true;
  o.skip_deleted = session_->skip_deleted();
  // The source is opened outside the session, shared and read-only. It takes no work area, and the
  // current table stays the one appended to.
  auto source = xbase::Table::Open(ws_->env(), *host, o);
  if (!source.ok()) {
    Fail(source.status().WithContext("cannot append from " + std::string(table)), loc);
    return;
  }
  Status st = append(source->get());
  // Closed whether or not the append went well. If both fail, the append is the one reported.
  Status closed = (*source)->Close();
  if (!st.ok()) {
    Fail(st.WithContext("cannot append from " + std::string(table) + " to " + name), loc);
  } else if (!closed.ok()) {
    Fail(closed, loc);
  }
}

void EngineOps::append_from(std::string_view table, Loc loc) {
  AppendFromTable(
      table, [this](xbase::Table* source) { return xbase::AppendFrom(session_->current(), source); }, loc);
}

void EngineOps::append_from_journaled(std::string_view table, std::string_view journal, Loc loc) {
  Result<std::string> note = ws_->HostPath(journal);
  if (!note.ok()) {
    // Begin() comes first even for a path that cannot be resolved: held changes are made before
    // the failure is told, and a stopped run reports nothing more.
    if (Begin()) Fail(note.status(), loc);
    return;
  }
  // The table may come back as a new handle (a rebuilt index), in its area.
  AppendFromTable(
      table,
      [this, &note](xbase::Table* source) {
        return xbase::JournaledAppendFrom(session_->Slot(session_->current_area()), source, *note);
      },
      loc);
}

void EngineOps::set_order(std::string_view tag, Loc loc) {
  // A tag that is missing will be missing for the next record too, so inside a loop this failure
  // ends the loop.
  OnCurrent("set order", Fails::kEveryRecord, loc, [tag](xbase::Table* t) { return t->SetOrder(tag); });
}

bool EngineOps::seek(const xbase::Value& key, std::string_view alias, Loc loc) {
  if (!Begin()) return false;
  xbase::Table* t = TargetAlias(alias, "seek", loc);
  if (t == nullptr) return false;
  // A partial key may match the beginning of an index key: "AB" finds "ABC".
  Result<bool> found = t->Seek(key, /*partial=*/true);
  if (!found.ok()) {
    // Without a cursor there is nothing to seek with, and each record of a loop would fail alike.
    // With one, the failure belongs to this key and the loop goes on.
    t->cursor() == nullptr ? FailLoop(found.status(), loc) : Fail(found.status(), loc);
    return false;
  }
  return *found;
}

void EngineOps::go_top(Loc loc) {
  OnCurrent("go top", Fails::kOnce, loc, [](xbase::Table* t) { return t->GoTop(); });
}

void EngineOps::go(uint32_t recno, Loc loc) {
  // A bad record number concerns this call alone, so with kOnce a surrounding loop goes on to its
  // next record.
  OnCurrent("go", Fails::kOnce, loc, [recno](xbase::Table* t) { return t->Go(recno); });
}

void EngineOps::skip(Loc loc) {
  OnCurrent("skip", Fails::kOnce, loc, [](xbase::Table* t) { return t->Skip(1); });
}

// Runs the body for each record of the current table, from the top in its order. The body may
// select other areas or have this table rewritten, so the loop holds on to the area number and
// fetches the handle again instead of keeping it.
void EngineOps::scan(const std::function<void()>& per_record, Loc loc) {
  xbase::Table* t = BeginOn({}, "scan", loc);
  if (t == nullptr) return;
  const int area = session_->current_area();
  Status st = t->GoTop();
  if (!st.ok()) {
    Fail(st, loc);
    return;
  }
  // Loops can nest: an inner one has its own first record, lock and block, and the outer state
  // returns when it ends.
  const RecordLoop outer = loop_;
  loop_ = RecordLoop{t, t->base_name()};
  errors_->BeginLoop();
  for (;;) {
    t = session_->Area(area);
    if (t == nullptr || t->eof()) break;
    per_record();
    // From the second record on, FailLoop() only reports and no longer blocks.
    loop_.first = false;
    if (errors_->stopping() || loop_.blocked) break;
    // Changes the body left held are made before the loop moves on. The rewrite may put a new
    // handle into the area, which is why t is fetched again below.
    Flush();
    t = session_->Area(area);
    if (t == nullptr) {
      Fail(Status::Error(ErrorCode::kNoTable, "scan: the table of the loop was closed inside it"), loc);
      break;
    }
    // The body may have left another area selected; the next record must be read with the loop's
    // own table current.
    if (!session_->Select(area).ok()) break;
    st = t->Skip(1);
    if (!st.ok()) {
      Fail(st, loc);
      break;
    }
  }
  // Copied before the outer state comes back, as replace() notes in loop_ whether it got the lock.
  const RecordLoop ran = loop_;
  loop_ = outer;
  errors_->EndLoop();
  // The lock belongs to the handle that took it. If the table was closed or replaced during the
  // loop, that handle is gone and must not be touched.
  if (ran.held && session_->Area(area) == ran.table) {
    st = ran.table->UnlockAll();
    if (!st.ok()) Fail(st.WithContext("cannot write the changes of the loop"), loc);
  }
  if (session_->Area(area) != nullptr) session_->Select(area).IgnoreError();
}

void EngineOps::append_blank(Loc loc) {
  OnCurrent("append blank", Fails::kEveryRecordIfReadOnly, loc, [](xbase::Table* t) { return t->AppendBlank(); });
}

void EngineOps::replace(std::string_view field, const xbase::Value& value, Loc loc) {
  if (!Begin()) return;
  const Named n = Resolve(field, "replace", loc);
  xbase::Table* t = n.table;
  // At the end of the file there is no record to write to, so nothing happens and nothing is
  // reported.
  if (t == nullptr || t->eof()) return;
  // The first replace() on the loop's table tries to lock the whole table once, to be released by
  // scan(). tried is set whatever the outcome, so a lock that is refused is not asked for again on
  // each record.
  if (t == loop_.table && !loop_.tried) {
    loop_.tried = true;
    loop_.held = t->TryLockAll();
  }
  // The index spares a search by name on each record. Without one, the call by name lets the
  // engine say what is wrong with the field.
  Status st = n.field >= 0 ? t->Put(n.field, value) : t->Put(n.name, value);
  if (!st.ok()) Report(t, st.WithContext("cannot replace " + std::string(field)), Fails::kEveryRecordIfReadOnly, loc);
}

xbase::Value EngineOps::value(std::string_view field, Loc loc) {
  if (!Begin()) return xbase::Value::Null();
  const Named n = Resolve(field, "read a field", loc);
  // Null stands for a stopped run, a missing table and a failed read alike; a caller that must
  // tell these from an empty value asks succeeded().
  if (n.table == nullptr) return xbase::Value::Null();
  Result<xbase::Value> v = n.field >= 0 ? n.table->Get(n.field) : n.table->Get(n.name);
  if (!v.ok()) {
    Fail(v.status(), loc);
    return xbase::Value::Null();
  }
  return std::move(v).value();
}

bool EngineOps::eof(std::string_view alias, Loc loc) {
  xbase::Table* t = BeginOn(alias, "eof", loc);
  // True without a table, so a loop that runs until eof() ends instead of turning forever.
  return t == nullptr || t->eof();
}

uint32_t EngineOps::record_count(std::string_view alias, Loc loc) {
  xbase::Table* t = BeginOn(alias, "record count", loc);
  return t == nullptr ? 0 : t->record_count();
}

uint32_t EngineOps::recno(std::string_view alias, Loc loc) {
  xbase::Table* t = BeginOn(alias, "record number", loc);
  return t == nullptr ? 0 : t->recno();
}

// ---- message window ---------------------------------------------------------------------------

void EngineOps::message(std::string_view text, Loc) {
  if (!Begin()) return;
  screen_->ShowMessage(std::string(text));
}

void EngineOps::message(std::string_view text, double number, Loc) {
  if (!Begin()) return;
  // A loop shows one a record: the text is made in room kept for it.
  message_.assign(text.data(), text.size());
  message_ += xbase::Str(number);
  screen_->ShowMessage(message_);
}

// ---- guards ---------------------------------------------------------------------------------------

// The guards look without touching anything; a path that cannot even be
// resolved is a failure, not a "no".
bool EngineOps::Look(platform::Result<bool> (store::Files::*test)(std::string_view) const, std::string_view path,
                     Loc loc) {
  // The existence tests for files, folders and tables share this path. False means "not there" as
  // well as "could not look"; in the second case a failure has been reported and succeeded() is
  // false.
  if (!Begin()) return false;
  Result<bool> r = (ws_->files().*test)(path);
  if (!r.ok()) {
    Fail(r.status(), loc);
    return false;
  }
  return *r;
}

bool EngineOps::file_exists(std::string_view path, Loc loc) { return Look(&store::Files::FileExists, path, loc); }

bool EngineOps::folder_exists(std::string_view path, Loc loc) { return Look(&store::Files::DirExists, path, loc); }

bool EngineOps::table_exists(std::string_view table, Loc loc) { return Look(&store::Files::TableExists, table, loc); }

// Opens the table in the current area and closes it again, so whatever was open there before is
// gone afterwards. ChangeColumnIf() relies on this and imitates it.
bool EngineOps::find_field(std::string_view table, std::string_view name, Loc loc) {
  if (!Begin() || Refused("find_field", loc)) return false;
  Result<std::string> host = ws_->HostTable(table);
  if (!host.ok()) {
    // The current area is emptied all the same, as the open would have.
    Check(session_->CloseCurrent(), loc);
    Fail(host.status(), loc);
    return false;
  }
  Status st = session_->Use(*host, xbase::UseOptions{});
  if (!st.ok()) {
    Fail(st.WithContext("find_field cannot open " + std::string(table)), loc);
    return false;
  }
  bool found = session_->current()->header().FieldIndex(name) >= 0;
  Check(session_->CloseCurrent(), loc);
  return found;
}

bool EngineOps::succeeded(Loc) {
  // Begin() is avoided here because it would set last_ok_ back to true and wipe out the answer.
  // The flush makes held changes first, so a column change counts as succeeded only once it is
  // really in the table.
  if (errors_->stopping()) return false;
  Flush();
  return last_ok_;
}

}  // namespace qckstart
