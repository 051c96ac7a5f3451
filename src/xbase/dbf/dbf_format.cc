#include "xbase/dbf/dbf_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/env.h"
#include "platform/local_time.h"
#include "xbase/base/bytes.h"

namespace xbase {

using platform::Corrupt;
using platform::ErrorCode;
using platform::InvalidArgument;

namespace {

bool IsModernType(uint8_t t) { return t == 0x30 || t == 0x31 || t == 0x32; }

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

}  // namespace

Dialect DbfHeader::dialect() const {
  if (IsModernType(type_byte)) return Dialect::kModern;
  if (type_byte == 0xF5) return Dialect::kOldMemo;
  return Dialect::kPlain;
}

bool DbfHeader::has_memo_fields() const {
  for (const FieldDesc& f : fields)
    if (f.is_memo()) return true;
  return false;
}

std::string DbfHeader::container() const {
  size_t n = backlink.find('\0');
  std::string s = backlink.substr(0, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string WithDbfExtension(const std::string& path) {
  if (platform::Extension(path).empty()) return path + ".dbf";
  return path;
}

int FindFieldIndex(const std::vector<FieldDesc>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDesc& f = fields[i];
    if (!f.is_system() && platform::EqualsIgnoreCase(f.name, name)) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// Eight bytes in ASCII lower case at once, as EqualsIgnoreCase folds each:
// a byte from 'A' to 'Z' gains 0x20, every other byte stays. Each byte's
// seven low bits plus a constant cannot carry into the next byte.
uint64_t FoldWord(uint64_t w) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low = w & kLow7;
  const uint64_t from_a = low + 0x3F3F3F3F3F3F3F3Full;  // high bit: byte >= 'A'
  const uint64_t past_z = low + 0x2525252525252525ull;  // high bit: byte > 'Z'
  const uint64_t upper = (from_a ^ past_z) & ~w & kHigh;
  return w | (upper >> 2);
}

}  // namespace

uint64_t FieldNameIndex::Fold(std::string_view name, std::array<uint64_t, kMostWords>* words) {
  uint64_t h = name.size();
  for (size_t i = 0, at = 0; at < name.size(); ++i, at += 8) {
    // A whole word in one load; the bytes of a shorter end one by one (a
    // copy of fewer bytes into the word would stall the load after it).
    uint64_t w = 0;
    const size_t n = std::min<size_t>(8, name.size() - at);
    if (n == 8) {
      std::memcpy(&w, name.data() + at, 8);
    } else {
      for (size_t k = 0; k < n; ++k) w |= static_cast<uint64_t>(static_cast<unsigned char>(name[at + k])) << (8 * k);
    }
    w = FoldWord(w);
    (*words)[i] = w;
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  }
  return h >> 32;
}

FieldNameIndex::FieldNameIndex(const std::vector<FieldDesc>& fields) {
  size_t size = 8;
  while (size < 2 * fields.size()) size *= 2;
  slots_.assign(size, -1);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].is_system()) continue;
    const std::string& name = fields[i].name;
    if (name.size() > 8 * kMostWords) {
      long_.push_back(fields[i]);
      long_index_.push_back(static_cast<int>(i));
      continue;
    }
    Name n;
    n.size = static_cast<uint32_t>(name.size());
    n.index = static_cast<int>(i);
    size_t at = Fold(name, &n.words) & (size - 1);
    bool twin = false;
    for (; slots_[at] >= 0; at = (at + 1) & (size - 1)) {
      const Name& o = names_[static_cast<size_t>(slots_[at])];
      if (o.size == n.size && o.words == n.words) twin = true;
    }
    if (twin) continue;  // the first of equal names, as the scan finds
    longest_ = std::max(longest_, name.size());
    slots_[at] = static_cast<int32_t>(names_.size());
    names_.push_back(n);
  }
}

int FieldNameIndex::Find(std::string_view name) const {
  if (name.size() > 8 * kMostWords) {
    const int i = FindFieldIndex(long_, name);
    return i < 0 ? -1 : long_index_[static_cast<size_t>(i)];
  }
  if (name.size() > longest_ || slots_.empty()) return -1;
  std::array<uint64_t, kMostWords> words;
  const size_t mask = slots_.size() - 1;
  const size_t count = (name.size() + 7) / 8;
  for (size_t at = Fold(name, &words) & mask; slots_[at] >= 0; at = (at + 1) & mask) {
    const Name& n = names_[static_cast<size_t>(slots_[at])];
    if (n.size != name.size()) continue;
    size_t i = 0;
    while (i < count && n.words[i] == words[i]) ++i;
    if (i == count) return n.index;
  }
  return -1;
}

int DbfHeader::visible_fields() const {
  int n = 0;
  for (const FieldDesc& f : fields) n += f.is_system() ? 0 : 1;
  return n;
}

Result<DbfHeader> ParseHeader(std::string_view b, const std::string& file) {
  auto bad = [&](const std::string& what) { return Corrupt(file + ": " + what); };
  if (b.size() < 32)
    return platform::Status::Error(ErrorCode::kNotATable, file + ": not a table (file too short)");
  DbfHeader h;
  std::memcpy(h.raw.data(), b.data(), 32);
  h.type_byte = Byte(b, 0);
  if (!(IsModernType(h.type_byte) || h.type_byte == 0x03 || h.type_byte == 0xF5))
    return platform::Status::Error(
        ErrorCode::kNotATable,
        file + ": not a table of a known kind (type byte " + Hex(h.type_byte) + ")");
  h.year = Byte(b, 1);
  h.month = Byte(b, 2);
  h.day = Byte(b, 3);
  h.record_count = GetU32LE(b, 4);
  h.header_length = GetU16LE(b, 8);
  h.record_length = GetU16LE(b, 10);
  h.table_flags = Byte(b, 28);
  h.codepage = Byte(b, 29);
  const bool modern = IsModernType(h.type_byte);

  if (h.header_length > b.size()) return bad("header length " + std::to_string(h.header_length) +
                                            " is beyond the end of the file");
  if (h.record_length == 0) return bad("record length is 0");

  size_t pos = 32;
  while (true) {
    if (pos >= h.header_length) return bad("field descriptors run past the header length");
    if (Byte(b, pos) == 0x0D) break;
    if (pos + 32 > h.header_length) return bad("field descriptors run past the header length");
    if (h.fields.size() >= kMaxFields) return bad("more than 255 field descriptors");
    FieldDesc f;
    std::memcpy(f.raw.data(), b.data() + pos, 32);
    size_t n = 0;
    while (n < 11 && b[pos + n] != '\0') ++n;
    f.name.assign(b.data() + pos, n);
    f.type = static_cast<char>(Byte(b, pos + 11));
    f.offset = GetU32LE(b, pos + 12);
    f.length = Byte(b, pos + 16);
    f.decimals = Byte(b, pos + 17);
    f.flags = modern ? Byte(b, pos + 18) : 0;  // the byte is unused elsewhere
    f.autoinc_next = GetU32LE(b, pos + 19);
    f.autoinc_step = Byte(b, pos + 23);
    if (f.length == 0) return bad("field " + f.name + " has length 0");
    if (modern) {
      int want = (f.type == 'I' || f.type == 'M' || f.type == 'G' || f.type == 'W' || f.type == 'P') ? 4
                 : (f.type == 'T' || f.type == 'Y' || f.type == 'B')                            ? 8
                                                                                                : 0;
      if (want && f.length != want)
        return bad("field " + f.name + " of type " + f.type + " has length " + std::to_string(f.length) +
                   " instead of " + std::to_string(want));
    }
    if (f.name.empty()) return bad("a field descriptor has no name");
    h.fields.push_back(std::move(f));
    pos += 32;
  }
  size_t terminator = pos;
  size_t after = terminator + 1;
  if (modern) {
    if (after + kBacklinkSize > h.header_length)
      return bad("header too short for its back-link area");
    h.backlink.assign(b.data() + after, kBacklinkSize);
    after += kBacklinkSize;
  }
  h.extra.assign(b.data() + after, h.header_length - after);

  // Offsets: computed from lengths; the 0x30 family must agree with them.
  uint32_t offset = 1;
  int bit = 0;
  for (size_t i = 0; i < h.fields.size(); ++i) {
    FieldDesc& f = h.fields[i];
    if (modern && f.offset != offset)
      return bad("field " + f.name + " is at byte " + std::to_string(f.offset) +
                 " of the record but the fields before it end at " + std::to_string(offset));
    f.offset = offset;
    offset += f.length;
    if (f.is_system()) {
      if (!modern) return bad("hidden null-flags field in a table of the old kind");
      if (h.nullflags_index >= 0) return bad("two null-flags fields");
      h.nullflags_index = static_cast<int>(i);
      continue;
    }
    if (modern) {
      if (f.type == 'V' || f.type == 'Q') f.varlen_bit = bit++;
      if (f.flags & kFieldNullable) f.null_bit = bit++;
    }
  }
  if (offset != h.record_length)
    return bad("record length " + std::to_string(h.record_length) +
               " disagrees with the field lengths, which add up to " + std::to_string(offset));
  if (bit > 0) {
    if (h.nullflags_index < 0) return bad("nullable or variable-length fields without null flags");
    if (h.fields[h.nullflags_index].length * 8 < bit) return bad("null-flags field too short");
  }
  return h;
}

Status CheckFileSize(const DbfHeader& h, uint64_t size, const std::string& file) {
  uint64_t end = h.DataEnd();
  if (size < end)
    return Corrupt(file + ": the header says " + std::to_string(h.record_count) +
                   " records but the file holds only " +
                   std::to_string(size < h.header_length ? 0 : (size - h.header_length) / h.record_length));
  // Trailing bytes beyond the marker occur (stale space after a crash of
  // another writer); reading stops at the record count, so they are harmless.
  return Status::OK();
}

std::string SerializeHeader(const DbfHeader& h) {
  const bool modern = IsModernType(h.type_byte);
  std::string out(h.header_length, '\0');
  std::memcpy(out.data(), h.raw.data(), 32);
  out[0] = static_cast<char>(h.type_byte);
  out[1] = static_cast<char>(h.year);
  out[2] = static_cast<char>(h.month);
  out[3] = static_cast<char>(h.day);
  PutU32LE(&out, 4, h.record_count);
  PutU16LE(&out, 8, h.header_length);
  PutU16LE(&out, 10, h.record_length);
  out[28] = static_cast<char>(h.table_flags);
  out[29] = static_cast<char>(h.codepage);
  size_t pos = 32;
  for (const FieldDesc& f : h.fields) {
    std::memcpy(out.data() + pos, f.raw.data(), 32);
    std::memset(out.data() + pos, 0, 11);
    std::memcpy(out.data() + pos, f.name.data(), std::min<size_t>(f.name.size(), 10));
    out[pos + 11] = f.type;
    bool fresh = GetU32LE(std::string_view(reinterpret_cast<const char*>(f.raw.data()), 32), 12) == 0;
    if (modern || fresh) PutU32LE(&out, pos + 12, f.offset);
    out[pos + 16] = static_cast<char>(f.length);
    out[pos + 17] = static_cast<char>(f.decimals);
    if (modern) out[pos + 18] = static_cast<char>(f.flags);
    if (f.flags & kFieldAutoInc) {
      PutU32LE(&out, pos + 19, f.autoinc_next);
      out[pos + 23] = static_cast<char>(f.autoinc_step);
    }
    pos += 32;
  }
  out[pos++] = 0x0D;
  if (modern) {
    std::string bl = h.backlink;
    bl.resize(kBacklinkSize, '\0');
    std::memcpy(out.data() + pos, bl.data(), kBacklinkSize);
    pos += kBacklinkSize;
  }
  size_t room = h.header_length - pos;
  std::memcpy(out.data() + pos, h.extra.data(), std::min(room, h.extra.size()));
  return out;
}

Status LayOutFields(DbfHeader* h) {
  const bool modern = h->dialect() == Dialect::kModern;
  std::vector<FieldDesc> user;
  FieldDesc old_nullflags;
  bool had_nullflags = false;
  for (FieldDesc& f : h->fields) {
    if (f.is_system()) {
      old_nullflags = f;
      had_nullflags = true;
    } else {
      user.push_back(std::move(f));
    }
  }
  int bit = 0;
  bool var = false, autoinc = false, wide = false;
  for (FieldDesc& f : user) {
    f.null_bit = f.varlen_bit = -1;
    if (!modern) continue;
    if (f.type == 'V' || f.type == 'Q') {
      f.varlen_bit = bit++;
      var = true;
    }
    if (f.type == 'W') wide = true;
    if (f.flags & kFieldNullable) f.null_bit = bit++;
    if (f.flags & kFieldAutoInc) autoinc = true;
  }
  if (bit > 0) {
    FieldDesc nf = had_nullflags ? old_nullflags : FieldDesc{};
    nf.name = "_NullFlags";
    nf.type = '0';
    nf.length = static_cast<uint8_t>((bit + 7) / 8);
    nf.decimals = 0;
    nf.flags = kFieldSystem | kFieldBinary;
    nf.autoinc_next = 0;
    nf.autoinc_step = 0;
    // Tail bytes of the old descriptor are noise there; start clean.
    for (size_t k = 19; k < 32; ++k) nf.raw[k] = 0;
    user.push_back(std::move(nf));
  }
  if (user.size() > kMaxFields)
    return platform::Status::Error(ErrorCode::kLimit, "a table holds at most 255 fields");
  uint32_t offset = 1;
  for (FieldDesc& f : user) {
    f.offset = offset;
    offset += f.length;
  }
  if (offset > kMaxRecordLength)
    return platform::Status::Error(ErrorCode::kLimit,
                                   "record length " + std::to_string(offset) +
                                       " is over the limit of 65500 bytes");
  h->fields = std::move(user);
  h->nullflags_index = bit > 0 ? static_cast<int>(h->fields.size()) - 1 : -1;
  h->record_length = static_cast<uint16_t>(offset);
  size_t n = h->fields.size();
  h->header_length = static_cast<uint16_t>(32 + 32 * n + 1 + (modern ? kBacklinkSize : 0));
  h->extra.clear();
  if (modern) {
    h->type_byte = (var || wide) ? 0x32 : autoinc ? 0x31 : 0x30;
    h->backlink.resize(kBacklinkSize, '\0');
  }
  if (h->has_memo_fields())
    h->table_flags |= kFlagHasMemo;
  else
    h->table_flags &= static_cast<uint8_t>(~kFlagHasMemo);
  return Status::OK();
}

void StampToday(DbfHeader* h) {
  const std::tm tm = platform::LocalTimeNow();
  int year = tm.tm_year + 1900;
  // Keep the file's own convention: other writers of old tables count from 1900.
  bool from_1900 = h->dialect() != Dialect::kModern && h->year >= 100;
  h->year = static_cast<uint8_t>(from_1900 ? year - 1900 : year % 100);
  h->month = static_cast<uint8_t>(tm.tm_mon + 1);
  h->day = static_cast<uint8_t>(tm.tm_mday);
}

bool ModernOnlyType(char type) {
  switch (type) {
    case 'T': case 'I': case 'Y': case 'B': case 'G': case 'W': case 'V': case 'Q': return true;
    default: return false;
  }
}

FieldDesc MakeField(const std::string& name, char type, int length, int decimals, bool nullable) {
  FieldDesc f;
  f.name = platform::AsciiUpper(name);
  f.type = platform::AsciiUpper(type);
  f.length = static_cast<uint8_t>(length);
  f.decimals = static_cast<uint8_t>(decimals);
  switch (f.type) {
    case 'I': case 'Y': case 'T': case 'B': case 'Q': case 'W':
      f.flags = kFieldBinary;
      break;
    default:
      f.flags = 0;
  }
  if (nullable) f.flags |= kFieldNullable;
  return f;
}

Status CheckFieldName(const std::string& name) {
  if (name.empty()) return InvalidArgument("a field name is empty");
  if (name.size() > 10)
    return InvalidArgument("field name " + name + " is longer than 10 characters");
  unsigned char first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) || first == '_'))
    return InvalidArgument("field name " + name + " must begin with a letter");
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || u == '_') || u >= 0x80)
      return InvalidArgument("field name " + name + " may hold only letters, digits and _");
  }
  return Status::OK();
}

Status CheckFieldSpec(char type, int length, int decimals, Dialect dialect) {
  auto bad = [&](const std::string& what) {
    return InvalidArgument(std::string("field type ") + type + ": " + what);
  };
  auto fixed = [&](int want) -> Status {
    if (length != want) return bad("width must be " + std::to_string(want));
    return Status::OK();
  };
  bool modern = dialect == Dialect::kModern;
  switch (type) {
    case 'C':
      if (length < 1 || length > 254) return bad("width " + std::to_string(length) + " is out of range 1 to 254");
      if (decimals != 0) return bad("no decimals allowed");
      return Status::OK();
    case 'N': case 'F':
      if (length < 1 || length > 20) return bad("width " + std::to_string(length) + " is out of range 1 to 20");
      if (decimals < 0 || decimals > 18 || (decimals > 0 && length < decimals + 2))
        return bad("decimals " + std::to_string(decimals) + " do not fit width " + std::to_string(length));
      return Status::OK();
    case 'L': return fixed(1);
    case 'D': return fixed(8);
    case 'M': return fixed(modern ? 4 : 10);
    case 'T': case 'I': case 'Y': case 'B': case 'G': case 'W':
      if (!modern) return bad("not available in a table of the old kind");  // ModernOnlyType
      if (type == 'I') return fixed(4);
      if (type == 'G' || type == 'W') return fixed(4);
      return fixed(8);
    case 'V': case 'Q':
      if (!modern) return bad("not available in a table of the old kind");
      if (length < 1 || length > 254) return bad("width " + std::to_string(length) + " is out of range 1 to 254");
      return Status::OK();
    default:
      return InvalidArgument(std::string("unknown field type ") + type);
  }
}

}  // namespace xbase
