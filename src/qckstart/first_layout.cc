#include "qckstart/first_layout.h"

#include "store/paths.h"

namespace qckstart {

using namespace types;

const std::map<std::string, LayoutStart::Table>& FirstLabelStart::Tables() {
  // The payment tables' two description columns that 5.06 renames before
  // it adds columns of the same names again.
  static const std::vector<Column> kPayments = {{"pa_desc11", C(10)}, {"pa_desc12", C(10)}};
  static const std::map<std::string, Table> kTables = {
      // 13.62 adds its columns where missing, then fills them from the accounts.
      {"ub\\data\\xacct",
       {{{"ac_acct", C(8)}, {"ac_suffix", N(3)}, {"ac_name", C(30)}, {"ac_last", C(20)}}, {}}},
      {"ub\\data\\ub_pay", {kPayments, {}}},
      {"ub\\data\\ub_off", {kPayments, {}}},
      // Tested for, or given columns where missing, by 13.71 to 14.43.
      {"data\\pass", {}},
      {"ap\\data\\ap_items", {}},
      {"ar\\data\\ar_work", {}},
      {"ar\\data\\ar_temppayx", {}},
      {"ub\\data\\ub_userset", {}},
      {"gl\\data\\gl_reports", {}},
      // 14.20 moves the bl settings out of these two.
      {"//company", {{{"bl_eren", L}, {"bl_epath", C(100)}}, {}}},
      {"//bl\\bl_setup", {}},
  };
  return kTables;
}

FirstLabelStart::FirstLabelStart(const store::Workstation* ws) : ws_(ws) {
  for (const auto& [name, table] : Tables()) {
    const bool shared = name.rfind("//", 0) == 0;
    const std::string tool = shared ? ws->Shared(name.substr(2)) : ws->Local(name);
    by_key_[LayoutKey(*ws, store::TableFile(tool))] = table;
  }
}

std::optional<LayoutStart::Table> FirstLabelStart::TableAt(std::string_view table) {
  auto it = by_key_.find(LayoutKey(*ws_, store::TableFile(table)));
  if (it == by_key_.end()) return std::nullopt;
  return it->second;
}

bool FirstLabelStart::FileAt(std::string_view path) { return by_key_.count(LayoutKey(*ws_, path)) > 0; }

bool FirstLabelStart::FolderAt(std::string_view) {
  // The steps make their folders when missing; that any was there already
  // changes nothing a check looks at.
  return false;
}

}  // namespace qckstart
