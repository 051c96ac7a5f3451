#include "xbase/conversion.h"

#include <cmath>

#include "xbase/convert.h"

namespace xbase {
namespace {

bool IsNumeric(char t) { return t == 'N' || t == 'F' || t == 'I' || t == 'Y' || t == 'B'; }
bool IsText(const FieldDesc& f) { return f.type == 'C' || f.type == 'V' || f.type == 'M'; }

Value BlankOf(const FieldDesc& to) {
  Value v;
  switch (to.type) {
    case 'C': case 'V': case 'Q': case 'M': case 'G': case 'W':
      v = Value::Char("");
      break;
    case 'N': case 'F': case 'I': case 'Y': case 'B':
      v = to.type == 'Y' ? Value::Currency(0) : Value::Number(0);
      break;
    case 'L':
      v = Value::Logical(false);
      break;
    case 'D':
      v = Value::Date(0);
      break;
    case 'T':
      v = Value::DateTime(0, 0);
      break;
    default:
      v = Value::Char(std::string(to.length, ' '));
  }
  v.blank = true;
  return v;
}

std::string NumberText(const FieldDesc& from, const Value& v) {
  int dec = from.type == 'I' ? 0 : from.type == 'Y' ? 4 : from.decimals;
  if (v.type == ValueType::kCurrency) {
    // Exact digits of the scaled integer.
    int64_t c = v.currency;
    uint64_t a = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
    std::string frac = std::to_string(a % 10000);
    frac.insert(0, 4 - frac.size(), '0');
    std::string out = c < 0 ? "-" : "";
    out.append(std::to_string(a / 10000)).append(".").append(frac);
    return out;
  }
  return FormatFixed(v.number, dec);
}

}  // namespace

bool SameStorage(const FieldDesc& from, const FieldDesc& to) {
  if (from.type != to.type || from.length != to.length) return false;
  if ((from.type == 'N' || from.type == 'F') && from.decimals != to.decimals) return false;
  if (from.is_memo() || to.is_memo()) return false;  // pointers belong to one memo file
  if (from.type == 'V' || from.type == 'Q') return false;  // var-length bits live apart
  return true;
}

Value ConvertValue(const FieldDesc& from, const Value& v, const FieldDesc& to) {
  if (v.is_null()) return (to.flags & kFieldNullable) ? Value::Null() : BlankOf(to);
  if (v.blank && (to.type == 'C' || to.type == 'N' || to.type == 'F' || to.type == 'L' || to.type == 'D'))
    return BlankOf(to);

  // Text targets.
  if (to.type == 'C' || to.type == 'V' || to.type == 'Q' || to.type == 'M') {
    std::string text;
    if (v.type == ValueType::kChar) {
      text = v.text;
    } else if (v.type == ValueType::kNumber || v.type == ValueType::kCurrency) {
      text = NumberText(from, v);
      if (to.type != 'M' && text.size() > to.length) text = std::string(to.length, '*');
    } else if (v.type == ValueType::kLogical) {
      text = v.logical ? "T" : "F";
    } else if (v.type == ValueType::kDate) {
      text = v.day == 0 ? "" : Dtoc(v.day);
    } else if (v.type == ValueType::kDateTime) {
      text = Ttoc(v.day, v.ms);
    }
    if (to.type == 'C' && text.size() > to.length) text.resize(to.length);
    Value out = Value::Char(text);
    return out;
  }

  // Numeric targets.
  if (IsNumeric(to.type)) {
    double d = 0;
    int dec = 0;
    if (v.type == ValueType::kNumber) {
      d = v.number;
    } else if (v.type == ValueType::kCurrency) {
      if (to.type == 'Y') return v;
      d = v.AsDouble();
    } else if (v.type == ValueType::kChar && (IsText(from) || from.is_memo())) {
      d = Val(v.text, &dec);
    }
    if (to.type == 'I') {
      double r = std::round(d);
      if (!(r >= -2147483648.0 && r <= 2147483647.0)) r = 0;
      return Value::Number(r);
    }
    if (to.type == 'Y') {
      double s = d * 10000.0;
      if (!(std::fabs(s) < 9.2e18)) return Value::Currency(0);
      return Value::Currency(static_cast<int64_t>(s < 0 ? s - 0.5 : s + 0.5));
    }
    return Value::Number(d, to.decimals);  // N/F overflow fills with '*' when stored
  }

  if (to.type == 'L') {
    if (v.type == ValueType::kLogical) return v;
    if (v.type == ValueType::kChar) {
      std::string_view t = v.text;
      size_t i = t.find_first_not_of(' ');
      char c = i == std::string_view::npos ? ' ' : t[i];
      if (c == '.' && i + 1 < t.size()) c = t[i + 1];  // ".T."
      Value out = Value::Logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
      out.blank = c == ' ';
      return out;
    }
    return Value::Logical(false);
  }

  if (to.type == 'D' || to.type == 'T') {
    int32_t day = 0, ms = 0;
    if (v.type == ValueType::kDate) {
      day = v.day;
    } else if (v.type == ValueType::kDateTime) {
      day = v.day;
      ms = v.ms;
    } else if (v.type == ValueType::kChar) {
      if (to.type == 'D') {
        day = Ctod(v.text).value_or(0);
      } else {
        auto dt = Ctot(v.text);
        if (dt) {
          day = dt->day;
          ms = dt->ms;
        }
      }
    }
    if (to.type == 'D') return Value::Date(day);
    return Value::DateTime(day, ms);
  }

  // G, W and other opaque targets take only their own kind.
  if (from.type == to.type && v.type == ValueType::kChar) return v;
  return BlankOf(to);
}

}  // namespace xbase
