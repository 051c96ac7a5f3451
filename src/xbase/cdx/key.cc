// Key bytes as the run time lays them down in a compound index:
//
//   character  the value's bytes, no translation, padded with 0x20 (or cut)
//              to the key length. The length is fixed when the tag is made:
//              str() without a length counts 10, whatever the field width.
//   numeric    N, F, B and every numeric expression (over I fields too):
//   date       8 bytes, the IEEE double (a date: its Julian day; a datetime:
//   datetime   day + ms / 86400000) big-endian, with the sign bit flipped
//              for values >= 0 and every bit flipped for negatives, so that
//              byte order is numeric order. -0 counts as +0.
//   integer    only a bare I field: 4 bytes, value XOR 0x80000000, big-endian.
//   logical    'T' or 'F' (a blank field is 'F').
//   nullable   a key that is one nullable field: one more leading byte, 0x80
//              for a value, 0x00 (and all-zero bytes) for null; not in a
//              candidate (primary) key, which never holds a null.
//
// Descending tags store keys in this same ascending order.
#include "xbase/cdx/key.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "xbase/base/bytes.h"
#include "xbase/base/codepage.h"
#include "xbase/base/value_text.h"

namespace xbase {

using platform::InvalidArgument;
using platform::Unsupported;

namespace {

constexpr int kMaxKeyLength = 240;

void AppendDouble(double d, std::string* out) {
  if (d == 0) d = 0.0;  // -0 sorts with +0
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  if (bits >> 63)
    bits = ~bits;
  else
    bits ^= uint64_t{1} << 63;
  char b[8];
  PutU64BE(b, bits);
  out->append(b, 8);
}

void AppendInt32(int32_t v, std::string* out) {
  uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  char b[4];
  PutU32BE(b, u);
  out->append(b, 4);
}

void AppendText(std::string_view text, size_t body, bool pad, std::string* out) {
  size_t n = std::min(text.size(), body);
  out->append(text.data(), n);
  if (pad) out->append(body - n, ' ');
}

Status WrongType(const KeyFormat& fmt, const Value& v) {
  return InvalidArgument(std::string("a ") + TypeName(v.type) + " value cannot make a key of type " +
                         static_cast<char>(fmt.type));
}

Result<int32_t> ToInt32(double d) {
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != std::trunc(d))
    return InvalidArgument("integer key value " + FormatFixed(d, 6) + " is not a whole 32-bit number");
  return static_cast<int32_t>(d);
}

size_t Body(const KeyFormat& fmt) {
  int n = fmt.length - (fmt.null_prefix ? 1 : 0);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// "yyyy-mm-dd" and, after a blank or 'T', a time of day.
std::optional<DateTimeValue> ParseIso(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t n, int* v) {
    *v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      *v = *v * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (!digits(0, 4, &y) || !digits(5, 2, &m) || !digits(8, 2, &d) || !ValidDate(y, m, d))
    return std::nullopt;
  DateTimeValue out;
  out.day = JulianDay(y, m, d);
  if (s.size() == 10) return out;
  if (s[10] != ' ' && s[10] != 'T') return std::nullopt;
  auto ms = ParseTimeOfDay(s.substr(11));
  if (!ms) return std::nullopt;
  out.ms = *ms;
  return out;
}

// A value typed by a person, in the type of the key.
Result<Value> Coerce(const KeyFormat& fmt, const Value& v) {
  if (v.is_null()) return v;
  const bool text = v.type == ValueType::kChar;
  std::string_view t = TrimBlanks(v.text);
  auto bad = [&](const char* what) {
    return InvalidArgument("'" + v.text + "' is not " + what);
  };
  switch (fmt.type) {
    case KeyType::kChar:
      if (!text) return WrongType(fmt, v);
      return v;
    case KeyType::kNumber: case KeyType::kInteger: {
      if (v.type == ValueType::kNumber || v.type == ValueType::kCurrency)
        return Value::Number(v.AsDouble());
      if (!text) return WrongType(fmt, v);
      auto d = t.empty() ? std::nullopt : ParseNumberField(t);
      if (!d) return bad("a number");
      return Value::Number(*d);
    }
    case KeyType::kDate: {
      if (v.type == ValueType::kDate || v.type == ValueType::kDateTime) return Value::Date(v.day);
      if (!text) return WrongType(fmt, v);
      if (auto iso = ParseIso(t); iso && iso->ms == 0) return Value::Date(iso->day);
      auto day = t.size() == 8 && t.find('/') == std::string_view::npos ? ParseDtos(t) : Ctod(t);
      if (!day) return bad("a date");
      return Value::Date(*day);
    }
    case KeyType::kDateTime: {
      if (v.type == ValueType::kDateTime) return v;
      if (v.type == ValueType::kDate) return Value::DateTime(v.day, 0);
      if (!text) return WrongType(fmt, v);
      auto dt = ParseIso(t);
      if (!dt) dt = Ctot(t);
      if (!dt) return bad("a datetime");
      return Value::DateTime(dt->day, dt->ms);
    }
    case KeyType::kLogical: {
      if (v.type == ValueType::kLogical) return v;
      if (!text) return WrongType(fmt, v);
      std::string u;
      for (char c : t) u += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (u == "T" || u == ".T." || u == "Y" || u == "TRUE") return Value::Logical(true);
      if (u == "F" || u == ".F." || u == "N" || u == "FALSE") return Value::Logical(false);
      return bad("a logical value (T or F)");
    }
  }
  return WrongType(fmt, v);
}

// str() of a whole number, as Str(v) writes it: right-aligned in 10.
// False where that would take more than 10 characters.
bool AppendStr10(bool negative, std::string_view digits, std::string* out) {
  const size_t n = digits.size() + (negative ? 1 : 0);
  if (n > 10) return false;
  out->append(10 - n, ' ');
  if (negative) out->push_back('-');
  out->append(digits.data(), digits.size());
  return true;
}

// The key text of an expression of TextPart's shape, laid down from the
// record's bytes. False for a record the common forms do not cover (a
// null, a number or date stored in a form of its own): the evaluator
// then makes that key.
bool AppendParts(const std::vector<TextPart>& parts, const RecordView& rec, std::string* out) {
  const DbfHeader& h = *rec.header;
  for (const TextPart& p : parts) {
    if (p.field < 0 || p.field >= static_cast<int>(h.fields.size())) return false;
    const FieldDesc& f = h.fields[static_cast<size_t>(p.field)];
    const std::string_view b = FieldBytes(h, p.field, rec.bytes);
    if (b.size() != f.length || (f.nullable() && IsNull(h, p.field, rec.bytes))) return false;
    switch (p.kind) {
      case TextPart::Kind::kField:
        if (f.type != 'C') return false;
        out->append(b.data(), b.size());
        break;
      case TextPart::Kind::kUpper: {
        if (f.type != 'C') return false;
        const unsigned char* map = UpperMap(p.codepage);
        const size_t at = out->size();
        out->resize(at + b.size());
        for (size_t i = 0; i < b.size(); ++i) (*out)[at + i] = static_cast<char>(map[static_cast<unsigned char>(b[i])]);
        break;
      }
      case TextPart::Kind::kDtos: {
        if (f.type != 'D' || b.size() != 8) return false;
        if (b.find_first_not_of(' ') == std::string_view::npos) {  // the empty date
          out->append(8, ' ');
          break;
        }
        int v[8];
        for (size_t i = 0; i < 8; ++i) {
          if (b[i] < '0' || b[i] > '9') return false;
          v[i] = b[i] - '0';
        }
        const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
        if (y < 1 || !ValidDate(y, v[4] * 10 + v[5], v[6] * 10 + v[7])) return false;
        out->append(b.data(), 8);  // dtos() of the day it names gives these digits back
        break;
      }
      case TextPart::Kind::kStr: {
        if (f.type == 'I') {
          const int32_t i = static_cast<int32_t>(GetU32LE(b, 0));
          char buf[16];
          const int n = std::snprintf(buf, sizeof buf, "%d", i);
          if (!AppendStr10(false, std::string_view(buf, static_cast<size_t>(n)), out)) return false;
          break;
        }
        if (f.type != 'N' || f.decimals != 0) return false;
        size_t i = b.find_first_not_of(' ');
        if (i == std::string_view::npos) {  // blank reads as 0
          if (!AppendStr10(false, "0", out)) return false;
          break;
        }
        const bool negative = b[i] == '-';
        if (negative) ++i;
        const size_t first = i;
        for (; i < b.size(); ++i)
          if (b[i] < '0' || b[i] > '9') return false;
        std::string_view digits = b.substr(first);
        if (digits.empty()) return false;
        const size_t lead = digits.find_first_not_of('0');
        if (lead == std::string_view::npos) {
          if (negative) return false;  // -0: the evaluator knows its text
          digits = "0";
        } else {
          digits.remove_prefix(lead);
        }
        if (!AppendStr10(negative, digits, out)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace

Result<KeyFormat> KeyFormatFor(const Expr& key, const DbfHeader& schema, bool candidate) {
  const std::string& text = key.text();
  auto refuse = [&](const std::string& why) {
    return Unsupported("index key '" + text + "' cannot be built exactly: " + why);
  };
  if (key.type() == ValueType::kNull) return InvalidArgument("no key expression compiled");
  if (!key.inexact_cause().empty()) return refuse(key.inexact_cause());

  KeyFormat fmt;
  int index = -1;
  if (key.IsSingleField(&index)) {
    if (index < 0 || index >= static_cast<int>(schema.fields.size()))
      return InvalidArgument("index key '" + text + "' names no field of this table");
    const FieldDesc& f = schema.fields[static_cast<size_t>(index)];
    fmt.null_prefix = f.nullable() && !candidate;
    switch (f.type) {
      case 'C': case 'V':
        fmt.type = KeyType::kChar;
        fmt.length = f.length;
        break;
      case 'I':
        fmt.type = KeyType::kInteger;
        fmt.length = 4;
        break;
      case 'N': case 'F': case 'B':
        fmt.type = KeyType::kNumber;
        fmt.length = 8;
        break;
      case 'D':
        fmt.type = KeyType::kDate;
        fmt.length = 8;
        break;
      case 'T':
        fmt.type = KeyType::kDateTime;
        fmt.length = 8;
        break;
      case 'L':
        fmt.type = KeyType::kLogical;
        fmt.length = 1;
        break;
      case 'Y':
        return refuse("keys on currency fields are not known");
      default:
        return refuse("field " + f.name + " of type " + std::string(1, f.type) +
                      " cannot be an index key");
    }
  } else {
    for (int i : key.fields()) {
      if (i >= 0 && i < static_cast<int>(schema.fields.size()) &&
          schema.fields[static_cast<size_t>(i)].nullable())
        return refuse("the key form of an expression over the nullable field " +
                      schema.fields[static_cast<size_t>(i)].name + " is not known");
    }
    switch (key.type()) {
      case ValueType::kChar:
        if (key.width() < 0)
          return refuse("its length depends on the data (" + key.width_cause() + ")");
        if (key.width() == 0) return refuse("its value is always empty");
        fmt.type = KeyType::kChar;
        fmt.length = key.width();
        break;
      case ValueType::kNumber:
        fmt.type = KeyType::kNumber;
        fmt.length = 8;
        break;
      case ValueType::kDate:
        fmt.type = KeyType::kDate;
        fmt.length = 8;
        break;
      case ValueType::kDateTime:
        fmt.type = KeyType::kDateTime;
        fmt.length = 8;
        break;
      case ValueType::kLogical:
        fmt.type = KeyType::kLogical;
        fmt.length = 1;
        break;
      default:
        return refuse(std::string("keys of ") + TypeName(key.type()) + " values are not known");
    }
  }
  if (fmt.null_prefix) ++fmt.length;
  if (fmt.length > kMaxKeyLength)
    return refuse("its key length " + std::to_string(fmt.length) + " is over the limit of " +
                  std::to_string(kMaxKeyLength));
  return fmt;
}

Status EncodeKey(const KeyFormat& fmt, const Value& v, std::string* out) {
  out->clear();
  const size_t body = Body(fmt);
  if (v.is_null()) {
    if (!fmt.null_prefix) return InvalidArgument("a null value in a key that cannot hold one");
    out->assign(static_cast<size_t>(fmt.length), '\0');
    return Status::OK();
  }
  if (fmt.null_prefix) out->push_back('\x80');
  switch (fmt.type) {
    case KeyType::kChar:
      if (v.type != ValueType::kChar) return WrongType(fmt, v);
      AppendText(v.text, body, true, out);
      break;
    case KeyType::kNumber:
      if (v.type != ValueType::kNumber) return WrongType(fmt, v);
      if (!std::isfinite(v.number)) return InvalidArgument("a number that is not finite cannot be a key");
      AppendDouble(v.number, out);
      break;
    case KeyType::kInteger: {
      if (v.type != ValueType::kNumber) return WrongType(fmt, v);
      ASSIGN_OR_RETURN(int32_t i, ToInt32(v.number));
      AppendInt32(i, out);
      break;
    }
    case KeyType::kDate:
      if (v.type != ValueType::kDate) return WrongType(fmt, v);
      AppendDouble(v.day, out);
      break;
    case KeyType::kDateTime:
      if (v.type != ValueType::kDateTime) return WrongType(fmt, v);
      AppendDouble(v.day == 0 ? 0.0 : v.day + v.ms / 86400000.0, out);
      break;
    case KeyType::kLogical:
      if (v.type != ValueType::kLogical) return WrongType(fmt, v);
      out->push_back(v.logical ? 'T' : 'F');
      break;
  }
  if (out->size() != static_cast<size_t>(fmt.length))
    return InvalidArgument("key length " + std::to_string(fmt.length) + " does not fit type " +
                           static_cast<char>(fmt.type));
  return Status::OK();
}

Status MakeKey(const Expr& key, const KeyFormat& fmt, const RecordView& rec, std::string* out) {
  int index = -1;
  if (key.IsSingleField(&index) && rec.header != nullptr &&
      index < static_cast<int>(rec.header->fields.size())) {
    // The keys of most tags are one C or I field: read it in place.
    const DbfHeader& h = *rec.header;
    const FieldDesc& f = h.fields[static_cast<size_t>(index)];
    const bool text = f.type == 'C' && fmt.type == KeyType::kChar;
    const bool integer = f.type == 'I' && fmt.type == KeyType::kInteger;
    if (text || integer) {
      std::string_view b = FieldBytes(h, index, rec.bytes);
      if (b.size() != f.length) return platform::Corrupt("record shorter than its fields");
      out->clear();
      if (f.nullable() && IsNull(h, index, rec.bytes)) return EncodeKey(fmt, Value::Null(), out);
      if (fmt.null_prefix) out->push_back('\x80');
      if (text) AppendText(b, Body(fmt), true, out);
      else AppendInt32(static_cast<int32_t>(GetU32LE(b, 0)), out);
      if (out->size() != static_cast<size_t>(fmt.length))
        return InvalidArgument("key length does not fit its field");
      return Status::OK();
    }
  }
  if (const std::vector<TextPart>* parts = key.text_parts();
      parts != nullptr && rec.header != nullptr && fmt.type == KeyType::kChar && !fmt.null_prefix) {
    out->clear();
    if (AppendParts(*parts, rec, out)) {
      out->resize(Body(fmt), ' ');
      return Status::OK();
    }
  }
  return MakeKeyEvaluated(key, fmt, rec, out);
}

Status MakeKeyEvaluated(const Expr& key, const KeyFormat& fmt, const RecordView& rec, std::string* out) {
  thread_local Value v;
  RETURN_IF_ERROR(key.Evaluate(rec, &v));
  return EncodeKey(fmt, v, out);
}

Status EncodeSearchKey(const KeyFormat& fmt, const Value& v, bool partial, std::string* out) {
  // Text for a text key, the common seek, is taken as it is, not copied.
  Value coerced;
  const Value* typed = &v;
  if (fmt.type != KeyType::kChar || v.type != ValueType::kChar) {
    ASSIGN_OR_RETURN(coerced, Coerce(fmt, v));
    typed = &coerced;
  }
  if (fmt.type == KeyType::kChar && partial && !typed->is_null()) {
    out->clear();
    if (fmt.null_prefix) out->push_back('\x80');
    AppendText(typed->text, Body(fmt), false, out);
    return Status::OK();
  }
  return EncodeKey(fmt, *typed, out);
}

}  // namespace xbase
