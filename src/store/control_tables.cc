#include "store/control_tables.h"

#include "xbase/convert.h"

namespace store {

using platform::ErrorCode;
using platform::Result;
using platform::Status;

const char* ControlAlias(ControlTable t) {
  switch (t) {
    case ControlTable::kDdirpath: return "ddirpath";
    case ControlTable::kPass: return "pass";
    case ControlTable::kCompany: return "company";
    case ControlTable::kUpgrades: return "upgrades";
  }
  return "";
}

std::string ControlTablePath(const Workstation& ws, ControlTable t) {
  switch (t) {
    case ControlTable::kDdirpath: return ws.Local("data\\ddirpath");
    case ControlTable::kPass: return ws.Local("data\\pass");
    case ControlTable::kCompany: return ws.Shared("company");
    case ControlTable::kUpgrades: return ws.Shared("upgrades");
  }
  return "";
}

Status OpenControlTable(xbase::Session* session, const Workstation& ws, ControlTable t) {
  const std::string name = ControlTablePath(ws, t);
  ASSIGN_OR_RETURN(std::string host, ws.HostTable(name));
  xbase::UseOptions o;
  o.alias = ControlAlias(t);
  o.in_free_area = true;
  o.mode = t == ControlTable::kPass ? xbase::UseOptions::Mode::kDefault : xbase::UseOptions::Mode::kShared;
  RETURN_IF_ERROR(session->Use(host, o).WithContext("cannot open " + name));
  session->current()->SetBuffering(xbase::Buffering::kOptimisticTable);
  return Status::OK();
}

Result<std::string> ReadTrimmedField(const xbase::Session& session, std::string_view alias,
                                     std::string_view field) {
  int area = session.FindAlias(alias);
  if (area == 0)
    return Status::Error(ErrorCode::kNoTable,
                         "cannot read " + std::string(alias) + "." + std::string(field) +
                             ": no table is open under the alias " + std::string(alias));
  ASSIGN_OR_RETURN(xbase::Value v, session.Area(area)->Get(field));
  if (v.type != xbase::ValueType::kChar)
    return platform::InvalidArgument(std::string(alias) + "." + std::string(field) + " is not a character field");
  return std::string(xbase::TrimBlanks(v.text));
}

Result<std::string> ReadDdir(const xbase::Session& session) {
  return ReadTrimmedField(session, "ddirpath", "ddirpath");
}

Status StampLabel(xbase::Session* session, std::string_view label) {
  const std::string what = "cannot record version " + std::string(label) + " in pass";
  RETURN_IF_ERROR(session->Select("pass").WithContext(what));
  xbase::Table* pass = session->current();
  int field = pass->FieldIndex("version");
  if (field < 0) return platform::NotFound(what + ": the table has no field version");
  const xbase::FieldDesc& f = pass->header().fields[field];
  if (f.type != 'C') return platform::InvalidArgument(what + ": pass.version is not a character field");
  if (label.size() > f.length)
    return Status::Error(ErrorCode::kLimit, what + ": pass.version holds " + std::to_string(f.length) +
                                                " characters and the label needs " +
                                                std::to_string(label.size()));
  RETURN_IF_ERROR(pass->Put(field, xbase::Value::Char(std::string(label))).WithContext(what));
  return pass->Commit().WithContext(what + " (commit)");
}

}  // namespace store
