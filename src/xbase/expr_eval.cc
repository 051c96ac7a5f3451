// Evaluation of a compiled tree. Types were checked by the compiler, so a
// node reads its operands' values by their static types; only a null
// (a nullable field whose null flag is set) can show up instead.
//
// Each node writes into its own scratch Value, so after the first record
// text buffers are reused instead of allocated.
#include <charconv>
#include <cmath>
#include <cstring>

#include "xbase/base/codepage.h"
#include "xbase/base/value_text.h"
#include "xbase/expr/expr_node.h"

namespace xbase::expr_internal {
namespace {

using platform::InvalidArgument;

const int32_t kLastDay = JulianDay(9999, 12, 31);
constexpr int64_t kMsPerDay = 86400000;

void Reset(Value* v, ValueType t) {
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

std::string& SetText(Value* v) {
  Reset(v, ValueType::kChar);
  return v->text;
}
void SetNumber(Value* v, double d, int decimals = 0) {
  Reset(v, ValueType::kNumber);
  v->number = d;
  v->decimals = decimals;
}
void SetLogical(Value* v, bool b) {
  Reset(v, ValueType::kLogical);
  v->logical = b;
}
void SetNull(Value* v) { Reset(v, ValueType::kNull); }

int TruncToInt(double d, int lo, int hi) {
  if (std::isnan(d)) return lo;
  d = std::trunc(d);
  if (d < lo) return lo;
  if (d > hi) return hi;
  return static_cast<int>(d);
}

Status SetDate(Value* v, int64_t day) {
  if (day < 1 || day > kLastDay) return InvalidArgument("date is out of range");
  Reset(v, ValueType::kDate);
  v->day = static_cast<int32_t>(day);
  return Status::OK();
}

Status SetDateTime(Value* v, int64_t total_ms) {
  int64_t day = total_ms / kMsPerDay;
  if (total_ms < 0 || day < 1 || day > kLastDay) return InvalidArgument("datetime is out of range");
  Reset(v, ValueType::kDateTime);
  v->day = static_cast<int32_t>(day);
  v->ms = static_cast<int32_t>(total_ms % kMsPerDay);
  return Status::OK();
}

int Sign(int c) { return (c > 0) - (c < 0); }

// Text order with the run time's default for '=' and the ordering
// operators: a right side that is a beginning of the left compares equal.
int CompareText(std::string_view l, std::string_view r) {
  if (r.size() <= l.size()) return Sign(std::memcmp(l.data(), r.data(), r.size()));
  int c = std::memcmp(l.data(), r.data(), l.size());
  return c != 0 ? Sign(c) : -1;
}

// Both values have comparable static types and neither is null.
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

bool IsBlankText(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

bool IsEmpty(const Value& v) {
  switch (v.type) {
    case ValueType::kChar: return IsBlankText(v.text);
    case ValueType::kNumber: return v.number == 0;
    case ValueType::kCurrency: return v.currency == 0;
    case ValueType::kDate: case ValueType::kDateTime: return v.day == 0;
    case ValueType::kLogical: return !v.logical;
    case ValueType::kNull: return false;
  }
  return false;
}

// round(): half away from zero on the number's shortest decimal form, as
// str() rounds.
double RoundTo(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  double scale = 1;
  if (decimals < 0) {
    scale = std::pow(10.0, -decimals);
    v /= scale;
    decimals = 0;
  }
  std::string s = FormatFixed(v, decimals);
  double r = 0;
  std::from_chars(s.data(), s.data() + s.size(), r);
  return decimals == 0 && scale != 1 ? r * scale : r;
}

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
        return Eval(*n.kids[0], out);
      case Op::kCall:
        return Call(n, out);
      default:
        break;
    }
    // Operators on two values; a null operand gives null.
    Value *a, *b;
    RETURN_IF_ERROR(Kid(n, 0, &a));
    if (n.op == Op::kNeg) {
      if (a->is_null()) SetNull(out);
      else SetNumber(out, -a->number, a->decimals);
      return Status::OK();
    }
    RETURN_IF_ERROR(Kid(n, 1, &b));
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
        if (r != 0 && ((r < 0) != (b->number < 0))) r += b->number;
        SetNumber(out, r, std::max(a->decimals, b->decimals));
        return Status::OK();
      }
      case Op::kConcatMove: {
        const std::string& l = a->text;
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
        if (!std::isfinite(b->number)) return InvalidArgument("date is out of range");
        if (a->day == 0) {  // the empty date stays empty
          Reset(out, ValueType::kDate);
          return Status::OK();
        }
        double n_days = std::trunc(b->number);
        if (std::fabs(n_days) > 1e7) return InvalidArgument("date is out of range");
        int64_t d = static_cast<int64_t>(n_days);
        return SetDate(out, n.op == Op::kDateAdd ? a->day + d : a->day - d);
      }
      case Op::kDateDiff:
        SetNumber(out, static_cast<double>(a->day) - static_cast<double>(b->day));
        return Status::OK();
      case Op::kTimeAdd: case Op::kTimeSub: {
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
        SetNumber(out, static_cast<double>(ta - tb) / 1000.0, 3);
        return Status::OK();
      }
      case Op::kCompare:
        SetLogical(out, Compare(n.cmp, *a, *b));
        return Status::OK();
      case Op::kContains:
        SetLogical(out, !a->text.empty() && b->text.find(a->text) != std::string::npos);
        return Status::OK();
      default:
        return Status::Error(platform::ErrorCode::kInternal, "expression operation not handled");
    }
  }

 private:
  Status Kid(const Node& n, size_t i, Value** v) {
    const Node& k = *n.kids[i];
    *v = &s_[static_cast<size_t>(k.slot)];
    return Eval(k, *v);
  }

  static bool Compare(Cmp cmp, const Value& a, const Value& b) {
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

  Status Field(const Node& n, Value* out) {
    const DbfHeader* h = rec_.header;
    if (h == nullptr || n.field >= static_cast<int>(h->fields.size()))
      return InvalidArgument("expression evaluated on a record of another table");
    const FieldDesc& f = h->fields[static_cast<size_t>(n.field)];
    if (f.type == 'C') {
      // Hot path of every index build: no detour through a fresh Value.
      std::string_view b = FieldBytes(*h, n.field, rec_.bytes);
      if (b.size() != f.length) return platform::Corrupt("record shorter than its fields");
      if (f.nullable() && IsNull(*h, n.field, rec_.bytes)) {
        SetNull(out);
        return Status::OK();
      }
      SetText(out).assign(b.data(), b.size());
      out->blank = b.find_first_not_of(' ') == std::string_view::npos;
      return Status::OK();
    }
    ASSIGN_OR_RETURN(*out, GetFieldValue(rec_, n.field));
    return Status::OK();
  }

  Status AndOr(const Node& n, Value* out) {
    // Three-valued and short-circuit: .F. .AND. anything is .F.
    bool is_and = n.op == Op::kAnd;
    Value* a;
    RETURN_IF_ERROR(Kid(n, 0, &a));
    if (!a->is_null() && a->logical != is_and) {
      SetLogical(out, !is_and);
      return Status::OK();
    }
    Value* b;
    RETURN_IF_ERROR(Kid(n, 1, &b));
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
      if (i >= 2) RETURN_IF_ERROR(Eval(*n.kids[i], v));
      if (v->is_null()) {
        SetNull(out);
        return Status::OK();
      }
      total += v->text.size();
    }
    if (total > static_cast<size_t>(kMaxText)) return InvalidArgument("text is too long");
    std::string& t = SetText(out);
    t.reserve(total);
    for (const auto& k : n.kids) t.append(s_[static_cast<size_t>(k->slot)].text);
    return Status::OK();
  }

  Status Call(const Node& n, Value* out) {
    if (n.fn == Fn::kIif) {
      Value* c;
      RETURN_IF_ERROR(Kid(n, 0, &c));
      bool yes = !c->is_null() && c->logical;
      return Eval(*n.kids[yes ? 1 : 2], out);
    }
    // Every other function reads all its arguments; a null one gives null
    // (empty() answers .F. for it).
    Value* arg[3] = {nullptr, nullptr, nullptr};
    bool any_null = false;
    size_t first = n.fn == Fn::kInlist ? 1 : n.kids.size();
    for (size_t i = 0; i < n.kids.size() && i < first; ++i) {
      Value* v;
      RETURN_IF_ERROR(Kid(n, i, &v));
      if (i < 3) arg[i] = v;
      any_null = any_null || v->is_null();
    }
    if (n.fn == Fn::kEmpty) {
      SetLogical(out, IsEmpty(*arg[0]));
      return Status::OK();
    }
    if (any_null) {
      SetNull(out);
      return Status::OK();
    }
    const Value& a = *arg[0];
    auto num = [&](int i) { return arg[i]->AsDouble(); };
    switch (n.fn) {
      case Fn::kStr: {
        int len = n.kids.size() > 1 ? TruncToInt(num(1), 0, 255) : 10;
        int dec = n.kids.size() > 2 ? TruncToInt(num(2), 0, 255) : 0;
        SetText(out) = Str(a.AsDouble(), len, dec);
        return Status::OK();
      }
      case Fn::kUpper: case Fn::kLower: {
        const unsigned char* map = n.fn == Fn::kUpper ? UpperMap(n.codepage) : LowerMap(n.codepage);
        std::string& t = SetText(out);
        t.resize(a.text.size());
        for (size_t i = 0; i < t.size(); ++i)
          t[i] = static_cast<char>(map[static_cast<unsigned char>(a.text[i])]);
        return Status::OK();
      }
      case Fn::kLeft: case Fn::kRight: {
        size_t cnt = static_cast<size_t>(TruncToInt(num(1), 0, kMaxText));
        cnt = std::min(cnt, a.text.size());
        size_t from = n.fn == Fn::kLeft ? 0 : a.text.size() - cnt;
        SetText(out).assign(a.text, from, cnt);
        return Status::OK();
      }
      case Fn::kSubstr: {
        int start = TruncToInt(num(1), -1, kMaxText);
        if (start < 1)
          return platform::Unsupported("substr() from a position before the first character");
        size_t cnt = n.kids.size() > 2 ? static_cast<size_t>(TruncToInt(num(2), 0, kMaxText))
                                       : std::string::npos;
        std::string& t = SetText(out);
        if (static_cast<size_t>(start) <= a.text.size()) t.assign(a.text, start - 1, cnt);
        return Status::OK();
      }
      case Fn::kAlltrim: case Fn::kLtrim: case Fn::kRtrim: {
        std::string_view s = a.text;
        if (n.fn != Fn::kRtrim) {
          size_t f = s.find_first_not_of(' ');
          s.remove_prefix(f == std::string_view::npos ? s.size() : f);
        }
        if (n.fn != Fn::kLtrim) {
          size_t l = s.find_last_not_of(' ');
          s = s.substr(0, l == std::string_view::npos ? 0 : l + 1);
        }
        SetText(out).assign(s.data(), s.size());
        return Status::OK();
      }
      case Fn::kPadl: case Fn::kPadr: case Fn::kPadc: {
        double want = num(1);
        if (want > kMaxText) return InvalidArgument("text is too long");
        size_t len = static_cast<size_t>(TruncToInt(want, 0, kMaxText));
        char fill = n.kids.size() > 2 && !arg[2]->text.empty() ? arg[2]->text[0] : ' ';
        std::string& t = SetText(out);
        if (a.text.size() >= len) {
          t.assign(a.text, 0, len);
          return Status::OK();
        }
        size_t pad = len - a.text.size();
        size_t before = n.fn == Fn::kPadl ? pad : n.fn == Fn::kPadc ? pad / 2 : 0;
        t.reserve(len);
        t.append(before, fill);
        t.append(a.text);
        t.append(pad - before, fill);
        return Status::OK();
      }
      case Fn::kSpace: {
        double want = a.AsDouble();
        if (want > kMaxText) return InvalidArgument("text is too long");
        SetText(out).assign(static_cast<size_t>(TruncToInt(want, 0, kMaxText)), ' ');
        return Status::OK();
      }
      case Fn::kReplicate: {
        double cnt = std::trunc(num(1));
        if (!(cnt > 0) || a.text.empty()) {
          SetText(out);
          return Status::OK();
        }
        if (cnt * static_cast<double>(a.text.size()) > kMaxText)
          return InvalidArgument("text is too long");
        std::string& t = SetText(out);
        for (int64_t i = 0; i < static_cast<int64_t>(cnt); ++i) t.append(a.text);
        return Status::OK();
      }
      case Fn::kLen:
        SetNumber(out, static_cast<double>(a.text.size()));
        return Status::OK();
      case Fn::kAt: {
        size_t p = a.text.empty() ? std::string::npos : arg[1]->text.find(a.text);
        SetNumber(out, p == std::string::npos ? 0.0 : static_cast<double>(p + 1));
        return Status::OK();
      }
      case Fn::kDtos:
        SetText(out) = Dtos(a.day);
        return Status::OK();
      case Fn::kDtoc:
        SetText(out) = n.sortable ? Dtos(a.day) : Dtoc(a.day);
        return Status::OK();
      case Fn::kTtoc: {
        int32_t ms = a.type == ValueType::kDateTime ? a.ms : 0;
        SetText(out) = n.sortable ? TtocSortable(a.day, ms) : Ttoc(a.day, ms);
        return Status::OK();
      }
      case Fn::kVal: {
        int dec = 0;
        double v = Val(a.text, &dec);
        SetNumber(out, v, dec);
        return Status::OK();
      }
      case Fn::kInt:
        SetNumber(out, std::trunc(a.AsDouble()));
        return Status::OK();
      case Fn::kAbs:
        SetNumber(out, std::fabs(a.AsDouble()), a.decimals);
        return Status::OK();
      case Fn::kRound: {
        int dec = TruncToInt(num(1), -20, 20);
        SetNumber(out, RoundTo(a.AsDouble(), dec), std::max(dec, 0));
        return Status::OK();
      }
      case Fn::kYear: case Fn::kMonth: case Fn::kDay: {
        int y = 0, m = 0, d = 0;
        if (a.day > 0) CivilFromJulian(a.day, &y, &m, &d);
        SetNumber(out, n.fn == Fn::kYear ? y : n.fn == Fn::kMonth ? m : d);
        return Status::OK();
      }
      case Fn::kChr: {
        double c = std::trunc(a.AsDouble());
        if (!(c >= 0 && c <= 255))
          return InvalidArgument("chr() of " + FormatFixed(c, 0) + " is out of range 0 to 255");
        SetText(out).assign(1, static_cast<char>(static_cast<unsigned char>(c)));
        return Status::OK();
      }
      case Fn::kAsc:
        SetNumber(out, a.text.empty() ? 0.0 : static_cast<unsigned char>(a.text[0]));
        return Status::OK();
      case Fn::kBetween:
        SetLogical(out, CompareValues(a, *arg[1]) >= 0 && CompareValues(a, *arg[2]) <= 0);
        return Status::OK();
      case Fn::kInlist: {
        // Stops at the first match, as the run time does.
        for (size_t i = 1; i < n.kids.size(); ++i) {
          Value* v;
          RETURN_IF_ERROR(Kid(n, i, &v));
          if (v->is_null()) continue;
          if (CompareValues(a, *v) == 0) {
            SetLogical(out, true);
            return Status::OK();
          }
        }
        SetLogical(out, false);
        return Status::OK();
      }
      default:
        return Status::Error(platform::ErrorCode::kInternal, "expression function not handled");
    }
  }

  const RecordView& rec_;
  std::vector<Value>& s_;
};

}  // namespace

Status Eval(const Node& n, const RecordView& rec, std::vector<Value>& scratch, Value* out) {
  return Evaluator(rec, scratch).Eval(n, out);
}

}  // namespace xbase::expr_internal
