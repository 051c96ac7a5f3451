// Evaluation of a compiled tree: the operators here, the functions in
// functions.cc. Types were checked by the compiler, so a node reads its
// operands' values by their static types; only a null (a nullable field
// whose null flag is set) can show up instead.
//
// Each node writes into its own scratch Value, so after the first record
// text buffers are reused instead of allocated.
#include <cmath>
#include <cstring>

#include "xbase/base/value_text.h"
#include "xbase/expr/expr_node.h"
#include "xbase/expr/functions.h"

namespace xbase::expr_internal {
namespace {

using platform::InvalidArgument;

const int32_t kLastDay = JulianDay(9999, 12, 31);
constexpr int64_t kMsPerDay = 86400000;

// Takes 64 bits so that the sum or difference of a day and an offset is checked before it is
// narrowed. Day 0 stands for the empty date and is refused here; callers handle it beforehand.
Status SetDate(Value* v, int64_t day) {
  if (day < 1 || day > kLastDay) return InvalidArgument("date is out of range");
  Reset(v, ValueType::kDate);
  v->day = static_cast<int32_t>(day);
  return Status::OK();
}

// Splits a count of milliseconds into day and time of day: 172805000 gives day 2 and 5000 ms.
Status SetDateTime(Value* v, int64_t total_ms) {
  int64_t day = total_ms / kMsPerDay;
  if (total_ms < 0 || day < 1 || day > kLastDay) return InvalidArgument("datetime is out of range");
  Reset(v, ValueType::kDateTime);
  v->day = static_cast<int32_t>(day);
  v->ms = static_cast<int32_t>(total_ms % kMsPerDay);
  return Status::OK();
}

// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
int Sign(int c) { return (c > 0) - (c < 0); }

// Text order with the run time's default for '=' and the ordering
// operators: a right side that is a beginning of the left compares equal.
int CompareText(std::string_view l, std::string_view r) {
  // Only the length of the right side is compared, so "ABC" against "AB" gives 0, and an empty
  // right side equals any text. Swapped, "AB" against "ABC" gives -1; the order of the operands
  // therefore matters, and this is no ordering to sort by.
  if (r.size() <= l.size()) return Sign(std::memcmp(l.data(), r.data(), r.size()));
  int c = std::memcmp(l.data(), r.data(), l.size());
  return c != 0 ? Sign(c) : -1;
}

}  // namespace

// The left value's type picks the comparison, so the right one must be of a matching type; only
// numbers and currency mix, as doubles. Two currency values are compared without that conversion,
// which keeps them exact. Null yields 0, the same as equal, so callers must sort out nulls first,
// as Eval does.
int CompareValues(const Value& a, const Value& b) {
  switch (a.type) {
    case ValueType::kChar: return CompareText(a.text, b.text);
    case ValueType::kNumber: case ValueType::kCurrency: {
      if (a.type == ValueType::kCurrency && b.type == ValueType::kCurrency)
        return (a.currency > b.currency) - (a.currency < b.currency);
      double x = a.AsDouble(), y = b.AsDouble();
      return (x > y) - (x < y);
    }
    case ValueType::kDate: return (a.day > b.day) - (a.day < b.day);
    case ValueType::kDateTime:
      if (a.day != b.day) return a.day > b.day ? 1 : -1;
      return (a.ms > b.ms) - (a.ms < b.ms);
    case ValueType::kLogical: return static_cast<int>(a.logical) - static_cast<int>(b.logical);
    case ValueType::kNull: return 0;
  }
  return 0;
}

namespace {

// Walks the tree for one record. Operands are computed into the scratch slot of their node, while
// the result of the node itself goes to the caller's out. The scratch vector must already cover
// every slot of the tree, because it is not resized here and operand pointers into it stay in use
// across further calls.
class Evaluator {
 public:
  Evaluator(const RecordView& rec, std::vector<Value>& scratch) : rec_(rec), s_(scratch) {}

  Status Eval(const Node& n, Value* out) {
    switch (n.op) {
      case Op::kConst:
        *out = n.constant;
        return Status::OK();
      case Op::kField:
        return Field(n, out);
      case Op::kDeleted:
        SetLogical(out, rec_.deleted());
        return Status::OK();
      case Op::kNot: {
        Value* a;
        RETURN_IF_ERROR(Kid(n, 0, &a));
        if (a->is_null()) SetNull(out);
        else SetLogical(out, !a->logical);
        return Status::OK();
      }
      case Op::kAnd: case Op::kOr:
        return AndOr(n, out);
      case Op::kPlus:
        // Unary plus changes nothing, so its operand writes straight into out and needs no slot.
        return Eval(*n.kids[0], out);
      case Op::kCall:
        return EvalCall(n, rec_, s_, out);
      default:
        break;
    }
    // Operators on two values; a null operand gives null.
    Value *a, *b;
    RETURN_IF_ERROR(Kid(n, 0, &a));
    // Negation has a single operand and must return before the second one is fetched.
    if (n.op == Op::kNeg) {
      if (a->is_null()) SetNull(out);
      else SetNumber(out, -a->number, a->decimals);
      return Status::OK();
    }
    RETURN_IF_ERROR(Kid(n, 1, &b));
    // Goes ahead of the null test below because a join may have more than two operands and checks
    // each for null itself.
    if (n.op == Op::kConcat) return Concat(n, out);
    if (a->is_null() || b->is_null()) {
      SetNull(out);
      return Status::OK();
    }
    switch (n.op) {
      case Op::kAddNum:
        SetNumber(out, a->number + b->number, std::max(a->decimals, b->decimals));
        return Status::OK();
      case Op::kSubNum:
        SetNumber(out, a->number - b->number, std::max(a->decimals, b->decimals));
        return Status::OK();
      case Op::kMul:
        // Decimals add up in a product, 2 and 3 giving 5, but are capped: 12 and 10 give 18, not
        // 22.
        SetNumber(out, a->number * b->number, std::min(a->decimals + b->decimals, 18));
        return Status::OK();
      case Op::kDiv:
        if (b->number == 0) return InvalidArgument("division by zero");
        SetNumber(out, a->number / b->number, std::max(a->decimals, b->decimals));
        return Status::OK();
      case Op::kMod: {
        if (b->number == 0) return InvalidArgument("division by zero");
        // The remainder takes the sign of the divisor.
        double r = std::fmod(a->number, b->number);
        // fmod takes the sign of the dividend, so a remainder of the wrong sign is shifted by one
        // divisor: -7 and 3 give -1, then 2; 7 and -3 give 1, then -2.
        if (r != 0 && ((r < 0) != (b->number < 0))) r += b->number;
        SetNumber(out, r, std::max(a->decimals, b->decimals));
        return Status::OK();
      }
      case Op::kConcatMove: {
        const std::string& l = a->text;
        // Moves the left side's trailing blanks to the end, keeping the total length: "ab  " and
        // "c" give "abc  ". An all-blank left side keeps nothing in front.
        size_t keep = l.find_last_not_of(' ');
        keep = keep == std::string::npos ? 0 : keep + 1;
        std::string& t = SetText(out);
        t.reserve(l.size() + b->text.size());
        t.append(l, 0, keep);
        t.append(b->text);
        t.append(l.size() - keep, ' ');
        return Status::OK();
      }
      case Op::kDateAdd: case Op::kDateSub: {
        // NaN would pass the size test further down, since comparisons with it are false, and
        // converting it to an integer is undefined.
        if (!std::isfinite(b->number)) return InvalidArgument("date is out of range");
        if (a->day == 0) {  // the empty date stays empty
          Reset(out, ValueType::kDate);
          return Status::OK();
        }
        // Fractions of a day are dropped towards zero, so adding 1.9 moves the date by 1. The size
        // limit comes before the cast to keep it in range.
        double n_days = std::trunc(b->number);
        if (std::fabs(n_days) > 1e7) return InvalidArgument("date is out of range");
        int64_t d = static_cast<int64_t>(n_days);
        return SetDate(out, n.op == Op::kDateAdd ? a->day + d : a->day - d);
      }
      case Op::kDateDiff:
        SetNumber(out, static_cast<double>(a->day) - static_cast<double>(b->day));
        return Status::OK();
      case Op::kTimeAdd: case Op::kTimeSub: {
        // The limit is in seconds; times 1000 it is 1e15 milliseconds, which fits in 64 bits
        // together with any valid datetime.
        if (!std::isfinite(b->number) || std::fabs(b->number) > 1e12)
          return InvalidArgument("datetime is out of range");
        if (a->day == 0) {
          Reset(out, ValueType::kDateTime);
          return Status::OK();
        }
        int64_t delta = static_cast<int64_t>(std::llround(b->number * 1000.0));
        int64_t t = static_cast<int64_t>(a->day) * kMsPerDay + a->ms;
        return SetDateTime(out, n.op == Op::kTimeAdd ? t + delta : t - delta);
      }
      case Op::kTimeDiff: {
        int64_t ta = static_cast<int64_t>(a->day) * kMsPerDay + a->ms;
        int64_t tb = static_cast<int64_t>(b->day) * kMsPerDay + b->ms;
        // The result is in seconds with three decimals: 1500 ms apart gives 1.5.
        SetNumber(out, static_cast<double>(ta - tb) / 1000.0, 3);
        return Status::OK();
      }
      case Op::kCompare:
        SetLogical(out, Compare(n.cmp, *a, *b));
        return Status::OK();
      case Op::kContains:
        // An empty text counts as contained in nothing, although find alone would report it at
        // position 0.
        SetLogical(out, !a->text.empty() && b->text.find(a->text) != std::string::npos);
        return Status::OK();
      default:
        return Status::Error(platform::ErrorCode::kInternal, "expression operation not handled");
    }
  }

 private:
  // Evaluates one operand into its own slot and hands back a pointer to it, so the value lasts
  // until that node is evaluated again.
  Status Kid(const Node& n, size_t i, Value** v) {
    const Node& k = *n.kids[i];
    *v = &s_[static_cast<size_t>(k.slot)];
    return Eval(k, *v);
  }

  static bool Compare(Cmp cmp, const Value& a, const Value& b) {
    // Exact equality differs from '=' for text only, where length counts too; other types go
    // through the common comparison.
    if (cmp == Cmp::kExactEq && a.type == ValueType::kChar) return a.text == b.text;
    int c = CompareValues(a, b);
    switch (cmp) {
      case Cmp::kEq: case Cmp::kExactEq: return c == 0;
      case Cmp::kNe: return c != 0;
      case Cmp::kLt: return c < 0;
      case Cmp::kGt: return c > 0;
      case Cmp::kLe: return c <= 0;
      case Cmp::kGe: return c >= 0;
    }
    return false;
  }

  // Fields are looked up by position, so the record must have the layout the expression was
  // compiled against.
  Status Field(const Node& n, Value* out) {
    const DbfHeader* h = rec_.header;
    if (h == nullptr || n.field >= static_cast<int>(h->fields.size()))
      return InvalidArgument("expression evaluated on a record of another table");
    const FieldDesc& f = h->fields[static_cast<size_t>(n.field)];
    if (f.type == 'C') {
      // Hot path of every index build: no detour through a fresh Value.
      std::string_view b = FieldBytes(*h, n.field, rec_.bytes);
      // Checked before the null flag and the copy, so a truncated record is reported instead of
      // yielding shortened text.
      if (b.size() != f.length) return platform::Corrupt("record shorter than its fields");
      if (f.nullable() && IsNull(*h, n.field, rec_.bytes)) {
        SetNull(out);
        return Status::OK();
      }
      SetText(out).assign(b.data(), b.size());
      out->blank = b.find_first_not_of(' ') == std::string_view::npos;
      return Status::OK();
    }
    // Other field types are decoded into a new value that replaces the slot's content.
    ASSIGN_OR_RETURN(*out, GetFieldValue(rec_, n.field));
    return Status::OK();
  }

  Status AndOr(const Node& n, Value* out) {
    // Three-valued and short-circuit: .F. .AND. anything is .F.
    bool is_and = n.op == Op::kAnd;
    Value* a;
    RETURN_IF_ERROR(Kid(n, 0, &a));
    // The deciding value is .F. for .AND. and .T. for .OR.; once the left side has it, the right
    // side is not evaluated and its errors do not surface.
    if (!a->is_null() && a->logical != is_and) {
      SetLogical(out, !is_and);
      return Status::OK();
    }
    Value* b;
    RETURN_IF_ERROR(Kid(n, 1, &b));
    // A null on the left can still be overruled here: null .AND. .F. is .F., whereas null .AND.
    // .T. ends as null below.
    if (!b->is_null() && b->logical != is_and) {
      SetLogical(out, !is_and);
      return Status::OK();
    }
    if (a->is_null() || b->is_null()) SetNull(out);
    else SetLogical(out, is_and);
    return Status::OK();
  }

  Status Concat(const Node& n, Value* out) {
    // Kids 0 and 1 are evaluated already.
    size_t total = 0;
    for (size_t i = 0; i < n.kids.size(); ++i) {
      Value* v = &s_[static_cast<size_t>(n.kids[i]->slot)];
      // Later operands are evaluated only as the loop reaches them; the first null ends it and the
      // rest are skipped.
      if (i >= 2) RETURN_IF_ERROR(Eval(*n.kids[i], v));
      if (v->is_null()) {
        SetNull(out);
        return Status::OK();
      }
      total += v->text.size();
    }
    // Adding up the lengths first lets an overlong result fail before out is touched, and allows a
    // single reservation.
    if (total > static_cast<size_t>(kMaxText)) return InvalidArgument("text is too long");
    std::string& t = SetText(out);
    t.reserve(total);
    for (const auto& k : n.kids) t.append(s_[static_cast<size_t>(k->slot)].text);
    return Status::OK();
  }

  const RecordView& rec_;
  std::vector<Value>& s_;
};

}  // namespace

// The caller sizes scratch to the program's slot count beforehand. out should lie outside scratch,
// since operands are written there while the result is being built.
Status Eval(const Node& n, const RecordView& rec, std::vector<Value>& scratch, Value* out) {
  return Evaluator(rec, scratch).Eval(n, out);
}

}  // namespace xbase::expr_internal
