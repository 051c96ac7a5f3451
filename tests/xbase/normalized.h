// Records as the independent readers' wrapper (tests/tools/read_table.py)
// prints them, so the engine's view and theirs compare as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "xbase/base/codepage.h"
#include "xbase/base/value_text.h"
#include "xbase/dbf/record.h"
#include "xbase/dbf/table.h"

namespace xbase {

// Blank values of most types become null, so that different ways of storing emptiness compare
// equal.
inline nlohmann::json NormalizedValue(const FieldDesc& f, const Value& v, int codepage) {
  auto text = [&](std::string s) -> nlohmann::json {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    // Tested after trimming, so a field of blanks or zero bytes alone is null and not an empty
    // string.
    if (s.empty()) return nullptr;
    return ToUtf8(s, codepage);
  };
  switch (v.type) {
    case ValueType::kNull: return nullptr;
    case ValueType::kChar: return text(v.text);
    case ValueType::kNumber:
      if (v.blank) return nullptr;
      return v.number;
    // Currency is compared as display text, not as a JSON number.
    case ValueType::kCurrency: return DisplayValue(f, v);
    case ValueType::kDate:
      if (v.day == 0) return nullptr;
      return Dtos(v.day);
    case ValueType::kDateTime: {
      if (v.day == 0) return nullptr;
      int y, m, d;
      CivilFromJulian(v.day, &y, &m, &d);
      char b[40];
      // The milliseconds of the day are split by division: 43200000 gives 12:00:00.000.
      std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, v.ms / 3600000,
                    (v.ms / 60000) % 60, (v.ms / 1000) % 60, v.ms % 1000);
      return b;
    }
    case ValueType::kLogical:
      if (v.blank) return nullptr;
      return v.logical;
  }
  return nullptr;
}

// Every record, deleted ones included, in stored order.
inline nlohmann::json NormalizedRows(Table* t, std::string* error) {
  // On an error the rows read so far are returned and the message is set. On success error is left
  // untouched, so the caller should pass it in empty.
  nlohmann::json rows = nlohmann::json::array();
  const DbfHeader& h = t->header();
  std::string rec;
  for (uint32_t r = 1; r <= h.record_count; ++r) {
    platform::Status st = t->ReadRecord(r, &rec);
    if (!st.ok()) {
      *error = st.ToString();
      return rows;
    }
    // The view is rebuilt for each record because rec is refilled on every pass.
    RecordView view{&h, rec, t->memo(), r};
    nlohmann::json row;
    for (size_t i = 0; i < h.fields.size(); ++i) {
      // System fields are hidden from users and stay out of the comparison.
      if (h.fields[i].is_system()) continue;
      auto v = GetFieldValue(view, static_cast<int>(i));
      if (!v.ok()) {
        *error = "record " + std::to_string(r) + " field " + h.fields[i].name + ": " + v.status().ToString();
        return rows;
      }
      row[h.fields[i].name] = NormalizedValue(h.fields[i], *v, t->codepage());
    }
    row["_deleted"] = view.deleted();
    rows.push_back(row);
  }
  return rows;
}

}  // namespace xbase
