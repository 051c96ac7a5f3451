#include "tools/dbftool/common.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "xbase/codepage.h"

namespace dbftool {

namespace {

int Info(const std::string& path, bool json) {
  Status st;
  auto t = OpenForReading(path, &st, false);
  if (!t) return Fail(st);
  const xbase::DbfHeader& h = t->header();
  nlohmann::ordered_json j;
  j["table"] = t->path();
  j["type_byte"] = Hex2(h.type_byte);
  j["dialect"] = h.dialect() == xbase::Dialect::kModern ? "0x30 family"
                 : h.dialect() == xbase::Dialect::kOldMemo ? "0xF5" : "0x03";
  j["codepage_mark"] = Hex2(h.codepage);
  j["codepage"] = t->codepage();
  j["records"] = h.record_count;
  j["header_length"] = h.header_length;
  j["record_length"] = h.record_length;
  j["flags"] = Hex2(h.table_flags);
  j["container"] = h.container();
  j["memo_file"] = t->memo_path();
  j["index_file"] = (h.table_flags & xbase::kFlagHasCdx) ? t->cdx_path() : "";
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  for (const auto& f : h.fields) {
    fields.push_back({{"name", f.name},
                      {"type", std::string(1, f.type)},
                      {"width", f.length},
                      {"decimals", f.decimals},
                      {"offset", f.offset},
                      {"flags", Hex2(f.flags)},
                      {"nullable", f.nullable()}});
  }
  j["fields"] = fields;
  if (json) {
    std::cout << j.dump(2) << "\n";
    return 0;
  }
  std::cout << "table:         " << t->path() << "\n"
            << "type byte:     " << j["type_byte"].get<std::string>() << " (" << j["dialect"].get<std::string>() << ")\n"
            << "code page:     " << j["codepage_mark"].get<std::string>() << " (" << t->codepage() << ")\n"
            << "records:       " << h.record_count << "\n"
            << "header length: " << h.header_length << "\n"
            << "record length: " << h.record_length << "\n"
            << "flags:         " << j["flags"].get<std::string>()
            << ((h.table_flags & xbase::kFlagHasCdx) ? " index" : "")
            << ((h.table_flags & xbase::kFlagHasMemo) ? " memo" : "") << "\n";
  if (!h.container().empty()) std::cout << "container:     " << h.container() << "\n";
  std::cout << "fields:\n";
  for (const auto& f : h.fields) {
    std::printf("  %-10s %c %3u %2u%s%s\n", f.name.c_str(), f.type, f.length, f.decimals,
                f.nullable() ? " null" : "", f.is_system() ? " (hidden)" : "");
  }
  return 0;
}

}  // namespace

void AddInfoCommands(CLI::App& app, Commands* out) {
  struct Args {
    std::string table;
    bool json = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App* info = AddTableCommand(app, "info", "Dialect, code page, counts, flags and every field of a table", &a->table);
  info->add_flag("--json", a->json, "print JSON");
  out->push_back({info, [a] { return Info(a->table, a->json); }});
}

}  // namespace dbftool
