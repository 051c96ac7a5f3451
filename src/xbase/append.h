// Appending the records of another table by field name.
#pragma once

#include <cstdint>

#include "xbase/table.h"

namespace xbase {

struct AppendStats {
  uint32_t appended = 0;
  uint32_t skipped_deleted = 0;
};

// Appends every record of `source` to `dest`, in stored order. Fields are
// matched by name ignoring case; a field of the source that `dest` lacks is
// not carried, a field of `dest` that the source lacks stays blank, and
// same-named fields of another type or width are converted (conversion.h).
// Records marked deleted in the source are passed over, like every record
// loop of the engine. Memo texts are copied into dest's memo file.
Status AppendFrom(Table* dest, Table* source, AppendStats* stats = nullptr);

}  // namespace xbase
