// The layout of a workstation at the ladder's first label, 1.05, as far as
// the steps look at it: the tables the guards of the steps test for and
// the columns they ask after or rename, with their types. It is where
// LayoutOps starts when it works out what the steps up to a label leave
// (`upgradeit --check`): a guard answers as a workstation that went up the
// ladder from 1.05 saw it.
//
// What the list leaves out does not exist at 1.05 as far as the guards
// are concerned: the tables and files the steps create or copy only when
// missing (glbegwork, pdfs, bl_usersetup, fciv.exe and the run-time
// library files), and the columns the steps add only when missing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qckstart/layout_ops.h"
#include "store/workstation.h"

namespace qckstart {

class FirstLabelStart final : public LayoutStart {
 public:
  // REQUIRES: ws outlives the object; ws has its ddir (shared names).
  explicit FirstLabelStart(const store::Workstation* ws);

  std::optional<Table> TableAt(std::string_view table) override;
  bool FileAt(std::string_view path) override;
  bool FolderAt(std::string_view path) override;

  // The tables of the list, by their names below the local root
  // ("ub\\data\\xacct") or, for shared ones, below ddir with "//" first
  // ("//company").
  static const std::map<std::string, Table>& Tables();

 private:
  const store::Workstation* ws_;
  std::map<std::string, Table> by_key_;  // LayoutKey of each table's .dbf
};

}  // namespace qckstart
