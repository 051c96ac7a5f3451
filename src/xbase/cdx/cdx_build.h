// What the engine knows about a tag of a table (can it compute the tag's
// keys exactly as the run time does?), and writing a whole index file from
// a table's records: every tag either built in one pass over the records,
// or carried over byte for byte from the old file.
//
// A tag is buildable only when every key it holds can be recomputed
// exactly: machine order (signature 1, no collation), key and FOR
// expressions that compile and carry no inexact step, a key format whose
// length and null prefix are the stored ones. Anything else is kept as the
// run time wrote it, or the operation that would need it fails.
//
// Thread safety: none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "xbase/cdx/cdx_file.h"
#include "xbase/cdx/cdx_writer.h"
#include "xbase/cdx/key.h"
#include "xbase/dbf/index_set.h"
#include "xbase/expr/expr.h"

namespace xbase {

struct CdxTagState {
  TagInfo info;
  bool key_compiled = false;  // `key` holds the compiled key expression
  Expr key;
  Expr cond;                  // compiled FOR clause, when has_for
  bool has_for = false;
  KeyFormat format;           // as stored: length, type, null prefix
  // Fields (and the deletion flag) the tag's keys may depend on: a
  // superset, found in the expression text when it does not compile.
  std::vector<int> used_fields;
  bool uses_deleted = false;

  // The key of record `v`; *in is false (and *key left) when the FOR
  // clause keeps the record out of the tag.
  Status KeyOf(const RecordView& v, bool* in, std::string* key) const;
};

// Sizes up a tag of a table with the given layout and alias.
CdxTagState AnalyzeTag(const CdxTag& tag, const DbfHeader& header, const std::string& alias);

// The definition of a tag to build anew on `header` from the tag's stored
// expressions: the key length comes from the expressions (a changed column
// may change it). Fails when the expressions cannot give exact keys.
struct CdxBuildPlan {
  CdxTagDef def;
  Expr key;
  Expr cond;
  bool has_for = false;
  KeyFormat format;

  // As CdxTagState::KeyOf.
  Status KeyOf(const RecordView& v, bool* in, std::string* key) const;
};
Result<CdxBuildPlan> PlanBuild(const std::string& name, const std::string& key_expr,
                               const std::string& for_expr, uint8_t options, bool descending,
                               const DbfHeader& header, const std::string& alias);
// The same for a tag as an open index describes it.
Result<CdxBuildPlan> PlanBuild(const TagInfo& tag, const DbfHeader& header, const std::string& alias);

// Records, in order, to build tags from.
class CdxRecordSource {
 public:
  virtual ~CdxRecordSource() = default;
  virtual const DbfHeader& header() const = 0;
  virtual uint32_t count() const = 0;
  virtual MemoReader* memo() const = 0;
  // Records first .. first+n-1, back to back.
  virtual Status Read(uint32_t first, uint32_t n, std::string* out) = 0;
};
// An open table's records as they are on disk.
std::unique_ptr<CdxRecordSource> TableRecords(Table* table);
// The records of an open table file (a staged rewrite), laid out as `header`.
Result<std::unique_ptr<CdxRecordSource>> FileRecords(platform::File* dbf, const DbfHeader& header,
                                                     MemoReader* memo);

// One tag of a file being written.
struct CdxTagJob {
  int copy_from = -1;  // tag of the old file to carry over, or -1
  CdxBuildPlan build;  // when copy_from < 0
};

// Streams the records once into a sorter per built tag, then writes the
// file at out_path (synced) with the tags in `jobs` order. `old` may be
// null when nothing is copied. Nothing is left at out_path on failure.
Status WriteCdxFile(platform::Env* env, const std::string& out_path, CdxFile* old,
                    std::vector<CdxTagJob>& jobs, CdxRecordSource* records);

// A job per tag of an open index, in its order, for rebuilding the file:
// each tag built anew from its stored expressions, or carried over byte
// for byte when it cannot be built here.
Result<std::vector<CdxTagJob>> RebuildJobs(const std::vector<TagInfo>& tags, const DbfHeader& header,
                                           const std::string& alias);

// Pairs a built tag holds for the records, in tag order: for the checks.
Status ExpectedPairs(platform::Env* env, const std::string& spill_base, const CdxBuildPlan& plan,
                     CdxRecordSource* records,
                     const std::function<Status(std::string_view, uint32_t)>& emit);

}  // namespace xbase
