// Creating a free table: a new .dbf (and .fpt when it has memo fields, .cdx
// when it is given tags) replacing any table of that name, index and memo
// files included.
//
// The new files are written under their staged names (swap.h) and synced
// first. Over an existing table they go in through the table's journal, as
// a rewrite's do. Where no .dbf is, the .fpt and .cdx go in place first and
// the .dbf last: a check for the .dbf sees either nothing or the whole new
// table, and a create again clears what one cut short left.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/dbf/dbf_format.h"

namespace xbase {

struct CreateOptions {
  uint8_t type_byte = 0x30;   // 0x30 family (0x31/0x32 chosen by the fields), 0x03 or 0xF5
  uint8_t codepage = 0x03;    // never 0: the suite warns about unmarked tables
  bool blank_record = false;  // with one record holding every field blank
  uint32_t memo_block_size = 64;
};

// Fields are given in order (MakeField); names must be valid and unique.
// Fails with kInUse, and changes nothing, when the old table is open.
Status CreateTable(platform::Env* env, const std::string& path, const std::vector<FieldDesc>& fields,
                   const CreateOptions& options = {});

// CreateTable with a structural index of `tags`, in order, built on the new
// records, as one change: the files CreateTable and then AddTag for each
// tag would leave. A tag that cannot be built fails the create before
// anything is written.
Status CreateTableWithTags(platform::Env* env, const std::string& path, const std::vector<FieldDesc>& fields,
                           const std::vector<TagDefinition>& tags, const CreateOptions& options = {});

// Parses a field spec as people write it: "name C(10)", "amt N(12,2)",
// "flag L", "when T", "n N(5)". Types a table of the old kind cannot hold
// (T, I, Y, B, G, W, V, Q) are checked as for the 0x30 kind.
Result<FieldDesc> ParseFieldSpec(const std::string& spec, Dialect dialect = Dialect::kModern);

// Checks a field list for a table: names, duplicates, widths, limits.
Status CheckFields(const std::vector<FieldDesc>& fields, Dialect dialect);

}  // namespace xbase
