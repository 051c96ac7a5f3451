// Writing a whole structural index file for a rewritten table: each tag
// either carried over from the old file byte for byte (its pages moved,
// offsets relocated) or built in bulk from the new records.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "xbase/index_set.h"

namespace xbase {

struct TagSource {
  TagInfo info;
  bool copy = false;  // carry the old tag's pages; else build from the records
};

// Writes a complete .cdx at out_path (synced). Tags come in `tags` order.
// Built tags read the records of the table file `dbf_path`, laid out as
// `header`; memo fields through `memo` (may be null).
Status WriteIndexFile(platform::Env* env, const std::string& out_path, const std::string& old_cdx_path,
                      const std::vector<TagSource>& tags, const std::string& dbf_path,
                      const DbfHeader& header, MemoReader* memo);

}  // namespace xbase
