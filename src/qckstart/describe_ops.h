// DescribeOps: the step operations written down instead of done, for
// `upgradeit --plan`. Each operation adds one line in words; the guards
// answer by looking at the workstation as it is now, read-only (a table's
// fields are read from its header without opening it in the engine), and
// say what they saw. Nothing is opened, changed or locked.
#pragma once

#include <string>
#include <vector>

#include "qckstart/step_ops.h"
#include "store/workstation.h"

namespace qckstart {

class DescribeOps final : public StepOps {
 public:
  // REQUIRES: ws and lines outlive the object.
  DescribeOps(const store::Workstation* ws, std::vector<std::string>* lines) : ws_(ws), lines_(lines) {}

  // As the engine is told: the last run was cut short inside this step.
  void set_repeat(bool repeat) { repeat_ = repeat; }
  bool repeat() const override { return repeat_; }

  std::string local(std::string_view relative) const override;
  std::string local_without_drive(std::string_view relative) const override;
  std::string shared(std::string_view relative) const override;

  void add_column(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void drop_column(std::string_view table, std::string_view name, Loc loc) override;
  void change_column(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void rename_column(std::string_view table, std::string_view from, std::string_view to, Loc loc) override;
  void add_column_if_missing(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void drop_column_if_present(std::string_view table, std::string_view name, Loc loc) override;
  void add_column_filled(std::string_view table, std::string_view name, FieldType type, const Fill& fill,
                         Loc loc) override;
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
  void Add(const std::string& line);
  // What find_field would answer now, or why that cannot be told.
  platform::Result<bool> HasFieldNow(std::string_view table, std::string_view name) const;
  std::string Now(platform::Result<bool> r, const char* yes, const char* no) const;

  const store::Workstation* ws_;
  std::vector<std::string>* lines_;
  int depth_ = 0;
  bool repeat_ = false;
};

}  // namespace qckstart
