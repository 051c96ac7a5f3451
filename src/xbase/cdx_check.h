// The structural check of a compound index: what a reader of the file
// relies on, tag by tag. Whether the keys agree with the table's records
// is cdx_ops.h's CheckIndexAgainstTable.
//
// Per tree: every node decodes (counts, bit widths and masks, key data
// inside the page); the root flag on the root only; leaves all at one
// depth, non-empty unless the root; pairs strictly ascending by (key,
// record), record numbers non-zero; each interior entry equal to the
// last pair of its child; siblings linked both ways along every level with
// 0xFFFFFFFF at the ends; each leaf's free-space word exact. Across the
// file: no page used twice (headers included), the free list inside the
// file, unused by tags and empty. Pages nothing reaches are counted, not
// faulted: the run time's own files have them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xbase/cdx/cdx_file.h"

namespace xbase {

struct CdxTagStats {
  std::string name;  // "" for the directory
  uint64_t keys = 0;
  int depth = 0;  // 1 = the root is a leaf
  uint64_t leaves = 0;
  uint64_t interior = 0;
};

struct CdxCheckReport {
  struct Problem {
    int tag;  // tag index, CdxFile::kDirectory, or kFile
    std::string text;
  };
  static constexpr int kFile = -2;
  std::vector<Problem> problems;
  std::vector<CdxTagStats> tags;  // the directory first, then tags() order
  uint64_t free_pages = 0;
  uint64_t unreachable_pages = 0;
  bool ok() const { return problems.empty(); }
};

// Fills *report and returns kCorrupt (with the first problems) when the
// structure is damaged; an I/O failure is returned as such.
Status CheckCdxStructure(CdxFile* file, CdxCheckReport* report);

}  // namespace xbase
