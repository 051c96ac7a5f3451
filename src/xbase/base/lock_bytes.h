// The lock bytes of the multi-user protocol, all in one place: which byte of
// which file a program locks to claim a table's header, a record, the memo
// file or the index. Every program sharing the files must lock the same
// bytes, so these numbers are part of the file format.
//
// The locks lie far beyond the data so that plain reads are never blocked;
// files therefore stay below the lock area.
//
//   file   claim                      byte (length 1)
//   .dbf   header (with a .cdx)       0x7FFFFFFE
//   .dbf   record n (with a .cdx)     0x7FFFFFFE - n
//   .dbf   header (no .cdx)           0x40000000
//   .dbf   record n (no .cdx)         0x40000000 + offset of record n
//   .fpt   memo block allocation      0x7FFFFFFE
//   .cdx   index (every operation)    0x7FFFFFFE
#pragma once

#include <cstdint>

namespace xbase::locks {

// A table with a structural index: the header byte, and the records
// counting down from it.
constexpr uint64_t kIndexedTableHeader = 0x7FFFFFFE;
// A table without one: the header byte, and each record at this base plus
// the record's offset in the file.
constexpr uint64_t kPlainTableBase = 0x40000000;
// The memo file's allocation lock.
constexpr uint64_t kMemo = 0x7FFFFFFE;
// The compound index's lock.
constexpr uint64_t kIndex = 0x7FFFFFFE;

// The largest size a table file may reach: below the top lock byte.
constexpr uint64_t kMaxTableFileSize = 0x7FFFFFFF;
// An index grows in 512-byte pages and stays a page below its lock byte.
constexpr uint64_t kMaxIndexFileSize = 0x7FFFFE00;

}  // namespace xbase::locks
