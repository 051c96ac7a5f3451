// Looking at a table's files without opening the table in the engine: no
// lock, no recovery of an unfinished rewrite, nothing written. For the
// plan of a run, which may change nothing.
#pragma once

#include <functional>
#include <string>

#include "platform/env.h"
#include "xbase/dbf/dbf_format.h"
#include "xbase/dbf/record.h"

namespace store {

// The header of the table file at the host path.
platform::Result<xbase::DbfHeader> PeekHeader(platform::Env* env, const std::string& host_dbf);

// Calls `fn` for each record that is not marked deleted (with
// `with_deleted`, each record), in stored order, until it returns false.
// Memo fields cannot be read this way.
platform::Status PeekRecords(platform::Env* env, const std::string& host_dbf,
                             const std::function<bool(const xbase::RecordView&)>& fn, bool with_deleted = false);

}  // namespace store
