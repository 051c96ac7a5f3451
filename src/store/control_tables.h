// The control tables: local data\ddirpath, data\pass and the shared
// company and upgrades, opened the one way the tool opens them: each in a
// free work area (which becomes current), shared, with optimistic table
// buffering, under its own alias. `pass` relies on exclusive opening being
// off rather than asking for shared mode, as the tool always has.
//
// Thread safety: as the Session.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"
#include "store/workstation.h"
#include "xbase/session.h"

namespace store {

enum class ControlTable { kDdirpath, kPass, kCompany, kUpgrades };

// The workstation's directory table below the local root: the first thing
// a run reads, so what makes a folder an installation.
inline constexpr const char* kDdirpathTable = "data\\ddirpath";

// The alias each is opened under ("ddirpath", "pass", "company", "upgrades").
const char* ControlAlias(ControlTable t);
// Its name as the tool writes it: local data\ddirpath and data\pass,
// `ddir` + "company" and `ddir` + "upgrades".
std::string ControlTablePath(const Workstation& ws, ControlTable t);

// Leaves the table on record 1, the record a fresh open stands on whether
// or not it is marked deleted ("the first record"), or at end of file when
// the table holds none.
platform::Status OpenControlTable(xbase::Session* session, const Workstation& ws, ControlTable t);

// Whether the record of `pass` the tool reads and stamps is there to use:
// the table holds a record 1 and it is not marked deleted. The failure
// names the table and what to do about it.
platform::Status CheckVersionRecord(const xbase::Session& session, const Workstation& ws);
// Its words for a `pass` named `name` that holds no record, or whose record
// 1 is marked deleted.
std::string UnusableVersionRecord(const std::string& name, bool no_record);

// A character field of the current record of the table under `alias`,
// blanks removed from both ends. At end of file the field reads blank.
platform::Result<std::string> ReadTrimmedField(const xbase::Session& session, std::string_view alias,
                                               std::string_view field);

// `ddirpath.ddirpath` of the record the table stands on, trimmed: `ddir`.
platform::Result<std::string> ReadDdir(const xbase::Session& session);

// The widest label of the ladder; pass.version must hold it.
inline constexpr size_t kLabelWidth = 7;

// Makes `pass` current, writes `label` into `version` of its record 1
// and commits the buffered change. A label that the field cannot
// hold whole is refused rather than cut, since a cut label would make the
// next run repeat steps.
platform::Status StampLabel(xbase::Session* session, std::string_view label);

}  // namespace store
