// LayoutOps: the step operations recorded, table by table, as the layout
// they leave: which columns each table has (and with which type), which a
// step dropped, its tags, which tables, files and folders are there, and
// what each step changes. `upgradeit --check` compares a workstation with
// the layout the steps up to its label leave; the restore point of a run
// learns from it what the steps to run will change.
//
// Nothing is opened or changed. The guards (file_exists, table_exists,
// folder_exists, find_field and the ifs of add_column_if_missing and
// drop_column_if_present) answer from what the steps recorded so far, and
// for what no step has touched yet from a starting layout (LayoutStart):
// the one of the ladder's first label, or the workstation as it is now. As
// under DescribeOps the record-level queries answer blank, scan() runs its
// body once and succeeded() answers yes, so every operation a body may do
// is recorded.
//
// Names are keyed by their Windows form ignoring case, a name without a
// drive on the current one; a path is shared when it lies below ddir.
//
// Thread safety: one thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qckstart/step_ops.h"
#include "store/workstation.h"

namespace qckstart {

// What a table, file or folder was before any step touched it.
class LayoutStart {
 public:
  virtual ~LayoutStart() = default;
  struct Table {
    std::vector<Column> columns;
    std::vector<IndexTag> tags;
  };
  // The table named as the tool names it (without extension), or nullopt
  // when there is none.
  virtual std::optional<Table> TableAt(std::string_view table) = 0;
  virtual bool FileAt(std::string_view path) = 0;
  virtual bool FolderAt(std::string_view path) = 0;
};

// The workstation as it is now, looked at read-only (a table's fields from
// its header; its tags are not read). What cannot be read counts as absent.
class WorkstationStart final : public LayoutStart {
 public:
  // REQUIRES: ws outlives the object.
  explicit WorkstationStart(const store::Workstation* ws) : ws_(ws) {}
  std::optional<Table> TableAt(std::string_view table) override;
  bool FileAt(std::string_view path) override;
  bool FolderAt(std::string_view path) override;

 private:
  const store::Workstation* ws_;
};

// A column as the recorded steps leave it.
struct LaidColumn {
  std::string name;
  FieldType type;
  bool typed = true;     // the type is known (a renamed column of a start that did not say)
  bool by_step = false;  // added, changed or renamed by a step
  std::string step;      // the label of the last step that did so
};

struct LaidTag {
  std::string name;
  std::string key_expression;
  bool by_step = false;
  std::string step;
};

struct LaidTable {
  std::string name;  // as a body first named it
  bool shared = false;
  bool exists = false;
  std::vector<LaidColumn> columns;
  // Names a step dropped and none added again, lower case, with the label
  // of the step.
  std::map<std::string, std::string> dropped;
  std::vector<LaidTag> tags;
  bool changed = false;          // some step changes its structure, tags or records
  std::vector<std::string> changed_by;  // the labels of those steps, in order, once each
};

struct LaidFile {
  std::string name;
  bool shared = false;
  bool present = false;
  std::string step;  // the label of the step that put it there or removed it
};

struct LaidFolder {
  std::string name;
  bool shared = false;
  std::string step;  // the label of the step that made it
};

// Files a step deleted by pattern; `kept` are the files of the pattern a
// later step put there again (by key).
struct LaidDeletion {
  std::string pattern;
  bool shared = false;
  std::string step;
  std::vector<std::string> kept;
};

// A change of data or files that other workstations share.
struct SharedChange {
  std::string step;  // its label
  std::string name;  // the table or file, as the body named it
  std::string what;  // "append records", "drop column bl_eren", ...
};

struct Layout {
  std::map<std::string, LaidTable> tables;  // every table a step names, changed or only read
  std::map<std::string, LaidFile> files;
  std::map<std::string, LaidFolder> folders;  // made by a step
  std::vector<LaidDeletion> deletions;
  std::vector<SharedChange> shared_changes;
};

// The key of a name, as a Layout's maps hold it: its Windows form in lower
// case, a name without a drive on the current one.
std::string LayoutKey(const store::Workstation& ws, std::string_view path);

class LayoutOps final : public StepOps {
 public:
  // REQUIRES: ws and start outlive the object; ws has its ddir.
  LayoutOps(const store::Workstation* ws, LayoutStart* start) : ws_(ws), start_(start) {}

  // The label the operations from here on belong to.
  void BeginStep(std::string label);
  const Layout& layout() const { return layout_; }
  Layout TakeLayout() { return std::move(layout_); }

  std::string Key(std::string_view path) const { return LayoutKey(*ws_, path); }
  bool IsShared(std::string_view path) const;

  std::string local(std::string_view relative) const override;
  std::string local_without_drive(std::string_view relative) const override;
  std::string shared(std::string_view relative) const override;

  void add_column(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void add_column_filled(std::string_view table, std::string_view name, FieldType type, const Fill& fill,
                         Loc loc) override;
  void drop_column(std::string_view table, std::string_view name, Loc loc) override;
  void change_column(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void rename_column(std::string_view table, std::string_view from, std::string_view to, Loc loc) override;
  void add_column_if_missing(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void drop_column_if_present(std::string_view table, std::string_view name, Loc loc) override;
  using StepOps::create_table;  // the form without tags
  void create_table(std::string_view table, const std::vector<Column>& fields, const std::vector<IndexTag>& tags,
                    Records records, Loc loc) override;
  void add_tag(std::string_view name, std::string_view key_expression, Loc loc) override;
  void drop_all_tags(Loc loc) override;
  void empty_table(std::string_view table, Loc loc) override;
  void delete_all(Loc loc) override;
  void copy_file(std::string_view from, std::string_view to, Loc loc) override;
  void copy_file_if_missing(std::string_view from, std::string_view to, Loc loc) override;
  void make_folder(std::string_view folder, Loc loc) override;
  void delete_files(std::string_view pattern, Loc loc) override;
  void close_all(Loc loc) override;
  void use(std::string_view table, Mode mode, In in, std::string_view alias, Loc loc) override;
  void select(std::string_view alias, Loc loc) override;
  void close(std::string_view alias, Loc loc) override;
  void append_from(std::string_view table, Loc loc) override;
  void append_from_journaled(std::string_view table, std::string_view journal, Loc loc) override;
  void set_order(std::string_view tag, Loc loc) override;
  bool seek(const xbase::Value& key, std::string_view alias, Loc loc) override;
  void go_top(Loc loc) override;
  void go(uint32_t recno, Loc loc) override;
  void skip(Loc loc) override;
  void scan(const std::function<void()>& per_record, Loc loc) override;
  void append_blank(Loc loc) override;
  void replace(std::string_view field, const xbase::Value& value, Loc loc) override;
  xbase::Value value(std::string_view field, Loc loc) override;
  bool eof(std::string_view alias, Loc loc) override;
  uint32_t record_count(std::string_view alias, Loc loc) override;
  uint32_t recno(std::string_view alias, Loc loc) override;
  void message(std::string_view text, Loc loc) override;
  void message(std::string_view text, double number, Loc loc) override;
  bool file_exists(std::string_view path, Loc loc) override;
  bool folder_exists(std::string_view path, Loc loc) override;
  bool table_exists(std::string_view table, Loc loc) override;
  bool find_field(std::string_view table, std::string_view name, Loc loc) override;
  bool succeeded(Loc loc) override;

 private:
  // The table's record, taken from the start the first time it is named.
  LaidTable& Table(std::string_view table);
  // The table open in the current work area (null when none).
  LaidTable* Current();
  // Opens `table` in the current work area (or a free one), as its alias.
  void Open(std::string_view table, In in, std::string_view alias = {});
  // A step changes the table; `what` for a shared one.
  void Changed(LaidTable& t, const std::string& what);
  void FileChanged(std::string_view path, bool present, const std::string& what);
  LaidColumn* FindColumn(LaidTable& t, std::string_view name);
  void Undrop(LaidTable& t, std::string_view name);
  void SetColumn(LaidTable& t, std::string_view name, FieldType type);

  const store::Workstation* ws_;
  LayoutStart* start_;
  Layout layout_;
  std::string step_;
  struct Area {
    std::string alias;
    std::string key;  // empty: free
  };
  std::vector<Area> areas_;
  size_t current_ = 0;
};

}  // namespace qckstart
