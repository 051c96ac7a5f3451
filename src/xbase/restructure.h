// Structure changes of a free table: add, drop, change and rename columns,
// pack and zap.
//
// Each change streams the table once into new files beside the old ones
// and swaps them in through a journal (swap.h), so a crash at any moment
// leaves the whole old table or the whole new one. Records keep their
// order, deletion marks, values (memo texts included), null flags, the
// code page and the dialect. Index tags whose keys and record numbers the
// change cannot touch are kept byte for byte; the others are rebuilt from
// their stored expressions, and a tag that names a dropped or renamed
// column, or that cannot be rebuilt exactly, makes the change fail with
// the table left as it was.
//
// A table of an old kind (type byte 0x03, or 0xF5 with its .fpt) that a
// change gives a type or nulls it cannot hold (or, for 0x03, a memo)
// becomes a table of the 0x30 kind in the same rewrite: its memo pointers
// take the binary form (the .fpt blocks stay), everything else is kept,
// and the stats say so.
//
// A table whose back-link names a database container is not a free table:
// restructuring it would leave the container wrong, so it is refused.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xbase/dbf/table.h"

namespace xbase {

// Fills an added column while the rewrite writes each record, so that a
// column and its values take one pass over the table: called for every
// record in record-number order (marked deleted or not) with the record as
// the new table will hold it, the column still blank, and the column's
// index in rec.header; it may set that field in *bytes, the record's bytes
// (rec.bytes views them). A failure fails the change.
using ColumnFill = std::function<Status(const RecordView& rec, int field, std::string* bytes)>;

struct ColumnChange {
  enum class Kind { kAdd, kDrop, kAlter, kRename };
  Kind kind = Kind::kAdd;
  std::string name;      // the column to drop, alter or rename; the new column for add
  FieldDesc field;       // add, alter: the new definition (MakeField / ParseFieldSpec)
  std::string new_name;  // rename
  ColumnFill fill;       // add: may fill the column (a tag that reads it is then rebuilt)

  static ColumnChange Add(const FieldDesc& f) { return {Kind::kAdd, f.name, f, "", {}}; }
  static ColumnChange AddFilled(const FieldDesc& f, ColumnFill fill) {
    return {Kind::kAdd, f.name, f, "", std::move(fill)};
  }
  static ColumnChange Drop(const std::string& name) { return {Kind::kDrop, name, {}, "", {}}; }
  static ColumnChange Alter(const std::string& name, const FieldDesc& f) { return {Kind::kAlter, name, f, "", {}}; }
  static ColumnChange Rename(const std::string& from, const std::string& to) {
    return {Kind::kRename, from, {}, to, {}};
  }
  std::string Describe() const;
};

struct RestructureStats {
  uint32_t records_in = 0;
  uint32_t records_out = 0;
  std::vector<std::string> tags_kept;     // byte for byte
  std::vector<std::string> tags_rebuilt;  // from their expressions
  std::string note;                       // says so when the table changed kind
};

// Checks the changes in order, each against the layout the ones before it
// leave, exactly as if each were done alone; the first that fails is the
// error (naming it, on `table`) and nothing is changed. *note, when given,
// is what RestructureStats::note would say.
Status CheckChanges(const DbfHeader& header, const std::vector<ColumnChange>& changes,
                    DbfHeader* result = nullptr, const std::string& table = "the table",
                    std::string* note = nullptr);

// REQUIRES: *table is open exclusively and not read-only.
// On success *table is the table reopened exclusively with its new layout;
// on failure it is the unchanged table, still open. `before_swap`, when
// given, is called once the new files are written and before any is put
// in place; its failure fails the change as a failure to write them would.
Status AlterTable(std::unique_ptr<Table>* table, const std::vector<ColumnChange>& changes,
                  RestructureStats* stats = nullptr, const std::function<Status()>& before_swap = {});
// Whether AlterTable would keep every tag of the table as it is, building
// none (so taking no memory to sort keys), and would pass the checks it
// makes before writing anything. REQUIRES: as AlterTable.
bool AlterKeepsEveryTag(std::unique_ptr<Table>* table, const std::vector<ColumnChange>& changes);

// Removes the records marked deleted (and their memo texts) and rebuilds
// the tags. REQUIRES and leaves as AlterTable.
Status PackTable(std::unique_ptr<Table>* table, RestructureStats* stats = nullptr);

// Removes every record and rebuilds the (now empty) tags.
Status ZapTable(std::unique_ptr<Table>* table, RestructureStats* stats = nullptr);

}  // namespace xbase
