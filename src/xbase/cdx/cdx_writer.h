// Building compound index files from scratch.
//
// CdxTreeBuilder turns (key, record) pairs, given in ascending order, into
// a tag's B+-tree in one pass: leaves are filled left to right as full as
// they go, each level keeps one open node, and a full node is written as
// soon as the page of its right sibling is known. Memory stays at one page
// per level, whatever the number of keys.
//
// CdxWriter lays out a whole file the way the run time does for a fresh
// index: bag header at 0, the directory's leaf at 0x400, then per tag its
// 1024-byte header followed by its nodes, tags in creation order. No free
// pages, change counter 0, size a multiple of 512. A tag it cannot build
// (named collation, bitmap, an expression the engine cannot evaluate) is
// carried over from the old file with CopyTag: its pages byte for byte,
// only the page pointers relocated.
//
// Thread safety: none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "xbase/cdx/cdx_file.h"
#include "xbase/cdx/cdx_format.h"

namespace xbase {

class CdxPageSink {
 public:
  virtual ~CdxPageSink() = default;
  // A fresh page offset.
  virtual Result<uint32_t> Allocate() = 0;
  virtual Status Write(uint32_t offset, const std::string& page) = 0;
};

class CdxTreeBuilder {
 public:
  // `unique`: only the first pair of each key is kept.
  CdxTreeBuilder(CdxPageSink* sink, int key_length, char fill, bool unique);
  // Pairs must come in strictly ascending (key, record) order; keys are
  // exactly key_length bytes.
  Status Add(std::string_view key, uint32_t recno);
  // Writes the open nodes and returns the root's offset.
  Result<uint32_t> Finish();
  uint64_t key_count() const { return keys_; }

 private:
  struct Level {
    cdx::Node node;
    uint32_t off = 0;
    uint32_t left = cdx::kNoPage;
    size_t fresh = 0;      // leaf: key bytes so far
    uint32_t max_rec = 0;  // leaf: largest record so far
    int prev_trail = 0;    // leaf: trailing count of the last key
  };
  Status OpenLevel();
  Status Flush(size_t level, bool last, bool root);
  Status Push(size_t level, std::string_view key, uint32_t recno, uint32_t child);

  CdxPageSink* sink_;
  int key_length_;
  char fill_;
  bool unique_;
  std::vector<Level> levels_;
  std::string prev_key_;
  uint32_t prev_rec_ = 0;
  bool have_prev_ = false;
  uint64_t keys_ = 0;
  std::string page_;
};

struct CdxTagDef {
  std::string name;  // at most 10 letters, digits or '_'; stored upper case
  std::string key_expr;
  std::string for_expr;
  int key_length = 0;
  char fill = ' ';
  // kOptUnique, kOptNullable, kOptCandidate as the tag needs; the writer
  // adds the compact and compound bits and the FOR bit itself.
  uint8_t options = 0;
  bool descending = false;
};

class CdxWriter final : public CdxPageSink {
 public:
  // Creates (or truncates) the file at `path`.
  static Result<std::unique_ptr<CdxWriter>> Create(platform::Env* env, const std::string& path);
  ~CdxWriter() override;

  // A tag built from pairs: BeginTag, Add in ascending order, EndTag.
  Status BeginTag(const CdxTagDef& def);
  Status Add(std::string_view key, uint32_t recno);
  Status EndTag();
  // Tag `tag` of `from`, carried over page by page.
  Status CopyTag(CdxFile* from, int tag);
  // Writes the directory and the bag header and syncs the file. The
  // writer is done after it, whatever the outcome.
  Status Finish();

  const std::string& path() const { return path_; }

 private:
  CdxWriter(std::string path, std::unique_ptr<platform::File> file);
  Result<uint32_t> Allocate() override;
  Status Write(uint32_t offset, const std::string& page) override;
  Status NewEntry(const std::string& name, uint32_t* header_off);
  Status FlushPages();
  // Where CopyTag puts the pages of the tag it carries over.
  struct PageMoves {
    std::map<uint32_t, uint32_t> to;  // old offset -> new offset
    std::vector<uint32_t> order;      // old offsets, as the walk met them
  };
  Status PlaceTagPages(CdxFile* from, int tag, PageMoves* moves);
  Status RelocateTagPages(CdxFile* from, int tag, const PageMoves& moves);

  std::string path_;
  std::unique_ptr<platform::File> file_;
  uint64_t next_page_;
  bool directory_page_free_ = false;
  struct Entry {
    std::string key;  // name padded to 10
    uint32_t header_off;
  };
  std::vector<Entry> entries_;
  // Pages not yet written, by offset: written in runs of neighbours.
  std::map<uint32_t, std::string> pending_;
  // The tag being built.
  std::unique_ptr<CdxTreeBuilder> builder_;
  CdxTagDef def_;
  uint32_t header_off_ = 0;
};

// Checks a tag name and returns it in upper case.
Result<std::string> CdxTagName(std::string_view name);

}  // namespace xbase
