// RecordView and the field codec: typed values in and out of record bytes.
//
// A record is header.record_length bytes: the deletion byte, then each
// field's bytes in descriptor order (the hidden _NullFlags last).
// Decoding never fails on odd bytes (a bad number reads as 0, a bad date as
// the empty date): bad files must not stop a reader. Encoding checks that
// the value fits the field's type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/base/value.h"
#include "xbase/dbf/dbf_format.h"

namespace xbase {

// Reads memo blocks for the memo fields of a record.
class MemoReader {
 public:
  virtual ~MemoReader() = default;
  virtual Status ReadMemo(uint32_t block, std::string* data) = 0;
};

struct RecordView {
  const DbfHeader* header = nullptr;
  std::string_view bytes;        // the whole record
  MemoReader* memo = nullptr;    // for memo fields; may be null
  uint32_t recno = 0;            // 1-based; 0 for a record not in a table

  bool deleted() const { return !bytes.empty() && bytes[0] == kDeletedMark; }
};

// The bytes of field `index` inside a record (none when the record is
// short of them).
inline std::string_view FieldBytes(const DbfHeader& h, int index, std::string_view record) {
  const FieldDesc& f = h.fields[index];
  if (f.offset + f.length > record.size()) return {};
  return record.substr(f.offset, f.length);
}

bool IsNull(const DbfHeader& h, int index, std::string_view record);

// The typed value of a field. Memo fields read their text through
// rec.memo (an empty text when the pointer is 0); without a reader, a
// memo field fails with kUnsupported.
Result<Value> GetFieldValue(const RecordView& rec, int index);

// Block number a memo field points at (0 = empty); for 0xF5 tables the
// 10-character text form is read.
uint32_t MemoPointer(const DbfHeader& h, int index, std::string_view record);
void SetMemoPointer(const DbfHeader& h, int index, uint32_t block, std::string* record);

// Stores a value into a non-memo field. Null goes to nullable fields only;
// a type that does not fit the field is kInvalidArgument ("data type
// mismatch"); a number too large for I or Y is kLimit.
Status SetFieldValue(const DbfHeader& h, int index, const Value& v, std::string* record);

// The bytes of a blank record (what an appended record holds): spaces
// for C, N, F, L, D; zeros for T, I, Y, B and memo pointers; V/Q blank
// with the short-value bit; the deletion byte live.
std::string BlankRecord(const DbfHeader& h);
// Sets one field of *record to its blank bytes (and its null/var bits).
void BlankField(const DbfHeader& h, int index, std::string* record);

// Values as a person reads them (dbftool, messages): numbers with the
// field's decimals, dates m/d/y, logicals .T./.F., text as stored.
std::string DisplayValue(const FieldDesc& f, const Value& v);

}  // namespace xbase
