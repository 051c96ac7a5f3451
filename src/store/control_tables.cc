/*
 * Names, opens, checks, reads and stamps the control tables. An enum value becomes an alias and a
 * Windows-style name; OpenControlTable has the workstation turn that name into a host path and
 * leaves the open table in the Session, where the reading and stamping functions find it again by
 * alias. A table must therefore be opened before its record is checked, read or stamped. Errors
 * carry the Windows-style name or the alias, so the user can tell which table is meant.
 */
#include "store/control_tables.h"

#include "xbase/base/value_text.h"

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
  // Reached only with a value outside the enum, since each enumerator returns from the switch.
  return "";
}

std::string ControlTablePath(const Workstation& ws, ControlTable t) {
  switch (t) {
    case ControlTable::kDdirpath: return ws.Local(kDdirpathTable);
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
  xbase::Table* table = session->current();
  // Set before anything is written, so that the Put in StampLabel stays buffered until its Commit.
  table->SetBuffering(xbase::Buffering::kOptimisticTable);
  // An empty table has no record 1 to go to. It still opens without error, and for pass
  // CheckVersionRecord reports the lack later.
  if (table->record_count() > 0) RETURN_IF_ERROR(table->Go(1).WithContext("cannot read " + name));
  return Status::OK();
}

std::string UnusableVersionRecord(const std::string& name, bool no_record) {
  if (no_record)
    return name + " holds no record, so the version of this workstation cannot be read. Put its record back (from "
                  "a backup) and run again.";
  return "record 1 of " + name +
         ", which holds the version of this workstation, is marked deleted. Recall the record (take its deletion "
         "mark off) and run again.";
}

Status CheckVersionRecord(const xbase::Session& session, const Workstation& ws) {
  const std::string name = ControlTablePath(ws, ControlTable::kPass);
  int area = session.FindAlias("pass");
  if (area == 0) return Status::Error(ErrorCode::kNoTable, "cannot read " + name + ": it is not open");
  const xbase::Table* pass = session.Area(area);
  if (pass->record_count() == 0)
    return Status::Error(ErrorCode::kEndOfFile, "Upgrade is not offered: " + UnusableVersionRecord(name, true));
  // deleted() speaks for the current record, so the mark counts only while the table stands on
  // record 1. The session is const here and the table is not moved.
  if (pass->recno() == 1 && pass->deleted())
    return Status::Error(ErrorCode::kNotFound, "Upgrade is not offered: " + UnusableVersionRecord(name, false));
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
  // Other types do not carry their value as text, so a wrongly typed field is reported instead of
  // being read as blank.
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
  // The record the label was read from, whatever moved the table since.
  if (pass->recno() != 1 || pass->eof()) RETURN_IF_ERROR(pass->Go(1).WithContext(what));
  int field = pass->FieldIndex("version");
  if (field < 0) return platform::NotFound(what + ": the table has no field version");
  const xbase::FieldDesc& f = pass->header().fields[field];
  if (f.type != 'C') return platform::InvalidArgument(what + ": pass.version is not a character field");
  // A label as long as the field still fits; one of 7 characters in a field of 5 is refused before
  // anything is put in the buffer.
  if (label.size() > f.length)
    return Status::Error(ErrorCode::kLimit, what + ": pass.version holds " + std::to_string(f.length) +
                                                " characters and the label needs " +
                                                std::to_string(label.size()));
  RETURN_IF_ERROR(pass->Put(field, xbase::Value::Char(std::string(label))).WithContext(what));
  // Put has changed only the buffer so far. The added "(commit)" tells a failure here from one in
  // the steps before.
  return pass->Commit().WithContext(what + " (commit)");
}

}  // namespace store
