// CdxIndex: a table's structural .cdx as its Table uses it (IndexSet).
//
// Keeping tags right: after every append or change the key of each
// buildable tag is recomputed for the record's old and new bytes, and a
// pair that differs is taken out and put in again, in place. For a shared
// table this happens under the index lock, one counter step per record
// change, so that other programs always find a consistent tree. A table
// held exclusively is kept the same way until many records have changed;
// then the tags stop following and are rebuilt in bulk (a new file,
// swapped in) at the next Flush or the next use of an order.
//
// A tag the engine cannot build (named collation, bitmap, an expression
// it cannot evaluate exactly) cannot follow a change either: a change to a
// field its expressions name fails with kUnsupported naming the tag, and
// so does every append.
//
// Unique tags hold the lowest record of each key value; when that record
// leaves the key, the table is searched for the next one.
//
// Thread safety: none; belongs to its Table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/cdx/cdx_build.h"
#include "xbase/cdx/cdx_file.h"
#include "xbase/dbf/index_set.h"

namespace xbase {

class CdxIndex final : public IndexSet {
 public:
  static Result<std::unique_ptr<CdxIndex>> Open(platform::Env* env, Table* table, const std::string& path);
  ~CdxIndex() override;

  const std::vector<TagInfo>& tags() const override { return infos_; }
  Status CheckChange(const RecordView* before, const RecordView& after) override;
  Status OnAppend(const RecordView& rec) override;
  Status OnChange(const RecordView& before, const RecordView& after) override;
  // A split at each level of a tag and a new root: 8 pages a tag.
  uint64_t GrowthPerRecord() const override { return infos_.size() * 8 * cdx::kPageSize; }
  Status Flush() override;
  Status WriteOut() override;
  Result<std::unique_ptr<OrderCursor>> OpenOrder(std::string_view tag) override;

  // For the tag operations: the open file (its tags in tags() order), what
  // is known of each tag, and the alias expressions are compiled with.
  CdxFile* file() { return file_.get(); }
  const CdxTagState& state(size_t i) const { return states_[i]; }
  const std::string& alias() const { return alias_; }
  const std::string& path() const { return path_; }
  // Rebuilds the tags whose in-place upkeep was given up (see above).
  Status CatchUp();
  // Changes whenever the file was swapped for a rebuilt one.
  uint64_t epoch() const { return epoch_; }
  // In-place changes after which a table held exclusively rebuilds its tags
  // instead (tests lower it).
  void set_defer_after(uint64_t n) { defer_after_ = n; }

 private:
  CdxIndex(platform::Env* env, Table* table, std::string path);
  Status Load();
  Status Apply(const RecordView* before, const RecordView& after);
  Status Insert(size_t tag, const std::string& key, uint32_t recno);
  Status Remove(size_t tag, const std::string& key, uint32_t recno);
  Result<uint32_t> LowestWithKey(size_t tag, const std::string& key, uint32_t except);
  bool Touches(const CdxTagState& s, const RecordView& before, const RecordView& after) const;
  std::string TableName() const;

  platform::Env* env_;
  Table* table_;
  std::string path_;
  std::string alias_;
  std::unique_ptr<CdxFile> file_;
  std::vector<CdxTagState> states_;
  std::vector<TagInfo> infos_;
  uint64_t changes_ = 0;
  uint64_t defer_after_ = 0;  // 0: never defer
  bool stale_ = false;
  uint64_t epoch_ = 0;
  friend class CdxOrder;
};

}  // namespace xbase
