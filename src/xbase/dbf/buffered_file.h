// BufferedFile: a write-back cache in front of a table file whose records
// nobody else can change or see changed: open exclusively, or shared under
// the whole-table lock (Table::LockAll). A record loop then reads and
// writes the file in a few large pieces instead of one system call per
// record.
//
// Reads and writes go through blocks of the file held in memory; a written
// block reaches the file when it is evicted (the least recently used one,
// once `blocks` are held), on Flush() and on Sync(), which flushes first.
// So whatever reads the file by another handle must Sync() this one before
// (Table::Flush does), and a write failure may surface at a later call; a
// block whose write failed stays in the cache, and every later Flush or
// Sync reports it again until it is written. Locks pass through.
//
// Thread safety: none, like the Table that owns it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/env.h"

namespace xbase {

class BufferedFile final : public platform::File {
 public:
  static constexpr size_t kDefaultBlockSize = 64 * 1024;
  static constexpr size_t kDefaultBlocks = 16;

  explicit BufferedFile(std::unique_ptr<platform::File> base, size_t block_size = kDefaultBlockSize,
                        size_t blocks = kDefaultBlocks);
  // Writes what is still dirty; a failure there has no caller to go to, so
  // owners flush first (Table::Close does).
  ~BufferedFile() override;

  platform::Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override;
  platform::Status WriteAt(uint64_t offset, const void* buf, size_t n) override;
  platform::Status Size(uint64_t* size) override;
  platform::Status Truncate(uint64_t size) override;
  platform::Status Sync() override;
  platform::Status Lock(uint64_t offset, uint64_t length) override { return base_->Lock(offset, length); }
  platform::Status Unlock(uint64_t offset, uint64_t length) override { return base_->Unlock(offset, length); }
  const std::string& path() const override { return base_->path(); }

  // Writes every dirty block, in the order of the file.
  platform::Status Flush();
  // The file itself, once Flush() has succeeded; this object is then empty.
  std::unique_ptr<platform::File> Release();

 private:
  struct Block {
    std::string data;       // the block's bytes that exist in the file (or are written)
    size_t dirty_from = 0;  // dirty range [dirty_from, dirty_to) within data
    size_t dirty_to = 0;
    std::list<uint64_t>::iterator lru;
    bool dirty() const { return dirty_to > dirty_from; }
  };

  platform::Status Init();
  // The block with this index, read from the file when it is not held.
  platform::Result<Block*> Get(uint64_t index);
  Block* Remember(uint64_t index, Block* b);
  platform::Status WriteBack(uint64_t index, Block* b);

  std::unique_ptr<platform::File> base_;
  const size_t block_size_;
  const size_t max_blocks_;
  std::unordered_map<uint64_t, Block> blocks_;
  std::list<uint64_t> lru_;  // most recently used first
  uint64_t size_ = 0;        // the file's size with the cached writes
  bool known_size_ = false;
  // The block Get returned last (map nodes stay put until erased).
  Block* last_ = nullptr;
  uint64_t last_index_ = 0;
};

}  // namespace xbase
