// StepOps: the operations an upgrade step's body is written in.
//
// A body is a function taking StepOps&, one call per item of its catalogue
// entry (a new table and the tags that follow it are one) and no error
// checks:
//
//   void vv1348(qckstart::StepOps& s) {
//     s.use(s.local("ub\\data\\ub_off"), Mode::kExclusive);
//     s.add_tag("keycycle", "pa_acct + str(pa_suffix) + str(pa_cycle)");
//     ...
//     s.add_column(s.local("ub\\data\\ub_pay"), "pa_webref", C(15));
//   }
//
// Every operation hands its failure to the ErrorHandler, with the routine
// and line of the call in the body (the `loc` argument; leave it out), and
// returns; the body goes on with its next operation. Once the handler is
// stopping (--on-error stop), operations do nothing.
//
// Names are the tool's Windows names, made with local(), shared() and
// local_without_drive(); a table named without extension is its .dbf with
// its memo and index files. Work areas are the engine's (xbase/session.h):
// an operation that names no table acts on the table in the current work
// area, and fails when there is none. Each operation below says what it
// leaves open.
//
// A body runs against one of two implementations: EngineOps does the work,
// DescribeOps writes down what would be done (`upgradeit --plan`). So a
// body must reach the workstation only through these operations. The
// guards (file_exists, table_exists, folder_exists, find_field) answer by
// looking, read-only, under both; under DescribeOps the record-level
// queries answer blank (Value::Null(), 0, end of file) and scan() runs its
// body once, so a body must take what it reads as possibly blank, as it
// must for a blank record anyway.
//
// The operations are written in lower case with underscores, like the
// step names and find_field, so that a body reads like its catalogue entry.
//
// Thread safety: one thread, the upgrade run's.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/base/value.h"

namespace qckstart {

using Loc = std::source_location;

// A column type as the steps write it: a type letter with a width and
// decimals, C(10) or N(12,2). A width of 0 means the type's own width (L, D,
// T, M).
struct FieldType {
  char type = 'C';
  int width = 0;
  int decimals = 0;
  // "C(10)", "N(12,2)", "N(3)", "L".
  std::string ToString() const;
};

// The notation itself, for bodies: `using namespace qckstart::types;` then
// C(10), N(12,2), N(4), L, D, T, M.
namespace types {
constexpr FieldType C(int width) { return {'C', width, 0}; }
constexpr FieldType N(int width, int decimals = 0) { return {'N', width, decimals}; }
inline constexpr FieldType L{'L', 0, 0};
inline constexpr FieldType D{'D', 0, 0};
inline constexpr FieldType T{'T', 0, 0};
inline constexpr FieldType M{'M', 0, 0};
}  // namespace types

struct Column {
  std::string name;
  FieldType type;
};

// An index tag of a new table.
struct IndexTag {
  std::string name;
  std::string key_expression;
};

// How a table is opened: in the session's default mode (shared, since the
// launcher turns exclusive opening off), shared, or exclusively; or shared
// for reading only, for a table the step never changes: any change to it
// fails, and reading its index takes none of the locks a writer needs.
enum class Mode { kDefault, kShared, kExclusive, kSharedReadOnly };
// Where: in the current work area (closing what it held), or in the
// lowest-numbered free one, which becomes current.
enum class In { kCurrentArea, kFreeArea };
// What a new table holds.
enum class Records { kNone, kOneBlank };

// A record as the fill of add_column_filled reads it.
class FillRecord {
 public:
  // A field of the record, as value() reads a field of the current one.
  virtual xbase::Value value(std::string_view field, Loc loc = Loc::current()) = 0;
  virtual uint32_t recno() = 0;
  // Of the record's table.
  virtual uint32_t record_count() = 0;

 protected:
  ~FillRecord() = default;
};
// The value of the new column for one record. It reads the record through
// its argument, and may read, seek in and show through the StepOps what
// the body could inside a scan, except the table being filled: it opens,
// closes, selects and restructures nothing.
using Fill = std::function<xbase::Value(FillRecord& record)>;

class StepOps {
 public:
  virtual ~StepOps() = default;

  // ---- names -------------------------------------------------------------
  // c:\kelmodules\ + relative.
  virtual std::string local(std::string_view relative) const = 0;
  // \kelmodules\ + relative: on the current drive, which need not be C.
  virtual std::string local_without_drive(std::string_view relative) const = 0;
  // ddir + relative, joined as they are.
  virtual std::string shared(std::string_view relative) const = 0;

  // ---- structure of a named table -----------------------------------------
  // Each opens `table` exclusively in the current work area (it must be open
  // nowhere else) and leaves it open there, current, also when the change
  // itself fails. Several of them in a row on one table are done in one
  // rewrite; each still fails or succeeds as it would alone.
  virtual void add_column(std::string_view table, std::string_view name, FieldType type,
                          Loc loc = Loc::current()) = 0;
  virtual void drop_column(std::string_view table, std::string_view name, Loc loc = Loc::current()) = 0;
  // New type or width in the column's place, values carried over.
  virtual void change_column(std::string_view table, std::string_view name, FieldType type,
                             Loc loc = Loc::current()) = 0;
  virtual void rename_column(std::string_view table, std::string_view from, std::string_view to,
                             Loc loc = Loc::current()) = 0;
  // Ask find_field first; when nothing is to be done the current work area
  // is left empty, as find_field leaves it.
  virtual void add_column_if_missing(std::string_view table, std::string_view name, FieldType type,
                                     Loc loc = Loc::current()) = 0;
  virtual void drop_column_if_present(std::string_view table, std::string_view name,
                                      Loc loc = Loc::current()) = 0;
  // add_column, then for every record of the table, as scan() visits them,
  // replace(name, fill(record)); done in the one rewrite that adds the
  // column wherever the add is made, else (a repeat that finds the column
  // there, an add that fails) by that scan of the current table, so the
  // records, the failures and whatever the fill shows are the same. In the
  // rewrite, a failure that ends a loop leaves the column blank from that
  // record on.
  virtual void add_column_filled(std::string_view table, std::string_view name, FieldType type, const Fill& fill,
                                 Loc loc = Loc::current()) = 0;

  // A free table with these fields, replacing a table of that name (none of
  // its files may be open). Leaves it open exclusively in a free work area,
  // current, on its blank record where one was asked for.
  void create_table(std::string_view table, const std::vector<Column>& fields, Records records = Records::kNone,
                    Loc loc = Loc::current()) {
    create_table(table, fields, {}, records, loc);
  }
  // The same with the tags, in order, as add_tag after it would give them
  // (it is left ordered by the last), made as one change: a run stopped
  // anywhere in it leaves no new table or the whole one with every tag, so
  // a step that creates the table only where its .dbf is missing never
  // leaves one without its tags.
  virtual void create_table(std::string_view table, const std::vector<Column>& fields,
                            const std::vector<IndexTag>& tags, Records records = Records::kNone,
                            Loc loc = Loc::current()) = 0;

  // ---- the current table, held exclusively ---------------------------------
  // Adds (or replaces) a tag of the structural index; leaves the table
  // ordered by it.
  virtual void add_tag(std::string_view name, std::string_view key_expression, Loc loc = Loc::current()) = 0;
  // Removes every tag and the index file; leaves physical order.
  virtual void drop_all_tags(Loc loc = Loc::current()) = 0;

  // Opens `table` exclusively in the current work area and removes every
  // record; leaves it open there, empty.
  virtual void empty_table(std::string_view table, Loc loc = Loc::current()) = 0;
  // Marks every record of the current table deleted, without packing.
  virtual void delete_all(Loc loc = Loc::current()) = 0;

  // ---- files and folders (nothing is opened) ---------------------------------
  // Byte for byte over the target; only the named file.
  virtual void copy_file(std::string_view from, std::string_view to, Loc loc = Loc::current()) = 0;
  // Only when the target does not exist; the source is then not looked at.
  virtual void copy_file_if_missing(std::string_view from, std::string_view to, Loc loc = Loc::current()) = 0;
  // With any missing parent; nothing when it exists.
  virtual void make_folder(std::string_view folder, Loc loc = Loc::current()) = 0;
  // Every file of the folder whose name matches; '*' is any run of characters.
  virtual void delete_files(std::string_view pattern, Loc loc = Loc::current()) = 0;

  // ---- work areas -------------------------------------------------------------
  virtual void close_all(Loc loc = Loc::current()) = 0;
  // Opens a table; `alias` "" gives the file's base name. It stands on
  // record 1 (marked deleted or not), or at end of file when it has none.
  virtual void use(std::string_view table, Mode mode = Mode::kDefault, In in = In::kCurrentArea,
                   std::string_view alias = {}, Loc loc = Loc::current()) = 0;
  virtual void select(std::string_view alias, Loc loc = Loc::current()) = 0;
  // Closes the table under `alias`; nothing when no table has that alias.
  virtual void close(std::string_view alias, Loc loc = Loc::current()) = 0;

  // ---- records of the current table ----------------------------------------
  // Navigation passes over records marked deleted (the engine's default),
  // so loops and appends never carry one along.
  // Appends every record of `table` (opened shared for the purpose), fields
  // matched by name.
  virtual void append_from(std::string_view table, Loc loc = Loc::current()) = 0;
  // append_from for records that must reach the current table exactly once
  // though the run may stop anywhere: first notes in the file `journal`,
  // synced, the table's record count and the records it carries; finding
  // that note, a run again finishes the append that was cut short instead
  // of appending again (xbase::JournaledAppendFrom). The note stays until
  // the body deletes it (delete_files), once what must follow the append
  // is done too.
  virtual void append_from_journaled(std::string_view table, std::string_view journal,
                                     Loc loc = Loc::current()) = 0;
  // "" for physical order.
  virtual void set_order(std::string_view tag, Loc loc = Loc::current()) = 0;
  // Seeks in the current order of the table under `alias` ("" the current
  // table); text matches as a beginning. True when found; otherwise the
  // table is at end of file, where fields read blank.
  virtual bool seek(const xbase::Value& key, std::string_view alias = {}, Loc loc = Loc::current()) = 0;
  virtual void go_top(Loc loc = Loc::current()) = 0;
  virtual void go(uint32_t recno, Loc loc = Loc::current()) = 0;
  virtual void skip(Loc loc = Loc::current()) = 0;
  // For every record of the current table in its order, from the top: runs
  // `per_record` with that table current again each time.
  virtual void scan(const std::function<void()>& per_record, Loc loc = Loc::current()) = 0;
  virtual void append_blank(Loc loc = Loc::current()) = 0;
  // Sets a field of the current record; "alias.field" names another table's.
  // At end of file there is no record and nothing is set, as with the run
  // time's replace.
  virtual void replace(std::string_view field, const xbase::Value& value, Loc loc = Loc::current()) = 0;
  // A field of the current record ("alias.field" for another table's).
  virtual xbase::Value value(std::string_view field, Loc loc = Loc::current()) = 0;
  virtual bool eof(std::string_view alias = {}, Loc loc = Loc::current()) = 0;
  virtual uint32_t record_count(std::string_view alias = {}, Loc loc = Loc::current()) = 0;
  virtual uint32_t recno(std::string_view alias = {}, Loc loc = Loc::current()) = 0;

  // ---- message window (no pause) -------------------------------------------------
  virtual void message(std::string_view text, Loc loc = Loc::current()) = 0;
  // The text followed by the number as str() writes it (right-aligned in 10).
  virtual void message(std::string_view text, double number, Loc loc = Loc::current()) = 0;

  // ---- guards ---------------------------------------------------------------------
  virtual bool file_exists(std::string_view path, Loc loc = Loc::current()) = 0;
  virtual bool folder_exists(std::string_view path, Loc loc = Loc::current()) = 0;
  // Tested on its .dbf.
  virtual bool table_exists(std::string_view table, Loc loc = Loc::current()) = 0;
  // Opens `table` in the current work area in the default mode (closing what
  // the area held), compares each field's whole name with `name` ignoring
  // case, and closes it: the current work area is empty afterwards, whatever
  // the answer. It does not test that the table exists.
  virtual bool find_field(std::string_view table, std::string_view name, Loc loc = Loc::current()) = 0;
  // Whether the operation before succeeded (with everything it merged). For
  // a step that must not go on after a failure, such as marking records
  // whose only copy an append has not yet made.
  virtual bool succeeded(Loc loc = Loc::current()) = 0;
  // Whether the last run was cut short inside this very step: for a body
  // whose own test of what is done cannot see how far that run got.
  virtual bool repeat() const { return false; }
};

}  // namespace qckstart
