/*
 * Appends the description of each step operation to the caller's list, indented by the current
 * nesting depth. Operations that depend on the workstation's state look at it first, through
 * existence checks and header reads, and put the finding in their line; the guards also return it,
 * so the calling step takes the branch that fits the workstation now. Since nothing described is
 * carried out, earlier lines never change later answers. Queries about records and the work area
 * give fixed answers, which let a step run on with no table open.
 */
#include "qckstart/describe_ops.h"


#include "store/peek.h"

namespace qckstart {

namespace {

std::string S(std::string_view s) { return std::string(s); }

// Each phrase begins with a space because use() joins it straight to the table name; the default
// mode adds nothing.
const char* ModeWords(Mode m) {
  switch (m) {
    case Mode::kShared: return " shared";
    case Mode::kSharedReadOnly: return " shared, for reading only";
    case Mode::kExclusive: return " exclusively";
    case Mode::kDefault: break;
  }
  return "";
}

}  // namespace

// Two spaces for each level: a line added at depth_ 2 starts with four.
void DescribeOps::Add(const std::string& line) { lines_->push_back(std::string(2 * depth_, ' ') + line); }

// A failed check becomes words in the line rather than an error, so the plan goes on. With
// "present" and "missing", true gives "now present" and false "now missing".
std::string DescribeOps::Now(platform::Result<bool> r, const char* yes, const char* no) const {
  if (!r.ok()) return "cannot tell now: " + r.status().message();
  return std::string("now ") + (*r ? yes : no);
}

// False means that the header was read and lacks the field. Failing to find the table or to read
// its header comes back as a status instead, so callers can tell "missing" from "unknown".
platform::Result<bool> DescribeOps::HasFieldNow(std::string_view table, std::string_view name) const {
  auto host = ws_->HostTable(table);
  if (!host.ok()) return host.status();
  auto h = store::PeekHeader(ws_->env(), *host);
  if (!h.ok()) return h.status();
  return h->FieldIndex(name) >= 0;
}

std::string DescribeOps::local(std::string_view relative) const { return ws_->Local(relative); }
std::string DescribeOps::local_without_drive(std::string_view relative) const {
  return ws_->LocalWithoutDrive(relative);
}
std::string DescribeOps::shared(std::string_view relative) const { return ws_->Shared(relative); }

void DescribeOps::add_column(std::string_view table, std::string_view name, FieldType type, Loc) {
  Add("add column " + S(name) + " " + type.ToString() + " to " + S(table));
}

void DescribeOps::drop_column(std::string_view table, std::string_view name, Loc) {
  Add("drop column " + S(name) + " from " + S(table));
}

void DescribeOps::change_column(std::string_view table, std::string_view name, FieldType type, Loc) {
  Add("change column " + S(name) + " to " + type.ToString() + " in " + S(table));
}

void DescribeOps::rename_column(std::string_view table, std::string_view from, std::string_view to, Loc) {
  Add("rename column " + S(from) + " to " + S(to) + " in " + S(table));
}

void DescribeOps::add_column_if_missing(std::string_view table, std::string_view name, FieldType type, Loc) {
  // This is the state while the plan is written: a column that an earlier line adds still reads as
  // missing here.
  const std::string now = Now(HasFieldNow(table, name), "present", "missing");
  Add("add column " + S(name) + " " + type.ToString() + " to " + S(table) + " if missing (" + now + ")");
}

void DescribeOps::drop_column_if_present(std::string_view table, std::string_view name, Loc) {
  const std::string now = Now(HasFieldNow(table, name), "present", "missing");
  Add("drop column " + S(name) + " from " + S(table) + " if present (" + now + ")");
}

// One line: the fill reads records, and the plan reads none.
void DescribeOps::add_column_filled(std::string_view table, std::string_view name, FieldType type, const Fill&,
                                    Loc) {
  Add("add column " + S(name) + " " + type.ToString() + " to " + S(table) +
      ", filled from each record as the table is rewritten");
}

void DescribeOps::create_table(std::string_view table, const std::vector<Column>& fields,
                               const std::vector<IndexTag>& tags, Records records, Loc) {
  std::string list;
  for (const Column& c : fields) list += (list.empty() ? "" : ", ") + c.name + " " + c.type.ToString();
  std::string with;
  if (records == Records::kOneBlank) with = " with one blank record";
  if (!tags.empty()) {
    // The joining word depends on whether the blank record was mentioned. With it, tags A on X and
    // B on Y give " with one blank record and index tags A on X, B on Y"; without it the text
    // starts " with index tags ".
    with += with.empty() ? " with index tags " : " and index tags ";
    for (size_t i = 0; i < tags.size(); ++i)
      with += (i == 0 ? "" : ", ") + tags[i].name + " on " + tags[i].key_expression;
  }
  Add("create table " + S(table) + " (" + list + ")" + with);
}

void DescribeOps::add_tag(std::string_view name, std::string_view key_expression, Loc) {
  Add("add index tag " + S(name) + " on " + S(key_expression));
}

void DescribeOps::drop_all_tags(Loc) { Add("drop all index tags"); }

void DescribeOps::empty_table(std::string_view table, Loc) { Add("empty table " + S(table)); }

void DescribeOps::delete_all(Loc) { Add("mark every record deleted"); }

void DescribeOps::copy_file(std::string_view from, std::string_view to, Loc) {
  Add("copy " + S(from) + " to " + S(to));
}

void DescribeOps::copy_file_if_missing(std::string_view from, std::string_view to, Loc) {
  Add("copy " + S(from) + " to " + S(to) + " if the target is missing (" +
      Now(ws_->files().FileExists(to), "present", "missing") + ")");
}

void DescribeOps::make_folder(std::string_view folder, Loc) {
  Add("make folder " + S(folder) + " if missing (" + Now(ws_->files().DirExists(folder), "present", "missing") +
      ")");
}

// The pattern is shown as given; which files it matches now is not looked up.
void DescribeOps::delete_files(std::string_view pattern, Loc) { Add("delete the files " + S(pattern)); }

void DescribeOps::close_all(Loc) { Add("close all tables"); }

void DescribeOps::use(std::string_view table, Mode mode, In in, std::string_view alias, Loc) {
  // Table T, shared, in a free area under alias A gives "open T shared in a free work area as A".
  Add("open " + S(table) + ModeWords(mode) + (in == In::kFreeArea ? " in a free work area" : "") +
      (alias.empty() ? "" : " as " + S(alias)));
}

void DescribeOps::select(std::string_view alias, Loc) { Add("select " + S(alias)); }

void DescribeOps::close(std::string_view alias, Loc) { Add("close " + S(alias)); }

void DescribeOps::append_from(std::string_view table, Loc) { Add("append every record of " + S(table)); }

// The journal's presence changes what the step would do, so the line tells which case holds now:
// finishing an append cut short, or a new one.
void DescribeOps::append_from_journaled(std::string_view table, std::string_view journal, Loc) {
  Add("append every record of " + S(table) + ", noted first in " + S(journal) + " (" +
      Now(ws_->files().FileExists(journal), "there: an append cut short is finished instead", "not there") + ")");
}

void DescribeOps::set_order(std::string_view tag, Loc) {
  Add(tag.empty() ? std::string("use physical order") : "order by tag " + S(tag));
}

// No table is searched, so the answer is false and the step follows its path for a key not found.
bool DescribeOps::seek(const xbase::Value&, std::string_view alias, Loc) {
  Add(alias.empty() ? std::string("seek a key") : "seek a key in " + S(alias));
  return false;
}

void DescribeOps::go_top(Loc) { Add("go to the first record"); }

void DescribeOps::go(uint32_t recno, Loc) { Add("go to record " + std::to_string(recno)); }

void DescribeOps::skip(Loc) { Add("go to the next record"); }

// Runs the body exactly once, whatever the table holds, so its operations are listed one level
// deeper. Restoring depth_ brings later lines back to the level of the heading; a scan inside a
// scan indents its body by two levels.
void DescribeOps::scan(const std::function<void()>& per_record, Loc) {
  Add("for every record:");
  ++depth_;
  per_record();
  --depth_;
}

void DescribeOps::append_blank(Loc) { Add("append a blank record"); }

// The value is left out: one worked out from value() would rest on Null, not on a record.
void DescribeOps::replace(std::string_view field, const xbase::Value&, Loc) { Add("set " + S(field)); }

// No record is read, so a step has to cope with Null for every field it asks for.
xbase::Value DescribeOps::value(std::string_view, Loc) { return xbase::Value::Null(); }

// True from the start, so a loop that runs until the end of the table stops before its first pass;
// with false it would never end, as skip() moves nothing.
bool DescribeOps::eof(std::string_view, Loc) { return true; }

uint32_t DescribeOps::record_count(std::string_view, Loc) { return 0; }

uint32_t DescribeOps::recno(std::string_view, Loc) { return 0; }

void DescribeOps::message(std::string_view text, Loc) { Add("show \"" + S(text) + "\""); }

void DescribeOps::message(std::string_view text, double, Loc) {
  Add("show \"" + S(text) + "\" followed by a count");
}

// A check that fails counts as no, though the line says "cannot tell now". The guard does not
// raise depth_, so the lines of the guarded branch stand at the same indent as this one.
bool DescribeOps::file_exists(std::string_view path, Loc) {
  auto r = ws_->files().FileExists(path);
  Add("if " + S(path) + " exists (" + Now(r, "yes", "no") + "):");
  return r.ok() && *r;
}

bool DescribeOps::folder_exists(std::string_view path, Loc) {
  auto r = ws_->files().DirExists(path);
  Add("if folder " + S(path) + " exists (" + Now(r, "yes", "no") + "):");
  return r.ok() && *r;
}

bool DescribeOps::table_exists(std::string_view table, Loc) {
  auto r = ws_->files().TableExists(table);
  Add("if table " + S(table) + " exists (" + Now(r, "yes", "no") + "):");
  return r.ok() && *r;
}

bool DescribeOps::find_field(std::string_view table, std::string_view name, Loc) {
  // Looked up once and used for both the line and the answer, so the two cannot disagree.
  const platform::Result<bool> has = HasFieldNow(table, name);
  Add("if " + S(table) + " has field " + S(name) + " (" + Now(has, "yes", "no") + "):");
  return has.ok() && *has;
}

// Nothing was tried, so success is assumed and the plan shows what follows it; steps taken only on
// failure are not listed.
bool DescribeOps::succeeded(Loc) {
  Add("if that succeeded (taken as yes):");
  return true;
}

}  // namespace qckstart
