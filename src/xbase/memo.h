// MemoFile: the .fpt memo file, an array of fixed-size blocks.
//
// Header (512 bytes): next free block (u32 big-endian) at 0, block size
// (u16 big-endian) at 6, zeros elsewhere. A memo is a block header (type
// u32 BE, 1 = text; length u32 BE) followed by its bytes, taking
// ceil((8 + length) / block size) consecutive blocks. The first memo block
// is ceil(512 / block size). Empty memos have no block (pointer 0).
//
// Appends go to the next free block under the memo lock (shared mode) and
// advance the header; blocks are never shared between two pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "xbase/dbf/record.h"

namespace xbase {

class MemoFile final : public MemoReader {
 public:
  static Result<std::unique_ptr<MemoFile>> Open(platform::Env* env, const std::string& path,
                                                platform::Access access, platform::Share share);
  // Creates an empty memo file (header only, padded to the first block).
  static Result<std::unique_ptr<MemoFile>> Create(platform::Env* env, const std::string& path,
                                                  uint32_t block_size = 64);

  uint32_t block_size() const { return block_size_; }
  uint32_t first_block() const { return (512 + block_size_ - 1) / block_size_; }
  uint32_t next_free() const { return next_free_; }
  const std::string& path() const { return file_->path(); }

  Status ReadMemo(uint32_t block, std::string* data) override;
  // Reads the block header too (the type is carried over by rewrites).
  Status ReadBlock(uint32_t block, uint32_t* type, std::string* data);
  // Writes a new memo at the next free block; returns its block number.
  Result<uint32_t> Append(std::string_view data, uint32_t type = 1);
  // Replaces the memo at `block` (0 = none): in place when the new text
  // fits the blocks the old one holds, else appended. Returns the block
  // the record must point at (0 for an empty text).
  Result<uint32_t> Replace(uint32_t block, std::string_view data, uint32_t type = 1);
  Status Sync();
  // Writes a copy of the whole file to a new file at `path` (synced).
  Status CopyTo(platform::Env* env, const std::string& path);
  // Re-reads the header (another program may have appended).
  Status Refresh();

 private:
  MemoFile(std::unique_ptr<platform::File> f, bool shared) : file_(std::move(f)), shared_(shared) {}
  Status ReadHeader();
  Status WriteNextFree();

  std::unique_ptr<platform::File> file_;
  bool shared_;
  uint32_t block_size_ = 64;
  uint32_t next_free_ = 8;
  uint64_t size_ = 0;
};

}  // namespace xbase
