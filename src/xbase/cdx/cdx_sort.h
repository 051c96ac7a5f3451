// CdxKeySorter: (key, record) pairs in any order in, ascending (key,
// record) order out, in bounded memory.
//
// Each pair is kept as its key followed by the record number big-endian,
// so that one memcmp orders pairs exactly as a tag stores them. When the
// pairs outgrow the memory budget, the sorted run is written to a spill
// file (through the Env, beside the index being built) and the runs are
// merged at the end. Spill files carry the staged-file suffix, so a
// crashed rebuild leaves nothing that the next open of the table does not
// tidy away.
//
// Thread safety: none. A large buffer is sorted on several threads, each
// on a part of it that no other touches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace xbase {

using platform::Status;

class CdxKeySorter {
 public:
  // Spill files are named "<spill_base>.sort<N>" plus the staged suffix.
  CdxKeySorter(platform::Env* env, std::string spill_base, size_t key_length,
               size_t memory_budget);
  ~CdxKeySorter();
  CdxKeySorter(const CdxKeySorter&) = delete;
  CdxKeySorter& operator=(const CdxKeySorter&) = delete;

  // At most this many pairs will come: the buffer is taken at once at the
  // size they need (within the budget), never copied to grow.
  void ExpectAtMost(uint64_t pairs) { expected_ = pairs; }
  // `key` must be key_length bytes.
  Status Add(std::string_view key, uint32_t recno);
  using Emit = std::function<Status(std::string_view key, uint32_t recno)>;
  // Hands every pair to `emit` in order; the sorter is empty after it.
  Status Finish(const Emit& emit);
  uint64_t count() const { return count_; }
  // Bytes taken for the pairs held in memory.
  size_t held_bytes() const { return buf_.capacity(); }
  size_t spill_files() const { return runs_.size(); }
  // Threads a sort of the buffer may take (1: the caller's alone), each
  // for at least `least_per_thread` pairs; by default the machine's cores,
  // at most 8, for 32768 pairs or more each.
  void SetSortThreads(unsigned threads, size_t least_per_thread = 1 << 15) {
    threads_ = std::max(1u, threads);
    least_per_thread_ = std::max<size_t>(1, least_per_thread);
  }

 private:
  Status SortBuffer();
  Status Spill();
  Status Merge(const Emit& emit);

  platform::Env* env_;
  std::string spill_base_;
  size_t key_length_;
  size_t entry_;  // key_length + 4
  size_t budget_;  // bytes of pairs held; with the sort's 20 per pair, the memory budget
  uint64_t expected_ = 0;
  unsigned threads_;
  size_t least_per_thread_ = 1 << 15;
  // Grown by exact steps: a string's reserve may double past the budget.
  std::vector<char> buf_;
  std::vector<uint32_t> order_;
  struct Run {
    std::string path;
    uint64_t entries = 0;
  };
  std::vector<Run> runs_;
  uint64_t count_ = 0;
};

}  // namespace xbase
