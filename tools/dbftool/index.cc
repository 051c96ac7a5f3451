#include "tools/dbftool/common.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "xbase/cdx_check.h"
#include "xbase/tag_ops.h"

namespace dbftool {

namespace {

int Tags(const std::string& path, bool json) {
  Status st;
  auto t = OpenForReading(path, &st);
  if (!t) return Fail(st);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (t->index()) {
    for (const auto& tag : t->index()->tags()) {
      out.push_back({{"name", tag.name},
                     {"key", tag.key_expr},
                     {"for", tag.for_expr},
                     {"key_length", tag.key_length},
                     {"key_type", std::string(1, tag.key_type)},
                     {"unique", tag.unique},
                     {"candidate", tag.candidate},
                     {"descending", tag.descending},
                     {"collation", tag.collation},
                     {"buildable", tag.buildable},
                     {"why_not", tag.why_not_buildable}});
    }
  }
  if (json) {
    std::cout << out.dump(2) << "\n";
    return 0;
  }
  if (out.empty()) std::cout << "no index tags\n";
  for (const auto& j : out) {
    std::cout << j["name"].get<std::string>() << ": " << j["key"].get<std::string>();
    if (!j["for"].get<std::string>().empty()) std::cout << " for " << j["for"].get<std::string>();
    std::cout << "  (" << j["key_type"].get<std::string>() << ", " << j["key_length"] << " bytes"
              << (j["unique"].get<bool>() ? ", unique" : "") << (j["candidate"].get<bool>() ? ", candidate" : "")
              << (j["descending"].get<bool>() ? ", descending" : "")
              << (j["collation"].get<std::string>().empty() ? "" : ", collation " + j["collation"].get<std::string>())
              << ")";
    if (!j["buildable"].get<bool>()) std::cout << "  cannot be rebuilt here: " << j["why_not"].get<std::string>();
    std::cout << "\n";
  }
  return 0;
}

int Check(const std::string& path) {
  Status st;
  auto t = OpenForReading(path, &st);
  if (!t) return Fail(st);
  xbase::CheckReport report;
  st = xbase::CheckIndex(t.get(), &report);
  if (!st.ok()) return Fail(st);
  for (const auto& tag : report.tags) {
    std::cout << tag.name << ": " << tag.keys << " keys, "
              << (!tag.problems.empty() ? "DAMAGED" : tag.checked ? "matches the records" : "structure sound (keys not computable here)")
              << "\n";
    for (const auto& p : tag.problems) std::cout << "  " << p << "\n";
  }
  if (report.tags.empty()) std::cout << "no index tags\n";
  return report.ok() ? 0 : 1;
}

int Reindex(const std::string& path) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  xbase::ReindexReport report;
  st = xbase::Reindex(&t, &report);
  if (!st.ok()) return Fail(st);
  for (const auto& n : report.rebuilt) std::cout << n << ": rebuilt\n";
  for (size_t i = 0; i < report.kept.size(); ++i)
    std::cout << report.kept[i] << ": kept as it was (" << (i < report.why.size() ? report.why[i] : "") << ")\n";
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

int Index(const std::string& path, const xbase::TagDefinition& def) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  st = xbase::AddTag(&t, def);
  if (!st.ok()) return Fail(st);
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

}  // namespace

void AddIndexCommands(CLI::App& app, Commands* out) {
  struct Args {
    std::string table;
    bool json = false;
    xbase::TagDefinition def;
  };
  auto a = std::make_shared<Args>();
  CLI::App* tags = AddTableCommand(app, "tags", "List the index tags with their expressions and options", &a->table);
  tags->add_flag("--json", a->json, "print JSON");
  out->push_back({tags, [a] { return Tags(a->table, a->json); }});
  CLI::App* check = AddTableCommand(
      app, "check", "Check that every tag's keys match the records (exit 1 on a mismatch)", &a->table);
  out->push_back({check, [a] { return Check(a->table); }});
  CLI::App* reindex = AddTableCommand(app, "reindex", "Rebuild every tag from its expressions", &a->table);
  out->push_back({reindex, [a] { return Reindex(a->table); }});
  CLI::App* index = AddTableCommand(app, "index", "Add a tag (replacing one of that name)", &a->table);
  index->add_option("--tag", a->def.name, "tag name")->required();
  index->add_option("--on", a->def.key_expr, "key expression")->required();
  index->add_option("--for", a->def.for_expr, "FOR expression");
  index->add_flag("--descending", a->def.descending, "descending order");
  index->add_flag("--unique", a->def.unique, "one key per value");
  out->push_back({index, [a] { return Index(a->table, a->def); }});
}

}  // namespace dbftool
