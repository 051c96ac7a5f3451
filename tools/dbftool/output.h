// How dbftool shows a table: exact field values as text, JSON and CSV.
//
// Works on the header and record bytes alone (no open Table), so that the
// fuzzer can feed it arbitrary files. Numbers are printed from the digits
// the field holds, never through a double; text goes out as UTF-8 from the
// table's code page; nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "xbase/dbf/dbf_format.h"
#include "xbase/dbf/record.h"

namespace dbftool {

// "0x3F": a header byte as people read it.
std::string Hex2(unsigned v);

// For one-line text output: CR, LF, tab, other control bytes and the
// backslash escaped.
std::string EscapeControls(std::string_view utf8);

// One field's value, exactly.
struct FieldText {
  enum Kind { kNull, kNumber, kString, kBool } kind = kNull;
  std::string text;     // UTF-8; for kNumber a valid JSON number
  std::string display;  // as text output and CSV show it (numbers as stored, trimmed)
  bool logical = false;
};
// Fails only when a memo cannot be read.
platform::Result<FieldText> FieldValue(const xbase::RecordView& rec, int index, int codepage);

// Digits of an N/F field as a JSON number ("-.5" -> "-0.5", "007" -> "7");
// false when the stored text is not a number.
bool NormalizeNumber(std::string_view stored, std::string* out);
// A scaled currency value with four decimals, exactly.
std::string CurrencyText(int64_t scaled);

// The fields a listing shows: every user field, or those named.
platform::Status SelectFields(const xbase::DbfHeader& h, const std::vector<std::string>& names,
                              std::vector<int>* out);

// A record in dump's text form ("12 * NAME=x AMT=1.50") or as a JSON
// object with _recno and _deleted, written into *w.
platform::Result<std::string> RecordLine(const xbase::RecordView& rec, const std::vector<int>& fields,
                                         int codepage);
platform::Status RecordJson(const xbase::RecordView& rec, const std::vector<int>& fields, int codepage,
                platform::JsonWriter* w);

// A CSV field quoted as RFC 4180 asks when it has to be.
std::string CsvField(std::string_view utf8);

// What info shows about a table.
struct TableInfo {
  std::string table;            // path as given by the system
  xbase::DbfHeader header;
  int codepage = 0;
  uint32_t live = 0, deleted = 0;
  bool counted = false;         // the records could be read
  std::string count_error;
  uint64_t dbf_size = 0;
  struct Companion {
    std::string path;           // "" when the table has none
    bool present = false;
    uint64_t size = 0;
  } memo, index;
  uint32_t memo_block_size = 0;
  std::vector<std::string> tags;
  std::string tags_error;       // why the tags could not be read
};
// The header's dialect in words.
std::string DialectWords(uint8_t type_byte);
std::string InfoText(const TableInfo& info);
std::string InfoJson(const TableInfo& info);

}  // namespace dbftool
