/*
 * Carries out a step body's structure and file calls through the inner engine, and answers calls
 * that read or move through records with fixed blanks. empty_table opens the table and queues it
 * in emptying_; the append calls copy nothing but mark the current table's queue entries, and
 * Finish empties what is left unmarked before it finishes the engine. A new table or column is
 * offered to data_ once the engine reports success, through the session's current table. Finish
 * has to follow the body, or the queued tables keep their records.
 */
#include "sample/structure_ops.h"

#include <algorithm>

namespace sample {

using qckstart::Loc;

namespace {

// Host paths of one file, as a table's handle and the workstation give them.
bool SameHost(std::string a, std::string b) {
  // Taken by value, so the rewriting touches copies. With slashes and case levelled, DATA\PASS.DBF
  // and data/pass.dbf count as one file.
  std::replace(a.begin(), a.end(), '\\', '/');
  std::replace(b.begin(), b.end(), '\\', '/');
  return platform::EqualsIgnoreCase(a, b);
}

}  // namespace

StructureOps::StructureOps(xbase::Session* session, const store::Workstation* ws, qckstart::ErrorHandler* errors,
                           qckstart::Screen* screen, SampleData* data, bool tags)
    : engine_(session, ws, errors, screen), session_(session), ws_(ws), errors_(errors), data_(data), tags_(tags) {}

void StructureOps::Finish() {
  if (std::any_of(emptying_.begin(), emptying_.end(), [](const Emptying& e) { return !e.refilled; })) {
    // The body is done with what it opened; a table to empty may be among it.
    engine_.close_all(emptying_.front().loc);
    // Entries are judged one by one: a body that empties a table, appends to it and empties it
    // again leaves one entry marked and one not, and the second still empties it.
    for (const Emptying& e : emptying_)
      if (!e.refilled) engine_.empty_table(e.table, e.loc);
  }
  // The queue is dropped so that another Finish does not empty the tables again. The engine
  // finishes last, so that anything the emptying left held back is made too.
  emptying_.clear();
  engine_.Finish();
}

xbase::Table* StructureOps::CurrentAt(const std::string& host) const {
  xbase::Table* t = session_->current();
  return t != nullptr && SameHost(t->path(), host) ? t : nullptr;
}

void StructureOps::FillColumn(std::string_view table, std::string_view name, const Loc& loc) {
  platform::Result<std::string> host = ws_->HostTable(table);
  // The sample is asked before the engine, because succeeded makes the held-back changes: a column
  // without sample values does not force them early.
  if (!host.ok() || !data_->GivesColumn(*host, name)) return;
  // The column is there once the changes held back are made.
  if (!engine_.succeeded(loc)) return;
  xbase::Table* t = CurrentAt(*host);
  if (t == nullptr || t->header().FieldIndex(name) < 0) return;
  platform::Status st = data_->FillColumn(t, name);
  // A void call has no status to hand back, so a failed fill goes to errors_ with the table's name
  // and the step's location.
  if (!st.ok()) errors_->Report(st.WithContext("sample values of " + std::string(table)), loc);
}

void StructureOps::Appended() {
  xbase::Table* t = session_->current();
  if (t == nullptr) return;
  // No stop at the first match, as one table can be queued more than once. An append into a table
  // that is not queued changes nothing.
  for (Emptying& e : emptying_)
    if (SameHost(t->path(), e.host)) e.refilled = true;
}

// ---- names ------------------------------------------------------------------

std::string StructureOps::local(std::string_view relative) const { return engine_.local(relative); }
std::string StructureOps::local_without_drive(std::string_view relative) const {
  return engine_.local_without_drive(relative);
}
std::string StructureOps::shared(std::string_view relative) const { return engine_.shared(relative); }

// ---- done ---------------------------------------------------------------------

void StructureOps::add_column(std::string_view table, std::string_view name, qckstart::FieldType type, Loc loc) {
  engine_.add_column(table, name, type, loc);
  FillColumn(table, name, loc);
}

void StructureOps::drop_column(std::string_view table, std::string_view name, Loc loc) {
  engine_.drop_column(table, name, loc);
}

void StructureOps::change_column(std::string_view table, std::string_view name, qckstart::FieldType type, Loc loc) {
  engine_.change_column(table, name, type, loc);
}

void StructureOps::rename_column(std::string_view table, std::string_view from, std::string_view to, Loc loc) {
  engine_.rename_column(table, from, to, loc);
}

void StructureOps::add_column_if_missing(std::string_view table, std::string_view name, qckstart::FieldType type,
                                         Loc loc) {
  engine_.add_column_if_missing(table, name, type, loc);
  FillColumn(table, name, loc);
}

void StructureOps::drop_column_if_present(std::string_view table, std::string_view name, Loc loc) {
  engine_.drop_column_if_present(table, name, loc);
}

// The column comes blank, as a data fix-up's loop would leave it here; the
// sample may give it values.
void StructureOps::add_column_filled(std::string_view table, std::string_view name, qckstart::FieldType type,
                                     const qckstart::Fill&, Loc loc) {
  engine_.add_column(table, name, type, loc);
  FillColumn(table, name, loc);
}

void StructureOps::create_table(std::string_view table, const std::vector<qckstart::Column>& fields,
                                const std::vector<qckstart::IndexTag>& tags, qckstart::Records records, Loc loc) {
  // Without tags_ the table is made with an empty tag list, and add_tag calls that follow are
  // dropped too.
  engine_.create_table(table, fields, tags_ ? tags : std::vector<qckstart::IndexTag>{}, records, loc);
  if (!engine_.succeeded(loc)) return;
  platform::Result<std::string> host = ws_->HostTable(table);
  xbase::Table* t = host.ok() ? CurrentAt(*host) : nullptr;
  if (t == nullptr) return;
  platform::Status st = data_->FillTable(t);
  if (!st.ok()) errors_->Report(st.WithContext("sample records of " + std::string(table)), loc);
}

void StructureOps::add_tag(std::string_view name, std::string_view key_expression, Loc loc) {
  if (tags_) engine_.add_tag(name, key_expression, loc);
}

void StructureOps::drop_all_tags(Loc loc) {
  if (tags_) engine_.drop_all_tags(loc);
}

void StructureOps::empty_table(std::string_view table, Loc loc) {
  // Open as the emptying leaves it; the records go in Finish.
  engine_.use(table, qckstart::Mode::kExclusive, qckstart::In::kCurrentArea, {}, loc);
  platform::Result<std::string> host = ws_->HostTable(table);
  // Appended compares the host path; Finish gives the engine the name as the body wrote it.
  // Without a host path nothing is queued.
  if (host.ok()) emptying_.push_back({std::string(table), *host, loc});
}

void StructureOps::delete_all(Loc loc) { engine_.delete_all(loc); }

void StructureOps::copy_file(std::string_view from, std::string_view to, Loc loc) { engine_.copy_file(from, to, loc); }

void StructureOps::copy_file_if_missing(std::string_view from, std::string_view to, Loc loc) {
  engine_.copy_file_if_missing(from, to, loc);
}

void StructureOps::make_folder(std::string_view folder, Loc loc) { engine_.make_folder(folder, loc); }

void StructureOps::delete_files(std::string_view pattern, Loc loc) { engine_.delete_files(pattern, loc); }

void StructureOps::close_all(Loc loc) { engine_.close_all(loc); }

void StructureOps::use(std::string_view table, qckstart::Mode mode, qckstart::In in, std::string_view alias, Loc loc) {
  engine_.use(table, mode, in, alias, loc);
}

void StructureOps::select(std::string_view alias, Loc loc) { engine_.select(alias, loc); }

void StructureOps::close(std::string_view alias, Loc loc) { engine_.close(alias, loc); }

bool StructureOps::file_exists(std::string_view path, Loc loc) { return engine_.file_exists(path, loc); }

bool StructureOps::folder_exists(std::string_view path, Loc loc) { return engine_.folder_exists(path, loc); }

bool StructureOps::table_exists(std::string_view table, Loc loc) { return engine_.table_exists(table, loc); }

bool StructureOps::find_field(std::string_view table, std::string_view name, Loc loc) {
  return engine_.find_field(table, name, loc);
}

// Skipped calls report nothing, so a body that asks after an append hears only how the engine's
// own work went.
bool StructureOps::succeeded(Loc loc) { return engine_.succeeded(loc); }

// ---- skipped ------------------------------------------------------------------

void StructureOps::append_from(std::string_view, Loc) { Appended(); }

void StructureOps::append_from_journaled(std::string_view, std::string_view, Loc) { Appended(); }

void StructureOps::append_blank(Loc) { Appended(); }

void StructureOps::replace(std::string_view, const xbase::Value&, Loc) {}

void StructureOps::set_order(std::string_view, Loc) {}

// Not found, so a body with a fallback takes it, as v430 picks cycle 0; the replace that follows
// drops the value anyway.
bool StructureOps::seek(const xbase::Value&, std::string_view, Loc) { return false; }

void StructureOps::go_top(Loc) {}

void StructureOps::go(uint32_t, Loc) {}

void StructureOps::skip(Loc) {}

// The single pass does not depend on there being records. In vv1362 it reaches select and
// append_blank, so the extract queued by empty_table is marked refilled and keeps its records.
void StructureOps::scan(const std::function<void()>& per_record, Loc) { per_record(); }

// The field name is not looked up, so one the table lacks raises no error here.
xbase::Value StructureOps::value(std::string_view, Loc) { return xbase::Value::Null(); }

bool StructureOps::eof(std::string_view, Loc) { return true; }

uint32_t StructureOps::record_count(std::string_view, Loc) { return 0; }

uint32_t StructureOps::recno(std::string_view, Loc) { return 0; }

void StructureOps::message(std::string_view, Loc) {}

void StructureOps::message(std::string_view, double, Loc) {}

}  // namespace sample
