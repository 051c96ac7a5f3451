// Index keys: the sortable byte form of an expression's value, exactly as
// the run time stores it in a compound index (see the key-encoding notes in
// key.cc): text padded with blanks; numbers, dates and datetimes as 8-byte
// order-preserving doubles; a bare I field as 4 bytes; logicals as T/F; a
// single nullable field with a one-byte prefix.
#pragma once

#include <string>

#include "xbase/expr/expr.h"

namespace xbase {

enum class KeyType : char {
  kChar = 'C',
  kNumber = 'N',
  kDate = 'D',
  kDateTime = 'T',
  kLogical = 'L',
  kInteger = 'I',  // a bare I field: 4-byte key
};

struct KeyFormat {
  KeyType type = KeyType::kChar;
  int length = 0;            // bytes per key, prefix included
  bool null_prefix = false;  // single nullable field: tag option 0x02
  // Byte that trailing compression in index leaves strips.
  char fill() const { return type == KeyType::kChar ? ' ' : '\0'; }
};

// The key type and length the run time gives a tag on this expression.
// `candidate`: the tag is a candidate (primary) key, option 0x04; the run
// time gives such keys no null prefix, since they never hold a null.
// Fails (kUnsupported) where the run time's key cannot be reproduced
// exactly: a currency key, a key longer than 240 bytes, an expression
// whose length varies by record.
Result<KeyFormat> KeyFormatFor(const Expr& key, const DbfHeader& schema, bool candidate = false);

// Key bytes of a value (length exactly fmt.length).
Status EncodeKey(const KeyFormat& fmt, const Value& v, std::string* out);

// Evaluates `key` on a record and encodes the result. A single C or I
// field and the shapes of Expr::text_parts() are written straight from
// the record's bytes, each record whose bytes those forms do not cover by
// MakeKeyEvaluated.
Status MakeKey(const Expr& key, const KeyFormat& fmt, const RecordView& rec, std::string* out);
// The same through the evaluator alone, whatever the shape.
Status MakeKeyEvaluated(const Expr& key, const KeyFormat& fmt, const RecordView& rec, std::string* out);

// Key bytes for a value given by a person (dbftool seek, a lookup text):
// text keys are padded to the key length unless `partial`.
Status EncodeSearchKey(const KeyFormat& fmt, const Value& v, bool partial, std::string* out);

}  // namespace xbase
