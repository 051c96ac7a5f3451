#include "tools/dbftool/common.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "xbase/codepage.h"
#include "xbase/convert.h"
#include "xbase/record.h"

namespace dbftool {

namespace {

// A field's value as JSON: text as UTF-8, blanks as null, dates as
// YYYYMMDD, datetimes in ISO form.
nlohmann::ordered_json JsonValue(const xbase::FieldDesc& f, const xbase::Value& x, int cp) {
  switch (x.type) {
    case xbase::ValueType::kNull: return nullptr;
    case xbase::ValueType::kChar: return xbase::ToUtf8(x.text, cp);
    case xbase::ValueType::kNumber:
      if (x.blank) return nullptr;
      if (f.type == 'I') return static_cast<int64_t>(x.number);
      return x.number;
    case xbase::ValueType::kCurrency: return xbase::DisplayValue(f, x);
    case xbase::ValueType::kDate:
      if (x.day == 0) return nullptr;
      return xbase::Dtos(x.day);
    case xbase::ValueType::kDateTime: {
      if (x.day == 0) return nullptr;
      char b[32];
      int y, m, d;
      xbase::CivilFromJulian(x.day, &y, &m, &d);
      std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, x.ms / 3600000,
                    (x.ms / 60000) % 60, (x.ms / 1000) % 60, x.ms % 1000);
      return b;
    }
    case xbase::ValueType::kLogical:
      if (x.blank) return nullptr;
      return x.logical;
  }
  return nullptr;
}

int Dump(const std::string& path, bool json, bool with_deleted) {
  Status st;
  auto t = OpenForReading(path, &st, false);
  if (!t) return Fail(st);
  const xbase::DbfHeader& h = t->header();
  int cp = t->codepage();
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  std::string rec;
  for (uint32_t r = 1; r <= h.record_count; ++r) {
    st = t->ReadRecord(r, &rec);
    if (!st.ok()) return Fail(st);
    bool deleted = rec[0] == xbase::kDeletedMark;
    if (deleted && !with_deleted) continue;
    xbase::RecordView v{&h, rec, t->memo(), r};
    nlohmann::ordered_json row;
    std::string line;
    if (json) {
      row["_recno"] = r;
      row["_deleted"] = deleted;
    } else {
      line = std::to_string(r) + (deleted ? " *" : "  ");
    }
    for (size_t i = 0; i < h.fields.size(); ++i) {
      const auto& f = h.fields[i];
      if (f.is_system()) continue;
      auto value = xbase::GetFieldValue(v, static_cast<int>(i));
      if (!value.ok()) return Fail(value.status().WithContext("record " + std::to_string(r)));
      if (json)
        row[f.name] = JsonValue(f, *value, cp);
      else
        line += " " + f.name + "=" + xbase::ToUtf8(xbase::DisplayValue(f, *value), cp);
    }
    if (json)
      rows.push_back(std::move(row));
    else
      std::cout << line << "\n";
  }
  if (json) std::cout << rows.dump(2) << "\n";
  return 0;
}

int Seek(const std::string& path, const std::string& tag, const std::string& key, bool exact) {
  Status st;
  auto t = OpenForReading(path, &st);
  if (!t) return Fail(st);
  t->set_skip_deleted(true);
  st = t->SetOrder(tag);
  if (!st.ok()) return Fail(st);
  // The key is text for character tags and read as a number or m/d/y date otherwise.
  xbase::Value v = xbase::Value::Char(key);
  switch (t->cursor()->format().type) {
    case xbase::KeyType::kNumber:
    case xbase::KeyType::kInteger: v = xbase::Value::Number(xbase::Val(key)); break;
    case xbase::KeyType::kDate: v = xbase::Value::Date(xbase::Ctod(key).value_or(0)); break;
    case xbase::KeyType::kDateTime: {
      auto dt = xbase::Ctot(key);
      v = xbase::Value::DateTime(dt ? dt->day : 0, dt ? dt->ms : 0);
      break;
    }
    case xbase::KeyType::kLogical: v = xbase::Value::Logical(!key.empty() && (key[0] == 'T' || key[0] == 't')); break;
    default: break;
  }
  auto found = t->Seek(v, !exact);
  if (!found.ok()) return Fail(found.status());
  if (!*found) {
    std::cout << "not found\n";
    return 1;
  }
  std::cout << "record " << t->recno() << "\n";
  return 0;
}

}  // namespace

void AddDumpCommands(CLI::App& app, Commands* out) {
  struct Args {
    std::string table;
    bool json = false, deleted = false;
    std::string tag, key;
    bool exact = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App* dump = AddTableCommand(app, "dump", "Print the records of a table with their values", &a->table);
  dump->add_flag("--json", a->json, "print JSON (text as UTF-8, memo text included)");
  dump->add_flag("--deleted", a->deleted, "include records marked deleted (marked _deleted)");
  out->push_back({dump, [a] { return Dump(a->table, a->json, a->deleted); }});

  CLI::App* seek = AddTableCommand(app, "seek", "Find the first record whose key begins with KEY", &a->table);
  seek->add_option("--tag", a->tag, "tag to search")->required();
  seek->add_option("KEY", a->key, "the key: text, a number, or a m/d/y date")->required();
  seek->add_flag("--exact", a->exact, "the whole key must match");
  out->push_back({seek, [a] { return Seek(a->table, a->tag, a->key, a->exact); }});
}

}  // namespace dbftool
