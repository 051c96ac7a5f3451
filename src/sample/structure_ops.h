// StructureOps: the step operations of a sample's ladder. The bodies of
// src/steps/ run through it to bring a sample workstation from the 1.05
// layout up to its label: what changes structure and files is done for
// real (by an EngineOps inside), what changes the data is not.
//
// Done: the column changes, new tables, index tags, emptying a table,
// marking its records deleted, copies, folders, deletions, work areas and
// the guards. Skipped: appends, replace and blank records, so the data
// fix-ups leave the sample's own records as they are; order, seek and the
// other moves of the record pointer; messages; the fill of a filled
// column, which is added blank. A record loop runs its body
// once, so that what the body does to structure is seen; the record-level
// queries answer blank, as on end of file.
//
// A table a step empties and then appends to is rebuilt by that step from
// other data, a data fix-up: it keeps its records. So the emptying waits
// for the end of the body (Finish) and is made only when no append into
// the table came after it.
//
// The sample's own records and values go into what the ladder makes
// through SampleData: a new table is offered for filling as soon as it is
// created, before the step's next operation; a new column as soon as it
// is added.
//
// Thread safety: one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qckstart/engine_ops.h"
#include "qckstart/error_handler.h"
#include "qckstart/screen.h"
#include "qckstart/step_ops.h"
#include "store/workstation.h"
#include "xbase/dbf/table.h"
#include "xbase/session.h"

namespace sample {

// What a sample holds in the tables and columns the ladder makes.
class SampleData {
 public:
  virtual ~SampleData() = default;
  // `table` was created just now, is open exclusively and holds no record
  // but its blank one, if it was made with one.
  virtual platform::Status FillTable(xbase::Table* table) = 0;
  // Whether the sample gives values for `column` of the table at `host`.
  virtual bool GivesColumn(const std::string& host, std::string_view column) const = 0;
  // `column` was added to `table` (open exclusively) just now.
  virtual platform::Status FillColumn(xbase::Table* table, std::string_view column) = 0;
};

class StructureOps final : public qckstart::StepOps {
 public:
  // REQUIRES: all outlive the object. Without `tags` no index tag is made,
  // dropped or asked for.
  StructureOps(xbase::Session* session, const store::Workstation* ws, qckstart::ErrorHandler* errors,
               qckstart::Screen* screen, SampleData* data, bool tags);

  // The emptying still waiting, then what the EngineOps holds back. Call
  // it when the body has returned.
  void Finish();

  std::string local(std::string_view relative) const override;
  std::string local_without_drive(std::string_view relative) const override;
  std::string shared(std::string_view relative) const override;

  void add_column(std::string_view table, std::string_view name, qckstart::FieldType type, qckstart::Loc loc) override;
  void drop_column(std::string_view table, std::string_view name, qckstart::Loc loc) override;
  void change_column(std::string_view table, std::string_view name, qckstart::FieldType type,
                     qckstart::Loc loc) override;
  void rename_column(std::string_view table, std::string_view from, std::string_view to, qckstart::Loc loc) override;
  void add_column_if_missing(std::string_view table, std::string_view name, qckstart::FieldType type,
                             qckstart::Loc loc) override;
  void drop_column_if_present(std::string_view table, std::string_view name, qckstart::Loc loc) override;
  void add_column_filled(std::string_view table, std::string_view name, qckstart::FieldType type,
                         const qckstart::Fill& fill, qckstart::Loc loc) override;
  using StepOps::create_table;  // the form without tags
  void create_table(std::string_view table, const std::vector<qckstart::Column>& fields,
                    const std::vector<qckstart::IndexTag>& tags, qckstart::Records records, qckstart::Loc loc) override;
  void add_tag(std::string_view name, std::string_view key_expression, qckstart::Loc loc) override;
  void drop_all_tags(qckstart::Loc loc) override;
  void empty_table(std::string_view table, qckstart::Loc loc) override;
  void delete_all(qckstart::Loc loc) override;
  void copy_file(std::string_view from, std::string_view to, qckstart::Loc loc) override;
  void copy_file_if_missing(std::string_view from, std::string_view to, qckstart::Loc loc) override;
  void make_folder(std::string_view folder, qckstart::Loc loc) override;
  void delete_files(std::string_view pattern, qckstart::Loc loc) override;
  void close_all(qckstart::Loc loc) override;
  void use(std::string_view table, qckstart::Mode mode, qckstart::In in, std::string_view alias,
           qckstart::Loc loc) override;
  void select(std::string_view alias, qckstart::Loc loc) override;
  void close(std::string_view alias, qckstart::Loc loc) override;
  void append_from(std::string_view table, qckstart::Loc loc) override;
  void append_from_journaled(std::string_view table, std::string_view journal, qckstart::Loc loc) override;
  void set_order(std::string_view tag, qckstart::Loc loc) override;
  bool seek(const xbase::Value& key, std::string_view alias, qckstart::Loc loc) override;
  void go_top(qckstart::Loc loc) override;
  void go(uint32_t recno, qckstart::Loc loc) override;
  void skip(qckstart::Loc loc) override;
  void scan(const std::function<void()>& per_record, qckstart::Loc loc) override;
  void append_blank(qckstart::Loc loc) override;
  void replace(std::string_view field, const xbase::Value& value, qckstart::Loc loc) override;
  xbase::Value value(std::string_view field, qckstart::Loc loc) override;
  bool eof(std::string_view alias, qckstart::Loc loc) override;
  uint32_t record_count(std::string_view alias, qckstart::Loc loc) override;
  uint32_t recno(std::string_view alias, qckstart::Loc loc) override;
  void message(std::string_view text, qckstart::Loc loc) override;
  void message(std::string_view text, double number, qckstart::Loc loc) override;
  bool file_exists(std::string_view path, qckstart::Loc loc) override;
  bool folder_exists(std::string_view path, qckstart::Loc loc) override;
  bool table_exists(std::string_view table, qckstart::Loc loc) override;
  bool find_field(std::string_view table, std::string_view name, qckstart::Loc loc) override;
  bool succeeded(qckstart::Loc loc) override;

 private:
  // The current table, when it is open at `host` (a .dbf's host path).
  xbase::Table* CurrentAt(const std::string& host) const;
  // Offers the column just added to `table` to the sample.
  void FillColumn(std::string_view table, std::string_view name, const qckstart::Loc& loc);
  // An append into the current table: a table waiting to be emptied keeps
  // its records.
  void Appended();

  qckstart::EngineOps engine_;
  xbase::Session* session_;
  const store::Workstation* ws_;
  qckstart::ErrorHandler* errors_;
  SampleData* data_;
  bool tags_;
  struct Emptying {
    std::string table;  // as the body named it
    std::string host;
    qckstart::Loc loc;
    bool refilled = false;
  };
  std::vector<Emptying> emptying_;
};

}  // namespace sample
