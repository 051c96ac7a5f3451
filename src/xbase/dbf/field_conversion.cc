#include "xbase/dbf/field_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "xbase/base/bytes.h"
#include "xbase/base/value_text.h"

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

// A number as its decimal digits: sign, whole part, fraction; no exponent.
struct Decimal {
  bool negative = false;
  std::string whole, frac;
};

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// [digits][.digits] with at least one digit, from t[*i]; advances *i.
bool ReadDigits(std::string_view t, size_t* i, Decimal* d) {
  size_t k = *i;
  while (k < t.size() && IsDigitChar(t[k])) d->whole.push_back(t[k++]);
  if (k < t.size() && t[k] == '.') {
    ++k;
    while (k < t.size() && IsDigitChar(t[k])) d->frac.push_back(t[k++]);
  }
  *i = k;
  return !d->whole.empty() || !d->frac.empty();
}

// The bytes of an N or F field, read as ParseNumberField reads them.
// nullopt for the forms only the binary reader knows (exponents, '*'
// fill, doubled signs, text that is not a number): those keep its value.
std::optional<Decimal> FieldDecimal(std::string_view t) {
  t = TrimNumberText(t);
  Decimal d;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    d.negative = t.front() == '-';
    t = TrimNumberText(t.substr(1));
  }
  size_t i = 0;
  if (!ReadDigits(t, &i, &d) || i != t.size()) return std::nullopt;
  return d;
}

// val() of a text: the number after leading blanks, the rest ignored, no
// number reads as 0. nullopt for a number with an exponent.
std::optional<Decimal> TextDecimal(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  Decimal d;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
  if (!ReadDigits(t, &i, &d)) return Decimal{};
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && IsDigitChar(t[j])) return std::nullopt;
  }
  return d;
}

Decimal CurrencyDecimal(int64_t c) {
  Decimal d;
  d.negative = c < 0;
  uint64_t a = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  d.whole = std::to_string(a / 10000);
  d.frac = std::to_string(a % 10000);
  d.frac.insert(0, 4 - d.frac.size(), '0');
  return d;
}

// Rounded half away from zero at `decimals`; the whole part without
// leading zeros ("0" when none are left); no sign on a zero.
Decimal Rounded(Decimal d, int decimals) {
  size_t keep = static_cast<size_t>(decimals < 0 ? 0 : decimals);
  bool up = d.frac.size() > keep && d.frac[keep] >= '5';
  d.frac.resize(keep, '0');
  if (up) {
    std::string digits = d.whole + d.frac;
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0)
      ++digits[i];
    else
      digits.insert(0, 1, '1');
    d.whole = digits.substr(0, digits.size() - keep);
    d.frac = digits.substr(digits.size() - keep);
  }
  size_t nz = d.whole.find_first_not_of('0');
  d.whole = nz == std::string::npos ? "0" : d.whole.substr(nz);
  if (d.whole == "0" && d.frac.find_first_not_of('0') == std::string::npos) d.negative = false;
  return d;
}

// FormatFixed's text for the number rounded at `decimals`.
std::string FixedText(const Decimal& number, int decimals) {
  Decimal d = Rounded(number, decimals);
  std::string out = d.negative ? "-" : "";
  out += d.whole;
  if (!d.frac.empty()) out += "." + d.frac;
  return out;
}

// The number text of an N or F field when FixedText at `decimals` would
// give it back unchanged: an optional '-', a whole part without leading
// zeros ("0" alone), exactly `decimals` digits after a point, and no
// negative zero; else nullopt.
std::optional<std::string_view> PlainNumber(std::string_view stored, int decimals) {
  const std::string_view t = TrimNumberText(stored);
  const size_t digits_from = !t.empty() && t[0] == '-' ? 1 : 0;
  const size_t frac = decimals > 0 ? static_cast<size_t>(decimals) + 1 : 0;  // with its point
  if (t.size() < digits_from + 1 + frac) return std::nullopt;
  const size_t whole_end = t.size() - frac;
  if (t[digits_from] == '0' && whole_end - digits_from > 1) return std::nullopt;
  bool nonzero = false;
  for (size_t i = digits_from; i < t.size(); ++i) {
    if (frac > 0 && i == whole_end) {
      if (t[i] != '.') return std::nullopt;
      continue;
    }
    if (!IsDigitChar(t[i])) return std::nullopt;
    nonzero = nonzero || t[i] != '0';
  }
  if (digits_from == 1 && !nonzero) return std::nullopt;
  return t;
}

// The whole number `d` rounds to; nullopt beyond the range of int64.
std::optional<int64_t> RoundedInteger(const Decimal& number) {
  Decimal d = Rounded(number, 0);
  if (d.whole.size() > 19) return std::nullopt;
  uint64_t a = 0;
  for (char c : d.whole) a = a * 10 + static_cast<uint64_t>(c - '0');
  if (a > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return d.negative ? -static_cast<int64_t>(a) : static_cast<int64_t>(a);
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

namespace xbase {

bool PlainDigitsInto(const FieldDesc& from, std::string_view stored, const FieldDesc& to, char* out) {
  if (!(from.type == 'N' || from.type == 'F') || !(to.type == 'N' || to.type == 'F')) return false;
  // The text as the field holds it is what the digits would be written as.
  const std::optional<std::string_view> text = PlainNumber(stored, to.decimals);
  if (!text) return false;
  if (text->size() > to.length) {
    std::memset(out, '*', to.length);
  } else {
    const size_t pad = to.length - text->size();
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text->data(), text->size());
  }
  return true;
}

bool ResizedTextInto(const FieldDesc& from, std::string_view stored, const FieldDesc& to, char* out) {
  if (from.type != 'C' || to.type != 'C') return false;
  const size_t n = std::min<size_t>(stored.size(), to.length);
  std::memcpy(out, stored.data(), n);
  std::memset(out + n, ' ', to.length - n);
  return true;
}

std::optional<std::string> ConvertDigits(const FieldDesc& from, const Value& v, std::string_view stored,
                                         const FieldDesc& to) {
  if (v.is_null() || v.blank || to.is_memo()) return std::nullopt;
  const bool from_number = from.type == 'N' || from.type == 'F';
  if (from_number && (to.type == 'N' || to.type == 'F')) {
    std::string out(to.length, ' ');
    if (PlainDigitsInto(from, stored, to, out.data())) return out;
  }
  std::optional<Decimal> d;
  if (from_number) {
    d = FieldDecimal(stored);
  } else if (from.type == 'Y' && v.type == ValueType::kCurrency) {
    d = CurrencyDecimal(v.currency);
  } else if (v.type == ValueType::kChar && (IsText(from) || from.is_memo())) {
    if (to.type == 'C') return std::nullopt;  // text to text is no number
    d = TextDecimal(v.text);
  }
  if (!d) return std::nullopt;
  std::string out(to.length, '\0');
  switch (to.type) {
    case 'C': {
      if (!from_number) return std::nullopt;
      std::string text = FixedText(*d, from.decimals);
      if (text.size() > to.length) text = std::string(to.length, '*');
      text.resize(to.length, ' ');
      return text;
    }
    case 'N': case 'F': {
      std::string text = FixedText(*d, to.decimals);
      if (text.size() > to.length) return std::string(to.length, '*');
      return std::string(to.length - text.size(), ' ') + text;
    }
    case 'I': {
      // Out of range reads as 0, as in ConvertValue.
      int64_t n = RoundedInteger(*d).value_or(0);
      if (n < INT32_MIN || n > INT32_MAX) n = 0;
      PutU32LE(out.data(), static_cast<uint32_t>(static_cast<int32_t>(n)));
      return out;
    }
    case 'Y': {
      Decimal scaled = *d;
      std::string shift = scaled.frac.substr(0, std::min<size_t>(4, scaled.frac.size()));
      shift.resize(4, '0');
      scaled.whole += shift;
      scaled.frac = scaled.frac.size() > 4 ? scaled.frac.substr(4) : "";
      // Below 9.2e18 in magnitude, or 0, as in ConvertValue.
      int64_t n = RoundedInteger(scaled).value_or(0);
      if (n <= -9200000000000000000ll || n >= 9200000000000000000ll) n = 0;
      PutU64LE(out.data(), static_cast<uint64_t>(n));
      return out;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace xbase
