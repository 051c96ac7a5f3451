/*
 * Translates between the raw bytes of one record and typed Values, guided by the field descriptors
 * in the table's DbfHeader. Reading starts from FieldBytes: GetFieldValue tests the null bit
 * first, then follows a memo pointer through the view's MemoReader or decodes by type letter.
 * Writing changes a record buffer that the caller owns and has already sized to the record length;
 * memo fields take a block number through SetMemoPointer, other fields a Value through
 * SetFieldValue. Null and short-value flags are bits in one hidden field shared by the whole
 * record, so storing a field's bytes and updating its bits belong together.
 */
#include "xbase/dbf/record.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "xbase/base/bytes.h"
#include "xbase/base/value_text.h"

namespace xbase {

using platform::ErrorCode;
using platform::InvalidArgument;

namespace {

// Bits count from the lowest bit of the flags field's first byte: bit 10 is byte 1, mask 0x04. A
// negative number means the field has no such flag, and it reads as false.
bool GetBit(const DbfHeader& h, int bit, std::string_view record) {
  if (bit < 0 || h.nullflags_index < 0) return false;
  const FieldDesc& nf = h.fields[h.nullflags_index];
  size_t byte = nf.offset + static_cast<size_t>(bit / 8);
  if (byte >= record.size()) return false;
  return (static_cast<uint8_t>(record[byte]) >> (bit % 8)) & 1;
}

// Does nothing where GetBit would answer false for lack of a flag, so callers may pass a field's
// bit number without first asking whether the field has one.
void PutBit(const DbfHeader& h, int bit, bool on, std::string* record) {
  if (bit < 0 || h.nullflags_index < 0) return;
  const FieldDesc& nf = h.fields[h.nullflags_index];
  size_t byte = nf.offset + static_cast<size_t>(bit / 8);
  if (byte >= record->size()) return;
  uint8_t b = static_cast<uint8_t>((*record)[byte]);
  if (on)
    b = static_cast<uint8_t>(b | (1u << (bit % 8)));
  else
    b = static_cast<uint8_t>(b & ~(1u << (bit % 8)));
  (*record)[byte] = static_cast<char>(b);
}

bool AllSpaces(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

Status Mismatch(const FieldDesc& f, const Value& v) {
  return InvalidArgument("data type mismatch: cannot store a " + std::string(TypeName(v.type)) +
                         " value in field " + f.name + " of type " + f.type);
}

// The cast cuts toward zero, so adding half with the sign of the value rounds halves away from
// zero: -2.5 becomes -3.0, then -3. The caller must check the range first, because casting a
// double outside int64 is undefined.
int64_t RoundToInt64(double d) { return static_cast<int64_t>(d < 0 ? d - 0.5 : d + 0.5); }

}  // namespace

bool IsNull(const DbfHeader& h, int index, std::string_view record) {
  return GetBit(h, h.fields[index].null_bit, record);
}

uint32_t MemoPointer(const DbfHeader& h, int index, std::string_view record) {
  const FieldDesc& f = h.fields[index];
  std::string_view b = FieldBytes(h, index, record);
  if (b.empty()) return 0;
  if (f.length == 4) return GetU32LE(b, 0);
  uint32_t v = 0;
  // Characters other than digits are skipped, so leading blanks do no harm and an all-blank
  // pointer gives 0, the empty memo.
  for (char c : b) {
    if (c >= '0' && c <= '9') v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

void SetMemoPointer(const DbfHeader& h, int index, uint32_t block, std::string* record) {
  const FieldDesc& f = h.fields[index];
  char* p = record->data() + f.offset;
  if (f.length == 4) {
    PutU32LE(p, block);
    return;
  }
  // Text pointers are right-aligned and block 0 is written as blanks, which MemoPointer reads back
  // as 0. Ten columns hold any 32-bit block number, the largest being 4294967295.
  std::string text = block == 0 ? std::string(f.length, ' ') : std::to_string(block);
  if (text.size() < f.length) text.insert(0, f.length - text.size(), ' ');
  std::memcpy(p, text.data(), f.length);
}

Result<Value> GetFieldValue(const RecordView& rec, int index) {
  const DbfHeader& h = *rec.header;
  if (index < 0 || index >= static_cast<int>(h.fields.size()))
    return platform::NotFound("no field number " + std::to_string(index + 1));
  const FieldDesc& f = h.fields[index];
  std::string_view b = FieldBytes(h, index, rec.bytes);
  // FieldBytes gives an empty view when the record ends before the field does, and that shows up
  // here as a wrong size.
  if (b.size() != f.length) return platform::Corrupt("record shorter than its fields");
  if (f.nullable() && GetBit(h, f.null_bit, rec.bytes)) return Value::Null();
  // Binary types read a fixed number of bytes; anything else is carried as is.
  size_t need = (f.type == 'I') ? 4 : (f.type == 'T' || f.type == 'Y' || (f.type == 'B' && !f.is_memo())) ? 8 : 0;
  if (need && f.length != need) return Value::Char(std::string(b));
  if (f.is_memo()) {
    uint32_t block = MemoPointer(h, index, rec.bytes);
    // Tested before the reader, so an empty memo can be read even when the view has no MemoReader.
    if (block == 0) return Value::Char("");
    if (rec.memo == nullptr)
      return platform::Unsupported("memo field " + f.name + " without its memo file");
    Value v = Value::Char("");
    RETURN_IF_ERROR(rec.memo->ReadMemo(block, &v.text));
    return v;
  }
  switch (f.type) {
    case 'C': {
      Value v = Value::Char(std::string(b));
      v.blank = AllSpaces(b);
      return v;
    }
    case 'V': case 'Q': {
      size_t len = f.length;
      // With the bit set, the last byte holds the length. The cap keeps a damaged count inside the
      // field: 200 in a 10-byte field yields 9 bytes.
      if (GetBit(h, f.varlen_bit, rec.bytes)) len = std::min<size_t>(Byte(b, f.length - 1), f.length - 1);
      return Value::Char(std::string(b.substr(0, len)));
    }
    case 'N': case 'F': {
      bool blank = false;
      // Unreadable digits give 0, while the blank flag keeps an empty field distinct from a stored
      // zero.
      Value v = Value::Number(ParseNumberField(b, &blank).value_or(0.0), f.decimals);
      v.blank = blank;
      return v;
    }
    case 'L': {
      char c = b[0];
      Value v = Value::Logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
      v.blank = c == ' ';
      return v;
    }
    case 'D': {
      Value v = Value::Date(ParseDtos(b).value_or(0));
      v.blank = AllSpaces(b);
      return v;
    }
    case 'T': {
      int32_t day = static_cast<int32_t>(GetU32LE(b, 0));
      int32_t ms = static_cast<int32_t>(GetU32LE(b, 4));
      // 86400000 is the number of milliseconds in a day. A time outside that range, or one without
      // a valid day, becomes midnight, while a valid day is kept.
      if (day <= 0 || ms < 0 || ms >= 86400000) ms = 0;
      return Value::DateTime(day < 0 ? 0 : day, ms);
    }
    case 'I':
      return Value::Number(static_cast<int32_t>(GetU32LE(b, 0)));
    case 'Y':
      return Value::Currency(static_cast<int64_t>(GetU64LE(b, 0)));
    case 'B': {
      uint64_t bits = GetU64LE(b, 0);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Value::Number(d, f.decimals);
    }
    default:
      return Value::Char(std::string(b));  // a type we only carry
  }
}

// Every check comes before the first write to the record, so a call that returns an error leaves
// the bytes and flag bits as they were.
Status SetFieldValue(const DbfHeader& h, int index, const Value& v, std::string* record) {
  if (index < 0 || index >= static_cast<int>(h.fields.size()))
    return platform::NotFound("no field number " + std::to_string(index + 1));
  const FieldDesc& f = h.fields[index];
  if (f.is_system()) return InvalidArgument("field " + f.name + " cannot be written");
  if (f.is_memo()) return InvalidArgument("memo field " + f.name + " is written through its memo file");
  char* p = record->data() + f.offset;
  if (v.is_null()) {
    if (!f.nullable()) return InvalidArgument("field " + f.name + " does not accept null values");
    BlankField(h, index, record);
    // Must follow BlankField, which clears the null bit.
    PutBit(h, f.null_bit, true, record);
    return Status::OK();
  }
  // Copies f.length bytes whatever the size of the string, so each case must first bring its text
  // to the field's width.
  auto put = [&](const std::string& s) { std::memcpy(p, s.data(), f.length); };
  switch (f.type) {
    case 'C': {
      if (v.type != ValueType::kChar) return Mismatch(f, v);
      std::string s = v.text.substr(0, f.length);
      s.resize(f.length, ' ');
      put(s);
      break;
    }
    case 'V': case 'Q': {
      if (v.type != ValueType::kChar) return Mismatch(f, v);
      std::string s = v.text.substr(0, f.length);
      bool short_value = s.size() < f.length;
      size_t len = s.size();
      s.resize(f.length, ' ');
      // "abc" in a 5-byte field is stored as a, b, c, a space and the byte 3, with the bit set. A
      // value that fills the field has no room for a count and clears the bit instead.
      if (short_value) s[f.length - 1] = static_cast<char>(len);
      put(s);
      PutBit(h, f.varlen_bit, short_value, record);
      break;
    }
    case 'N': case 'F': {
      if (v.type != ValueType::kNumber && v.type != ValueType::kCurrency) return Mismatch(f, v);
      put(v.blank ? std::string(f.length, ' ') : FormatNumberField(v.AsDouble(), f.length, f.decimals));
      break;
    }
    case 'L':
      if (v.type != ValueType::kLogical) return Mismatch(f, v);
      *p = v.blank ? ' ' : (v.logical ? 'T' : 'F');
      break;
    case 'D':
      if (v.type != ValueType::kDate && v.type != ValueType::kDateTime) return Mismatch(f, v);
      put(Dtos(v.day));
      break;
    case 'T': {
      if (v.type != ValueType::kDate && v.type != ValueType::kDateTime) return Mismatch(f, v);
      uint32_t ms = v.type == ValueType::kDateTime && v.day > 0 ? static_cast<uint32_t>(v.ms) : 0;
      PutU32LE(p, static_cast<uint32_t>(v.day));
      PutU32LE(p + 4, ms);
      break;
    }
    case 'I': {
      if (v.type != ValueType::kNumber && v.type != ValueType::kCurrency) return Mismatch(f, v);
      double d = std::round(v.AsDouble());
      // Rounding comes first, so 2147483647.4 fits and 2147483647.5 is refused. The negated test
      // also catches NaN, for which both comparisons are false.
      if (!(d >= -2147483648.0 && d <= 2147483647.0))
        return platform::Status::Error(ErrorCode::kLimit, "numeric overflow in integer field " + f.name);
      PutU32LE(p, static_cast<uint32_t>(static_cast<int32_t>(d)));
      break;
    }
    case 'Y': {
      int64_t scaled;
      if (v.type == ValueType::kCurrency) {
        scaled = v.currency;
      } else if (v.type == ValueType::kNumber) {
        // Currency is held in ten-thousandths: 1.23456 becomes 12345.6 and is stored as 12346. The
        // limit below stays just under the int64 maximum, so the rounding cast is defined.
        double d = v.number * 10000.0;
        if (!(std::fabs(d) < 9.2e18))
          return platform::Status::Error(ErrorCode::kLimit, "numeric overflow in currency field " + f.name);
        scaled = RoundToInt64(d);
      } else {
        return Mismatch(f, v);
      }
      PutU64LE(p, static_cast<uint64_t>(scaled));
      break;
    }
    case 'B': {
      if (v.type != ValueType::kNumber && v.type != ValueType::kCurrency) return Mismatch(f, v);
      double d = v.AsDouble();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      PutU64LE(p, bits);
      break;
    }
    default:
      // Types that are only carried need text of exactly the field's width, which is what
      // GetFieldValue returns for them.
      if (v.type != ValueType::kChar || v.text.size() != f.length) return Mismatch(f, v);
      put(v.text);
  }
  // Without this, a field that was null before would go on reading as null despite its new bytes.
  PutBit(h, f.null_bit, false, record);
  return Status::OK();
}

void BlankField(const DbfHeader& h, int index, std::string* record) {
  const FieldDesc& f = h.fields[index];
  char* p = record->data() + f.offset;
  char fill = ' ';
  switch (f.type) {
    case 'T': case 'I': case 'Y': case 'B': case '0':
      fill = '\0';
      break;
    case 'M': case 'G': case 'W': case 'P':
      // Both forms read back as block 0: binary zeros in a 4-byte pointer, blanks in a text one.
      fill = f.length == 4 ? '\0' : ' ';
      break;
    default:
      if (f.is_memo()) fill = ' ';
  }
  std::memset(p, fill, f.length);
  if (f.type == 'V' || f.type == 'Q') {
    // A count of 0 with the bit set means empty text; without them the blanks would read as a
    // full-width value.
    p[f.length - 1] = '\0';
    PutBit(h, f.varlen_bit, true, record);
  }
  PutBit(h, f.null_bit, false, record);
}

std::string BlankRecord(const DbfHeader& h) {
  std::string r(h.record_length, ' ');
  // System fields are zeroed in a pass of their own because BlankField then sets short-value bits
  // inside the flags field, and zeroing it later would wipe them.
  for (size_t i = 0; i < h.fields.size(); ++i) {
    if (h.fields[i].is_system()) std::memset(r.data() + h.fields[i].offset, 0, h.fields[i].length);
  }
  for (size_t i = 0; i < h.fields.size(); ++i) {
    if (!h.fields[i].is_system()) BlankField(h, static_cast<int>(i), &r);
  }
  r[0] = kLiveMark;
  return r;
}

std::string DisplayValue(const FieldDesc& f, const Value& v) {
  switch (v.type) {
    case ValueType::kNull: return ".NULL.";
    case ValueType::kChar: return v.text;
    case ValueType::kNumber:
      if (v.blank) return "";
      if (f.type == 'I') return FormatFixed(v.number, 0);
      if (f.type == 'B') {
        // Doubles carry more than their display decimals; show all of it.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", v.number);
        return buf;
      }
      return FormatFixed(v.number, f.decimals);
    // The sign is printed apart because the whole part alone can lose it: -5 is shown as -0.0005.
    // Negating in unsigned arithmetic also covers the smallest int64, which has no positive
    // counterpart.
    case ValueType::kCurrency: {
      // Exact: the value is a scaled integer.
      uint64_t a = v.currency < 0 ? 0 - static_cast<uint64_t>(v.currency) : static_cast<uint64_t>(v.currency);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v.currency < 0 ? "-" : "",
                    static_cast<unsigned long long>(a / 10000), static_cast<unsigned long long>(a % 10000));
      return buf;
    }
    case ValueType::kDate: return v.day == 0 ? "" : Dtoc(v.day);
    case ValueType::kDateTime: return Ttoc(v.day, v.ms);
    case ValueType::kLogical: return v.blank ? "" : (v.logical ? ".T." : ".F.");
  }
  return "";
}

}  // namespace xbase
