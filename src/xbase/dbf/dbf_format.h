// The .dbf file: header, field descriptors and record layout.
//
// Layout (all integers little-endian):
//   0   32-byte header: type byte, update date (YY MM DD), record count u32,
//       header length u16, record length u16, 16 reserved, flags, code page
//   32  one 32-byte descriptor per field (the hidden _NullFlags field last),
//       then 0x0D; in the 0x30 family 263 bytes of back-link follow
//   H   the records, R bytes each: a deletion byte (' ' or '*') and the fields
//   end one 0x1A byte (some writers leave it out)
//
// Dialects kept: 0x30 (with 0x31 for an auto-increment field and 0x32 for
// V/Q fields), 0x03 (no memo) and 0xF5 (memo pointers as 10-character
// text). Every byte we do not interpret (reserved areas, descriptor tails,
// the back-link) is carried verbatim through a rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace xbase {

using platform::Result;
using platform::Status;

enum class Dialect : uint8_t {
  kModern,   // 0x30 / 0x31 / 0x32: back-link area, binary memo pointers
  kPlain,    // 0x03: no memo
  kOldMemo,  // 0xF5: .fpt memo, pointers as 10-character text
};

constexpr uint8_t kFlagHasCdx = 0x01;
constexpr uint8_t kFlagHasMemo = 0x02;
constexpr uint8_t kFlagIsContainer = 0x04;

constexpr uint8_t kFieldSystem = 0x01;
constexpr uint8_t kFieldNullable = 0x02;
constexpr uint8_t kFieldBinary = 0x04;
constexpr uint8_t kFieldAutoInc = 0x08;

constexpr size_t kBacklinkSize = 263;
constexpr size_t kMaxRecordLength = 65500;
constexpr size_t kMaxFields = 255;
constexpr char kLiveMark = ' ';
constexpr char kDeletedMark = '*';
constexpr char kEofMarker = 0x1A;

struct FieldDesc {
  std::string name;       // as stored (upper case in run-time files), <= 10 chars
  char type = 'C';
  uint32_t offset = 0;    // in the record; the deletion byte is offset 0
  uint8_t length = 0;
  uint8_t decimals = 0;
  uint8_t flags = 0;
  uint32_t autoinc_next = 0;
  uint8_t autoinc_step = 0;
  std::array<uint8_t, 32> raw{};  // the descriptor as read, for verbatim rewrites
  int null_bit = -1;      // bit in _NullFlags when nullable
  int varlen_bit = -1;    // "short value" bit of a V/Q field

  bool nullable() const { return null_bit >= 0; }
  bool is_system() const { return type == '0'; }
  // M, G, W, P and (old dialects) B: a pointer into the .fpt. Inline: asked
  // for every field of every record a rewrite carries.
  bool is_memo() const {
    switch (type) {
      case 'M': case 'G': case 'W': case 'P':
        return true;
      case 'B':  // a binary memo outside the 0x30 family (10 bytes there)
        return length == 10;
      default:
        return false;
    }
  }
};

// A table named without an extension stands for its .dbf file.
std::string WithDbfExtension(const std::string& path);

// Index in `fields` of the user-visible field named `name` (case ignored),
// or -1.
int FindFieldIndex(const std::vector<FieldDesc>& fields, std::string_view name);

// FindFieldIndex for a layout that stays as it is (an open table's): the
// field names are folded once and hashed. The name looked for is read and
// folded eight bytes at a time, hashed with one multiply per eight, and
// compared a word at a time with the one name it lands on, whatever the
// width of the table.
class FieldNameIndex {
 public:
  FieldNameIndex() = default;
  explicit FieldNameIndex(const std::vector<FieldDesc>& fields);
  int Find(std::string_view name) const;

 private:
  // Names longer than this many words (never in a table's header, whose
  // names have 10 bytes at most) are not indexed.
  static constexpr size_t kMostWords = 4;
  struct Name {
    std::array<uint64_t, kMostWords> words{};  // folded, zero past the end
    uint32_t size = 0;
    int index = 0;
  };
  // Folds `name` into `words`; its hash.
  static uint64_t Fold(std::string_view name, std::array<uint64_t, kMostWords>* words);

  std::vector<Name> names_;     // the first field of each folded name
  std::vector<int32_t> slots_;  // open addressing: index into names_, or -1
  size_t longest_ = 0;
  std::vector<FieldDesc> long_;  // fields of longer names, scanned
  std::vector<int> long_index_;
};

struct DbfHeader {
  uint8_t type_byte = 0x30;
  uint8_t year = 0, month = 0, day = 0;  // last update, as stored
  uint32_t record_count = 0;
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  uint8_t table_flags = 0;
  uint8_t codepage = 0x03;
  std::array<uint8_t, 32> raw{};      // the first 32 bytes as read
  std::vector<FieldDesc> fields;      // every descriptor, _NullFlags included
  std::string backlink;               // 263 bytes (0x30 family), else empty
  std::string extra;                  // bytes between the terminator/back-link and H
  int nullflags_index = -1;           // index of _NullFlags in fields, or -1

  Dialect dialect() const;
  bool has_memo_fields() const;
  // Names the database container this table belongs to ("" for a free table).
  std::string container() const;
  // Index of the user-visible field named `name` (case ignored), or -1.
  int FieldIndex(std::string_view name) const { return FindFieldIndex(fields, name); }
  // Number of fields a user sees (without _NullFlags).
  int visible_fields() const;
  uint64_t DataOffset(uint32_t recno) const {  // recno is 1-based
    return header_length + static_cast<uint64_t>(recno - 1) * record_length;
  }
  uint64_t DataEnd() const {
    return header_length + static_cast<uint64_t>(record_count) * record_length;
  }
};

// Parses the header bytes (at least 32 + 32*n + 1 (+263) bytes, as many as
// the header length says). `file` names the table in errors.
Result<DbfHeader> ParseHeader(std::string_view bytes, const std::string& file);
// Checks the header against the file's size (records, end marker).
Status CheckFileSize(const DbfHeader& h, uint64_t size, const std::string& file);

// Serializes the header (exactly header_length bytes). Reserved bytes and
// descriptor tails come from raw; counted values from the fields.
std::string SerializeHeader(const DbfHeader& h);

// Assigns offsets, null and var-length bits, the record and header lengths
// and the type byte of the 0x30 family from the field list. `fields` holds
// the user fields; a _NullFlags field is added (or removed) as needed.
Status LayOutFields(DbfHeader* h);

// Stamps today's date into the header (year mod 100 in the 0x30 family).
void StampToday(DbfHeader* h);

// A descriptor for a new field with the flags the run time gives that type.
FieldDesc MakeField(const std::string& name, char type, int length, int decimals,
                    bool nullable = false);
// Checks a field name: letters, digits and '_', a letter or '_' first,
// at most 10 characters.
Status CheckFieldName(const std::string& name);
// Checks a type, width and decimals for a new field of the dialect.
Status CheckFieldSpec(char type, int length, int decimals, Dialect dialect);
// The field types only the 0x30 kind holds (T I Y B G W V Q); a table of an
// old kind that must take one is converted.
bool ModernOnlyType(char type);

}  // namespace xbase
