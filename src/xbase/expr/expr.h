// Expr: the engine's expressions, as index tags and FOR clauses use them.
//
// An expression is compiled once against a table's fields and then
// evaluated per record. Names are case-insensitive; a field may carry its
// alias ("ub_pay.pa_acct" or "ub_pay->pa_acct"). What the evaluator cannot
// handle is an error at compile time, never an approximation.
//
// Text comparison with '=' follows the run time's default: "ABC" = "AB" is
// true (the right side is a beginning of the left), "AB" = "ABC" is false;
// '==' compares exactly (trailing blanks ignored for neither side).
//
// Null: a nullable field whose null flag is set reads as null, and so is
// every operator or function result that takes it (a .AND. or .OR. whose
// other side decides the answer excepted; empty() of null is .F.; iif()
// with a null condition takes its third argument).
//
// Thread safety: a compiled Expr is immutable and may be shared.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/base/value.h"
#include "xbase/dbf/dbf_format.h"
#include "xbase/dbf/record.h"

namespace xbase {

namespace expr_internal {
struct Program;
}

// One part of a character expression of the common key shape: parts
// joined by '+', each a C field as stored, str() of a whole-number field
// (N without decimals, or I) with no length, upper() of a C field, or
// dtos() of a D field. Such a value can be written straight from the
// record's bytes.
struct TextPart {
  enum class Kind : uint8_t { kField, kStr, kUpper, kDtos };
  Kind kind = Kind::kField;
  int field = -1;    // into the schema's fields
  int codepage = 0;  // kUpper: the one the expression maps case in
};

class Expr {
 public:
  Expr();
  ~Expr();
  Expr(const Expr&);
  Expr& operator=(const Expr&);
  Expr(Expr&&) noexcept;
  Expr& operator=(Expr&&) noexcept;

  // Compiles `text` against `schema`. `alias` is the table's alias (a
  // qualified field name must name it; with none, qualified names fail).
  // Errors: kInvalidArgument for bad syntax, an unknown name, a wrong
  // number or type of arguments, or operands of mixed types;
  // kUnsupported for a function, operator or field type the evaluator
  // does not have (soundex(), ^, a G field, arithmetic on currency).
  static Result<Expr> Compile(std::string_view text, const DbfHeader& schema,
                              std::string_view alias = {});

  Result<Value> Evaluate(const RecordView& rec) const;
  // The same into *out, reusing its text buffer: for loops over records.
  Status Evaluate(const RecordView& rec, Value* out) const;
  // A logical expression (a FOR clause) on a record; null counts as false.
  // Fails with kInvalidArgument for an expression of another type.
  Result<bool> Test(const RecordView& rec) const;

  const std::string& text() const;
  // Static result type (kChar, kNumber, kDate, kDateTime, kLogical,
  // kCurrency).
  ValueType type() const;
  // Indexes (into schema.fields) of every field the expression reads.
  const std::vector<int>& fields() const;
  // True when the expression is exactly one field, e.g. "customer"; sets
  // *index to it.
  bool IsSingleField(int* index = nullptr) const;

  // Character expressions: the length of every value, when field widths
  // and constant arguments alone fix it (str() without a length is 10,
  // left(x, 2) is 2, a + b is the sum); -1 when it depends on the data,
  // e.g. trim(), a memo field or a length read from a field. Other types: -1.
  int width() const;
  // What makes width() -1 ("trim()", "a memo field"); "" otherwise.
  std::string width_cause() const;
  // Why a value could differ from the one the run time computes for the
  // same record ("dtoc() without 1 follows the session's date and time
  // settings", case mapping in a code page without tables); "" when it
  // cannot. Such an expression must not be used for stored keys.
  const std::string& inexact_cause() const;
  // The parts, in order, when the expression has the shape TextPart
  // describes; null otherwise.
  const std::vector<TextPart>* text_parts() const;

 private:
  std::shared_ptr<const expr_internal::Program> program_;
  std::string text_;
  std::vector<int> fields_;
  ValueType type_ = ValueType::kNull;
};

}  // namespace xbase
