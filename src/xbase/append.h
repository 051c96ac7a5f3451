// Appending the records of another table by field name: at once, or
// journaled so that an append cut short is finished by the next run
// instead of being done twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "xbase/dbf/table.h"

namespace xbase {

struct AppendStats {
  uint32_t appended = 0;
  uint32_t skipped_deleted = 0;
  // JournaledAppendFrom: records found carried by a run that was cut short.
  uint32_t found = 0;
};

// Appends every record of `source` to `dest`, in stored order. Fields are
// matched by name ignoring case; a field of the source that `dest` lacks is
// not carried, a field of `dest` that the source lacks stays blank, and
// same-named fields of another type or width are converted (conversion.h).
// Records marked deleted in the source are passed over, like every record
// loop of the engine. Memo texts are copied into dest's memo file.
Status AppendFrom(Table* dest, Table* source, AppendStats* stats = nullptr);

// AppendFrom for records that must reach *dest exactly once, though the
// append may stop at any point (a crash, a power cut, an I/O error) and be
// run again.
//
// With no file at `journal`, it first writes there, synced, dest's record
// count and the numbers of the source records it carries (the live ones),
// then appends them. With one, a run before was cut short: of dest's
// records past the noted count, those equal to the carried ones (the
// deletion mark aside), in order, are taken as carried and given any memo
// text they lack; the keys of every record past the count are made right
// and the whole index is checked (RepairAppendedKeys); only the rest is
// appended. An index past mending in place is rebuilt, for which dest is
// held exclusively for a moment (*dest is then a new handle, opened as
// before). Last, dest is flushed: what it reports appended is durable.
//
// The journal stays: the caller removes it once what must follow the
// append is done too (marking the source records, say). A run again
// meanwhile finds every record carried and appends nothing.
//
// A record that another program appended after the cut and that equals
// the next record to carry is taken for it: the record is then once in
// dest, never twice. Finishing a shared dest needs its whole-table lock:
// kLocked while another user holds one of its records.
//
// REQUIRES: *dest open for writing; source open, the same between runs.
Status JournaledAppendFrom(std::unique_ptr<Table>* dest, Table* source, const std::string& journal,
                           AppendStats* stats = nullptr);

// After an append to `table` that may have stopped anywhere: gives the
// records from `first` on the keys they lack, removes the keys of records
// from `first` on that the records do not give (those past the last
// record included), then checks the whole index against the records.
// kCorrupt when it still disagrees, as with a tree a cut write left
// damaged: only a rebuild (Reindex) mends that. A shared table must be
// held under LockAll, so that nobody changes it meanwhile.
Status RepairAppendedKeys(Table* table, uint32_t first);

}  // namespace xbase
