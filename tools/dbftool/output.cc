/*
 * Turns a table's header and record bytes into what the tool prints: a text line or JSON object
 * per record, CSV cells, and a summary of the table. FieldValue decodes one field into a
 * FieldText; RecordLine prints its display half, RecordJson its text or logical half. Both take
 * header field indexes of the kind SelectFields produces. Text from the table passes through
 * ToUtf8 with the caller's code page, while paths and error messages pass through
 * EscapeInvalidUtf8. No state is kept between calls.
 */
#include "tools/dbftool/output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/json.h"
#include "xbase/base/codepage.h"
#include "xbase/base/value_text.h"

namespace dbftool {

using platform::EscapeInvalidUtf8;
using platform::JsonWriter;

namespace {

void AppendHexByte(unsigned char c, std::string* out) {
  char b[8];
  std::snprintf(b, sizeof b, "\\x%02X", c);
  *out += b;
}

// Cuts spaces and NUL bytes only, so a tab stays and makes NormalizeNumber refuse the text. An
// all-blank field gives an empty string, which FieldValue reads as null for numbers and dates.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  return std::string(s.substr(b, e - b));
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside kDigits.
    unsigned char c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

uint64_t LittleEndian(std::string_view b) {
  uint64_t v = 0;
  // Goes from the last byte to the first, so the last ends up most significant: 2C 01 00 00 gives
  // 300. Beyond eight bytes the high ones would be shifted out; FieldValue checks the width before
  // calling.
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return v;
}

FieldText Text(std::string s) {
  FieldText t;
  t.kind = FieldText::kString;
  // Copied here because the move on the next line may empty s.
  t.display = s;
  t.text = std::move(s);
  return t;
}

// The first argument must already be a valid JSON number, since RecordJson hands it to Number and
// not to String.
FieldText Num(std::string json, std::string display) {
  FieldText t;
  t.kind = FieldText::kNumber;
  t.text = std::move(json);
  t.display = std::move(display);
  return t;
}

}  // namespace

std::string Hex2(unsigned v) {
  char b[8];
  // Two digits is the minimum width, so 3 gives 0x03. The buffer holds up to five digits after the
  // 0x.
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// The backslash is doubled to keep the result unambiguous: a real newline becomes \n, but a stored
// backslash followed by n becomes \\n. Bytes from 0x80 up pass unchanged, so UTF-8 sequences
// survive.
std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          AppendHexByte(c, &out);
        else
          out += ch;
    }
  }
  return out;
}

// Reads sign, digits, fraction and exponent from left to right and rebuilds them as text, so no
// digit is rounded and trailing zeros stay: "+007.50" gives "7.50". *out is written only on
// success.
bool NormalizeNumber(std::string_view stored, std::string* out) {
  std::string s = Trim(stored);
  size_t i = 0;
  std::string r;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    if (s[i] == '-') r += '-';
    ++i;
  }
  size_t int_begin = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // whole and frac are views into s, so s must not change until r has been built.
  std::string_view whole(s.data() + int_begin, i - int_begin);
  std::string_view frac;
  if (i < s.size() && s[i] == '.') {
    size_t b = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    frac = std::string_view(s.data() + b, i - b);
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, while "", "-" and "." are
  // refused.
  if (whole.empty() && frac.empty()) return false;
  std::string exponent;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = "e";
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) exponent += s[i++];
    size_t b = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // An exponent needs a digit, so "1e+" is refused. Its leading zeros may stay, as JSON allows
    // them there.
    if (i == b) return false;
    exponent.append(s, b, i - b);
  }
  // Anything left over, as in "12*" or "1 2", means the text is not a number.
  if (i != s.size()) return false;
  while (whole.size() > 1 && whole[0] == '0') whole.remove_prefix(1);
  // JSON wants a digit before the point and no extra leading zeros. The loop above stops at one
  // character, so "000" ends as "0", and ".5" gets its zero here.
  r += whole.empty() ? "0" : std::string(whole);
  // "5." loses its point, because JSON needs a digit after one.
  if (!frac.empty()) r += "." + std::string(frac);
  *out = r + exponent;
  return true;
}

std::string CurrencyText(int64_t scaled) {
  // Negated as unsigned because the lowest int64_t has no positive counterpart; the subtraction
  // wraps to the right magnitude.
  uint64_t u = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  char b[40];
  // The sign is printed separately because the whole part can be zero: -5 gives "-0.0005", and
  // -15000 gives "-1.5000".
  std::snprintf(b, sizeof b, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                static_cast<unsigned long long>(u / 10000), static_cast<unsigned long long>(u % 10000));
  return b;
}

// index must be a valid position in h.fields; it is not checked here. An error comes back only
// when GetFieldValue fails. Content that does not suit its type is returned as text or hex, so one
// odd field does not stop a listing.
platform::Result<FieldText> FieldValue(const xbase::RecordView& rec, int index, int codepage) {
  const xbase::DbfHeader& h = *rec.header;
  const xbase::FieldDesc& f = h.fields[index];
  std::string_view b = xbase::FieldBytes(h, index, rec.bytes);
  // Tested before the content, so a field marked null is null whatever its bytes hold.
  if (f.nullable() && xbase::IsNull(h, index, rec.bytes)) return FieldText{};
  // This test must stay ahead of the switch, which would otherwise take a memo of type B for an
  // eight-byte double.
  if (f.is_memo() || f.type == 'C' || f.type == 'V' || f.type == 'Q') {
    auto v = xbase::GetFieldValue(rec, index);
    if (!v.ok()) return v.status();
    if (v->is_null()) return FieldText{};
    // B here is an old kind's binary memo, not a double.
    if (f.type == 'Q' || f.type == 'G' || f.type == 'W' || f.type == 'P' || f.type == 'B') return Text(Hex(v->text));
    return Text(xbase::ToUtf8(v->text, codepage));
  }
  switch (f.type) {
    case 'N':
    case 'F': {
      std::string stored = Trim(b);
      if (stored.empty()) return FieldText{};
      std::string json;
      // Text that is no number, such as a row of asterisks, is shown as a string and not dropped.
      if (!NormalizeNumber(stored, &json)) return Text(xbase::ToUtf8(stored, codepage));
      // JSON gets the normalized form and text output the stored one: ".50" becomes 0.50 in JSON
      // and stays .50 in a listing.
      return Num(json, stored);
    }
    case 'I': {
      // Leaving the switch leads to the hex fallback at the end of the function.
      if (b.size() != 4) break;
      // The cast to 32 bits signed turns the top bit into the sign: FF FF FF FF gives -1.
      std::string s = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(b))));
      return Num(s, s);
    }
    case 'Y': {
      if (b.size() != 8) break;
      std::string s = CurrencyText(static_cast<int64_t>(LittleEndian(b)));
      return Num(s, s);
    }
    case 'B': {
      if (b.size() != 8) break;
      uint64_t bits = LittleEndian(b);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // JSON has no number for these, so they go out as strings.
      if (!std::isfinite(d)) return Text(std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity");
      char buf[64];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // so 0.1 prints as 0.1. It adds no terminator, hence the use of res.ptr as the end.
      auto res = std::to_chars(buf, buf + sizeof buf, d);
      std::string s(buf, res.ptr);
      return Num(s, s);
    }
    case 'D': {
      std::string stored = Trim(b);
      if (stored.empty() || stored == "00000000") return FieldText{};
      // Only eight digits are split up: 20240315 becomes 2024-03-15. Other content is shown as
      // stored.
      bool digits = stored.size() == 8;
      for (char c : stored) digits = digits && c >= '0' && c <= '9';
      if (!digits) return Text(xbase::ToUtf8(stored, codepage));
      return Text(stored.substr(0, 4) + "-" + stored.substr(4, 2) + "-" + stored.substr(6, 2));
    }
    case 'T': {
      auto v = xbase::GetFieldValue(rec, index);
      if (!v.ok()) return v.status();
      // Day 0 stands for an empty value and must be caught before the conversion to a calendar
      // date.
      if (v->day == 0) return FieldText{};
      char buf[48];
      int y, m, d;
      xbase::CivilFromJulian(v->day, &y, &m, &d);
      // ms counts from midnight: 45296789 gives 12:34:56.789.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, v->ms / 3600000,
                    (v->ms / 60000) % 60, (v->ms / 1000) % 60, v->ms % 1000);
      return Text(buf);
    }
    case 'L': {
      char c = b.empty() ? ' ' : b[0];
      // A byte that is neither a true nor a false letter, a blank for instance, leaves t as null
      // with an empty display.
      FieldText t;
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') {
        t.kind = FieldText::kBool;
        t.logical = true;
        t.display = ".T.";
      } else if (c == 'F' || c == 'f' || c == 'N' || c == 'n') {
        t.kind = FieldText::kBool;
        t.display = ".F.";
      }
      return t;
    }
    default: break;
  }
  // A field whose bytes do not have the width of its type: shown as bytes.
  return Text(Hex(b));
}

// Without names, system fields are left out. With names, the order and repeats of the request are
// kept and no system filter applies. After an unknown name *out holds the indexes found before it,
// so use it only when the status is OK.
platform::Status SelectFields(const xbase::DbfHeader& h, const std::vector<std::string>& names,
                              std::vector<int>* out) {
  out->clear();
  if (names.empty()) {
    for (size_t i = 0; i < h.fields.size(); ++i)
      if (!h.fields[i].is_system()) out->push_back(static_cast<int>(i));
    return platform::Status::OK();
  }
  for (const std::string& n : names) {
    int i = h.FieldIndex(n);
    if (i < 0) return platform::InvalidArgument("no field named " + EscapeInvalidUtf8(n));
    out->push_back(i);
  }
  return platform::Status::OK();
}

platform::Result<std::string> RecordLine(const xbase::RecordView& rec, const std::vector<int>& fields,
                                         int codepage) {
  // Both marks are two characters wide, so deleted and live records with equally long numbers line
  // up.
  std::string line = std::to_string(rec.recno) + (rec.deleted() ? " *" : "  ");
  for (int i : fields) {
    auto v = FieldValue(rec, i, codepage);
    if (!v.ok()) return v.status();
    // kNull also stands for a blank number or date. In a field that is not nullable it therefore
    // prints nothing after the equals sign, and .NULL. is kept for nullable fields.
    line += " " + EscapeControls(xbase::ToUtf8(rec.header->fields[i].name, codepage)) + "=" +
            EscapeControls(v->kind == FieldText::kNull && rec.header->fields[i].nullable() ? ".NULL."
                                                                                           : v->display);
  }
  return line;
}

platform::Status RecordJson(const xbase::RecordView& rec, const std::vector<int>& fields, int codepage,
                            JsonWriter* w) {
  // Every value first: a memo that cannot be read leaves *w as it was.
  std::vector<FieldText> values;
  for (int i : fields) {
    auto v = FieldValue(rec, i, codepage);
    if (!v.ok()) return v.status();
    values.push_back(std::move(v).value());
  }
  w->BeginObject();
  w->Key("_recno");
  w->Number(std::to_string(rec.recno));
  w->Key("_deleted");
  w->Bool(rec.deleted());
  // k is the position in both fields and values; fields[k] is the index into the header.
  for (size_t k = 0; k < fields.size(); ++k) {
    const FieldText* v = &values[k];
    w->Key(xbase::ToUtf8(rec.header->fields[fields[k]].name, codepage));
    switch (v->kind) {
      case FieldText::kNull: w->Null(); break;
      case FieldText::kNumber: w->Number(v->text); break;
      case FieldText::kString: w->String(v->text); break;
      case FieldText::kBool: w->Bool(v->logical); break;
    }
  }
  w->EndObject();
  return platform::Status::OK();
}

// A value without comma, quote or line break is returned unchanged, including an empty one.
// Otherwise it is wrapped and inner quotes are doubled: a"b becomes "a""b".
std::string CsvField(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string DialectWords(uint8_t type_byte) {
  switch (type_byte) {
    case 0x30: return "table with the newer field types";
    case 0x31: return "table with the newer field types and an auto-increment field";
    case 0x32: return "table with the newer field types and variable-length fields";
    case 0x03: return "table without memo";
    case 0xF5: return "table with a memo (memo pointers as text)";
    default: return "a kind of table this tool does not know";
  }
}

namespace {

// An empty result means no date, which InfoJson writes as null and InfoText as "none". Years from
// 100 up count on from 1900, so 124 and 24 both give 2024, and 95 gives 1995.
std::string Date(const xbase::DbfHeader& h) {
  if (h.month == 0 && h.day == 0) return "";
  // Two-digit years: this century below 80, the last one from 80.
  int year = h.year >= 100 ? 1900 + h.year : h.year < 80 ? 2000 + h.year : 1900 + h.year;
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", year, h.month, h.day);
  return b;
}

}  // namespace

// Apart from count_error and tags_error, which appear only when set, each top-level key is written
// for every table, with null where a value is not known. Readers can rely on the keys being there.
std::string InfoJson(const TableInfo& info) {
  const xbase::DbfHeader& h = info.header;
  JsonWriter w;
  w.BeginObject();
  w.Key("table");
  w.String(EscapeInvalidUtf8(info.table));
  w.Key("type_byte");
  w.String(Hex2(h.type_byte));
  w.Key("dialect");
  w.String(DialectWords(h.type_byte));
  w.Key("codepage_mark");
  w.String(Hex2(h.codepage));
  w.Key("codepage");
  w.Number(std::to_string(info.codepage));
  w.Key("last_update");
  std::string date = Date(h);
  if (date.empty()) w.Null(); else w.String(date);
  w.Key("records");
  w.Number(std::to_string(h.record_count));
  w.Key("live");
  // live and deleted start at 0, so counted decides whether they mean anything; null keeps "not
  // counted" apart from "none".
  if (info.counted) w.Number(std::to_string(info.live)); else w.Null();
  w.Key("deleted");
  if (info.counted) w.Number(std::to_string(info.deleted)); else w.Null();
  if (!info.count_error.empty()) {
    w.Key("count_error");
    w.String(EscapeInvalidUtf8(info.count_error));
  }
  w.Key("header_length");
  w.Number(std::to_string(h.header_length));
  w.Key("record_length");
  w.Number(std::to_string(h.record_length));
  w.Key("flags");
  w.String(Hex2(h.table_flags));
  w.Key("container");
  std::string container = h.container();
  if (container.empty()) w.Null(); else w.String(xbase::ToUtf8(container, info.codepage));
  w.Key("dbf_size");
  w.Number(std::to_string(info.dbf_size));
  // Three cases: no path gives null, a path whose file is absent gives an object with present
  // false and size null, and a present file gives its size.
  auto companion = [&](const char* key, const TableInfo::Companion& c) {
    w.Key(key);
    if (c.path.empty()) {
      w.Null();
      return;
    }
    w.BeginObject();
    w.Key("path");
    w.String(EscapeInvalidUtf8(c.path));
    w.Key("present");
    w.Bool(c.present);
    w.Key("size");
    if (c.present) w.Number(std::to_string(c.size)); else w.Null();
    w.EndObject();
  };
  companion("memo_file", info.memo);
  w.Key("memo_block_size");
  if (info.memo.present) w.Number(std::to_string(info.memo_block_size)); else w.Null();
  companion("index_file", info.index);
  w.Key("tags");
  w.BeginArray();
  for (const std::string& t : info.tags) w.String(xbase::ToUtf8(t, info.codepage));
  w.EndArray();
  if (!info.tags_error.empty()) {
    w.Key("tags_error");
    w.String(EscapeInvalidUtf8(info.tags_error));
  }
  w.Key("fields");
  w.BeginArray();
  for (const auto& f : h.fields) {
    w.BeginObject();
    w.Key("name");
    w.String(xbase::ToUtf8(f.name, info.codepage));
    w.Key("type");
    w.String(xbase::ToUtf8(std::string(1, f.type), info.codepage));
    w.Key("width");
    w.Number(std::to_string(f.length));
    w.Key("decimals");
    w.Number(std::to_string(f.decimals));
    w.Key("offset");
    w.Number(std::to_string(f.offset));
    w.Key("flags");
    w.String(Hex2(f.flags));
    w.Key("nullable");
    w.Bool(f.nullable());
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.text() + "\n";
}

std::string InfoText(const TableInfo& info) {
  const xbase::DbfHeader& h = info.header;
  std::string out;
  char b[128];
  // Only the label goes through the fixed buffer. The value is appended as a string, so a long
  // path is not cut.
  auto line = [&](const char* label, const std::string& value) {
    std::snprintf(b, sizeof b, "%-16s", label);
    out += b + value + "\n";
  };
  line("table:", EscapeControls(EscapeInvalidUtf8(info.table)));
  line("kind:", Hex2(h.type_byte) + ": " + DialectWords(h.type_byte));
  line("code page:", Hex2(h.codepage) + " (" + std::to_string(info.codepage) + ")");
  std::string date = Date(h);
  line("last update:", date.empty() ? "none" : date);
  std::string records = std::to_string(h.record_count);
  if (info.counted)
    records += " (" + std::to_string(info.live) + " live, " + std::to_string(info.deleted) + " deleted)";
  else
    records += " (not counted: " + EscapeControls(EscapeInvalidUtf8(info.count_error)) + ")";
  line("records:", records);
  line("header length:", std::to_string(h.header_length));
  line("record length:", std::to_string(h.record_length));
  line("flags:", Hex2(h.table_flags) + ((h.table_flags & xbase::kFlagHasCdx) ? " index" : "") +
                     ((h.table_flags & xbase::kFlagHasMemo) ? " memo" : ""));
  std::string container = h.container();
  if (!container.empty()) line("container:", EscapeControls(xbase::ToUtf8(container, info.codepage)));
  line(".dbf size:", std::to_string(info.dbf_size));
  auto companion = [&](const char* label, const TableInfo::Companion& c) {
    if (c.path.empty()) return;
    line(label, EscapeControls(EscapeInvalidUtf8(c.path)) +
                    (c.present ? ", " + std::to_string(c.size) + " bytes" : " MISSING"));
  };
  companion("memo file:", info.memo);
  if (info.memo.present) line("memo block size:", std::to_string(info.memo_block_size));
  companion("index file:", info.index);
  // An error wins over the list. With no error, the line appears only if the index file is
  // present, so "none" means an index without tags.
  if (!info.tags_error.empty()) {
    line("tags:", "unreadable: " + EscapeControls(EscapeInvalidUtf8(info.tags_error)));
  } else if (!info.index.path.empty() && info.index.present) {
    std::string tags;
    for (const std::string& t : info.tags) tags += (tags.empty() ? "" : " ") + xbase::ToUtf8(t, info.codepage);
    line("tags:", tags.empty() ? "none" : EscapeControls(tags));
  }
  out += "fields:\n";
  for (const auto& f : h.fields) {
    // Formatted ahead of the name but appended after it, so nothing in between may call line,
    // which reuses b.
    std::snprintf(b, sizeof b, " %3u %2u%s%s\n", f.length, f.decimals, f.nullable() ? " null" : "",
                  f.is_system() ? " (hidden)" : "");
    std::string name = EscapeControls(xbase::ToUtf8(f.name, info.codepage));
    size_t chars = 0;  // UTF-8 lead bytes: what the terminal shows
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts once.
    // Counting follows the escaping because escapes make the name longer.
    for (char c : name) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars < 10) name.append(10 - chars, ' ');
    out += "  " + name + " " + EscapeControls(xbase::ToUtf8(std::string(1, f.type), info.codepage)) + b;
  }
  return out;
}

}  // namespace dbftool
