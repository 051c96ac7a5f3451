// Writing a whole structural index file for a rewritten table: each tag
// either carried over from the old file byte for byte (its pages moved,
// offsets relocated) or built in bulk from the new records.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "xbase/dbf/index_set.h"

namespace xbase {

struct TagSource {
  TagInfo info;
  bool copy = false;  // carry the old tag's pages; else build from the records
};

// Writes a complete .cdx at out_path (synced). Tags come in `tags` order.
// Copied tags come from `old_index`, the old table's open index (it holds
// the file exclusively, so only it can read it). Built tags read the
// records of the open table file `dbf`, laid out as `header`; memo fields
// through `memo` (may be null).
Status WriteIndexFile(platform::Env* env, const std::string& out_path, IndexSet* old_index,
                      const std::vector<TagSource>& tags, platform::File* dbf,
                      const DbfHeader& header, MemoReader* memo);

}  // namespace xbase
