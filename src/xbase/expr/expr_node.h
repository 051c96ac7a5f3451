// The compiled form of an expression: a typed tree, checked when it is
// built, walked per record; and the few pieces the compiler's and the
// evaluator's units share. Private to the expression files.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expr/expr.h"

namespace xbase::expr_internal {

// Longest text an expression may build (the run time's own limit).
constexpr int kMaxText = 16777184;

enum class Op : uint8_t {
  kConst,
  kField,
  kDeleted,
  kNeg,
  kPlus,       // unary +: keeps "(x)" and "+x" apart from a bare field
  kAddNum,
  kSubNum,
  kMul,
  kDiv,
  kMod,
  kConcat,     // text + text
  kConcatMove, // text - text: the left side's trailing blanks go to the end
  kDateAdd,    // date + n, n + date (kids: date, n)
  kDateSub,    // date - n
  kDateDiff,   // date - date
  kTimeAdd,    // datetime + seconds
  kTimeSub,    // datetime - seconds
  kTimeDiff,   // datetime - datetime, in seconds
  kCompare,
  kContains,   // a $ b
  kAnd,
  kOr,
  kNot,
  kCall,
};

enum class Cmp : uint8_t { kEq, kExactEq, kNe, kLt, kGt, kLe, kGe };

struct Function;  // functions.h

struct Node {
  Op op = Op::kConst;
  Cmp cmp = Cmp::kEq;
  const Function* fn = nullptr;  // kCall
  ValueType type = ValueType::kNull;  // static type
  // Text nodes: the length of every value, or -1 when the data decide it
  // (then width_cause says why).
  int width = -1;
  const char* width_cause = "";
  int field = -1;       // kField
  int codepage = 0;     // upper/lower
  int slot = 0;         // scratch value of this node during evaluation
  bool sortable = false;  // dtoc(d, 1) / ttoc(t, 1)
  Value constant;       // kConst
  std::vector<std::unique_ptr<Node>> kids;
};

// A compiled tree and what the compiler learnt about it.
struct Program {
  std::unique_ptr<Node> root;
  int slots = 0;
  std::string inexact_cause;
  bool has_parts = false;  // the tree has the shape of `parts`
  std::vector<TextPart> parts;
};

Result<Program> Parse(std::string_view text, const DbfHeader& schema, std::string_view alias);

// Evaluates `n` into *out, using scratch[k] for the node with slot k.
Status Eval(const Node& n, const RecordView& rec, std::vector<Value>& scratch, Value* out);

// --- compiling -------------------------------------------------------

// An error at the character `pos` (from 0) of the expression `text`.
inline Status ErrorAt(platform::ErrorCode code, std::string_view text, const std::string& what,
                      size_t pos) {
  return Status::Error(code, "expression '" + std::string(text) + "': " + what +
                                 " (at character " + std::to_string(pos + 1) + ")");
}

inline bool IsNumeric(ValueType t) { return t == ValueType::kNumber || t == ValueType::kCurrency; }
inline bool IsDateLike(ValueType t) { return t == ValueType::kDate || t == ValueType::kDateTime; }
// "a date and a numeric value", for messages.
inline std::string TypePair(ValueType a, ValueType b) {
  return std::string("a ") + TypeName(a) + " and a " + TypeName(b) + " value";
}

inline std::unique_ptr<Node> MakeNode(Op op, ValueType type) {
  auto n = std::make_unique<Node>();
  n->op = op;
  n->type = type;
  return n;
}

// The expression being compiled, as the parser and the functions' checks
// see it.
struct Compilation {
  std::string_view text;
  int codepage = 0;           // the table's, for upper() and lower()
  std::string inexact_cause;  // the first one found (Expr::inexact_cause())

  Status Error(platform::ErrorCode code, const std::string& what, size_t pos) const {
    return ErrorAt(code, text, what, pos);
  }
  Status Invalid(const std::string& what, size_t pos) const {
    return Error(platform::ErrorCode::kInvalidArgument, what, pos);
  }
  Status Unsupported(const std::string& what, size_t pos) const {
    return Error(platform::ErrorCode::kUnsupported, what, pos);
  }
  void Inexact(const std::string& why) {
    if (inexact_cause.empty()) inexact_cause = why;
  }
};

// Whether values of types a and b may be compared by the operator or
// function `op` at `pos`; ordered too when `order`.
Status Comparable(const Compilation& c, ValueType a, ValueType b, bool order,
                  const std::string& op, size_t pos);

// --- evaluating ------------------------------------------------------

// A node's result written over the Value of the last record; its text
// buffer is kept.
inline void Reset(Value* v, ValueType t) {
  v->type = t;
  v->text.clear();
  v->number = 0;
  v->currency = 0;
  v->day = 0;
  v->ms = 0;
  v->logical = false;
  v->blank = false;
  v->decimals = 0;
}
inline std::string& SetText(Value* v) {
  Reset(v, ValueType::kChar);
  return v->text;
}
inline void SetNumber(Value* v, double d, int decimals = 0) {
  Reset(v, ValueType::kNumber);
  v->number = d;
  v->decimals = decimals;
}
inline void SetLogical(Value* v, bool b) {
  Reset(v, ValueType::kLogical);
  v->logical = b;
}
inline void SetNull(Value* v) { Reset(v, ValueType::kNull); }

// Orders two values of comparable static types, neither null: -1, 0, 1.
// Text compares as '=' does (a right side that begins the left is equal).
int CompareValues(const Value& a, const Value& b);

}  // namespace xbase::expr_internal
