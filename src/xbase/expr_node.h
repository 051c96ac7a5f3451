// The compiled form of an expression: a typed tree, checked when it is
// built, walked per record. Private to expr*.cc and key.cc.
#pragma once

#include <memory>
#include <string>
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

enum class Fn : uint8_t {
  kStr, kUpper, kLower, kLeft, kRight, kSubstr, kAlltrim, kLtrim, kRtrim,
  kPadl, kPadr, kPadc, kSpace, kReplicate, kLen, kAt,
  kDtos, kDtoc, kTtoc, kIif, kEmpty, kVal, kInt, kRound, kAbs,
  kYear, kMonth, kDay, kChr, kAsc, kBetween, kInlist,
};

struct Node {
  Op op = Op::kConst;
  Cmp cmp = Cmp::kEq;
  Fn fn = Fn::kStr;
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
};

Result<Program> Parse(std::string_view text, const DbfHeader& schema, std::string_view alias);

// Evaluates `n` into *out, using scratch[k] for the node with slot k.
Status Eval(const Node& n, const RecordView& rec, std::vector<Value>& scratch, Value* out);

}  // namespace xbase::expr_internal
