// IndexSet: what a Table needs of its structural index, whatever its file
// format: keep every tag right as records change, and give orders to walk.
//
// A Table calls the On* hooks after the record bytes are on disk (shared
// mode) or in its buffer (exclusive mode), and Flush() before it closes.
// An implementation may defer work on a table held exclusively (rebuild at
// Flush) but must keep the index consistent on disk at every moment for a
// shared table, under the format's locking protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "xbase/dbf/record.h"

namespace xbase {

class Table;
// The byte form of a tag's keys (cdx/key.h): the index knows it, the
// table only passes it on.
struct KeyFormat;

// A position in one tag's key order. Record number 0 means "no record"
// (before the first or after the last key).
class OrderCursor {
 public:
  virtual ~OrderCursor() = default;
  virtual Result<uint32_t> First() = 0;
  virtual Result<uint32_t> Last() = 0;
  virtual Result<uint32_t> Next() = 0;
  virtual Result<uint32_t> Prev() = 0;
  // Positions on the first key >= `key` in the tag's direction and returns
  // its record when the key matches (exactly, or as a beginning when
  // `partial`), else 0 with the cursor after the last key.
  virtual Result<uint32_t> Seek(std::string_view key, bool partial) = 0;
  // Positions the cursor on record `recno` (whose current bytes are
  // `record`), after a move in physical terms.
  virtual Status Position(uint32_t recno, std::string_view record) = 0;
  // Key bytes at the cursor's position (empty when there is none).
  virtual std::string_view CurrentKey() const = 0;
  virtual const KeyFormat& format() const = 0;
  // The key bytes a seek for `v` looks for in this tag (a beginning of a
  // key when `partial`); kInvalidArgument when `v` cannot be such a key.
  virtual Status SearchKey(const Value& v, bool partial, std::string* out) const = 0;
  virtual bool descending() const = 0;
};

struct TagInfo {
  std::string name;          // upper case, as in the directory
  std::string key_expr;      // verbatim
  std::string for_expr;      // verbatim, "" when none
  int key_length = 0;
  char key_type = 'C';       // C, N, D, T, L, I as derived from the expression
  uint8_t options = 0;       // tag header options byte
  uint8_t signature = 1;     // 1 machine order, 2 named collation, 5 bitmap
  bool descending = false;
  bool unique = false;
  bool candidate = false;
  std::string collation;     // "" for machine order
  // The engine can rebuild this tag exactly as the run time would.
  bool buildable = false;
  std::string why_not_buildable;
};

class IndexSet {
 public:
  virtual ~IndexSet() = default;
  virtual const std::vector<TagInfo>& tags() const = 0;
  // Whether every tag can follow this append (before null) or change; the
  // Table asks before it writes the record, so a refusal changes nothing.
  virtual Status CheckChange(const RecordView* before, const RecordView& after) = 0;
  virtual Status OnAppend(const RecordView& rec) = 0;
  virtual Status OnChange(const RecordView& before, const RecordView& after) = 0;
  // The most the index files may grow by while they take one record's keys.
  virtual uint64_t GrowthPerRecord() const = 0;
  // Writes out what it holds and syncs it; WriteOut leaves the sync to
  // the system.
  virtual Status Flush() = 0;
  virtual Status WriteOut() = 0;
  virtual Result<std::unique_ptr<OrderCursor>> OpenOrder(std::string_view tag) = 0;
};

// Opens the structural index of `table` (the .cdx of its base name, found
// ignoring case). Called by Table::Open when the header flag asks for one;
// a missing file is kNotFound naming it.
Result<std::unique_ptr<IndexSet>> OpenStructuralIndex(platform::Env* env, Table* table,
                                                      const std::string& cdx_path);

}  // namespace xbase
