#include "xbase/dbf/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace xbase {

using platform::Result;
using platform::Status;

BufferedFile::BufferedFile(std::unique_ptr<platform::File> base, size_t block_size, size_t blocks)
    : base_(std::move(base)),
      block_size_(std::max<size_t>(block_size, 512)),
      max_blocks_(std::max<size_t>(blocks, 1)) {}

BufferedFile::~BufferedFile() {
  if (base_) Flush().IgnoreError();
}

Status BufferedFile::Init() {
  if (known_size_) return Status::OK();
  RETURN_IF_ERROR(base_->Size(&size_));
  known_size_ = true;
  return Status::OK();
}

Status BufferedFile::WriteBack(uint64_t index, Block* b) {
  if (!b->dirty()) return Status::OK();
  RETURN_IF_ERROR(
      base_->WriteAt(index * block_size_ + b->dirty_from, b->data.data() + b->dirty_from, b->dirty_to - b->dirty_from));
  b->dirty_from = b->dirty_to = 0;
  return Status::OK();
}

Result<BufferedFile::Block*> BufferedFile::Get(uint64_t index) {
  // A record loop asks for the same block record after record; it is
  // already the most recently used.
  if (last_ != nullptr && last_index_ == index) return last_;
  auto it = blocks_.find(index);
  if (it != blocks_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return Remember(index, &it->second);
  }
  std::string room;  // the victim's, so that a stream of blocks allocates nothing
  if (blocks_.size() >= max_blocks_) {
    const uint64_t victim = lru_.back();
    Block& v = blocks_.at(victim);
    RETURN_IF_ERROR(WriteBack(victim, &v));
    room = std::move(v.data);
    lru_.pop_back();
    blocks_.erase(victim);
    if (victim == last_index_) last_ = nullptr;
  }
  Block b;
  const uint64_t start = index * block_size_;
  if (start < size_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block_size_, size_ - start));
    b.data = std::move(room);
    b.data.resize(want);
    size_t got = 0;
    RETURN_IF_ERROR(base_->ReadAt(start, b.data.data(), want, &got));
    // Beyond what the file holds lies a hole that cached writes made: zeros.
    std::fill(b.data.begin() + static_cast<std::ptrdiff_t>(got), b.data.end(), '\0');
  }
  lru_.push_front(index);
  b.lru = lru_.begin();
  return Remember(index, &blocks_.emplace(index, std::move(b)).first->second);
}

BufferedFile::Block* BufferedFile::Remember(uint64_t index, Block* b) {
  last_index_ = index;
  last_ = b;
  return b;
}

Status BufferedFile::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
  *got = 0;
  RETURN_IF_ERROR(Init());
  if (offset >= size_ || n == 0) return Status::OK();
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  if (n >= 4 * block_size_) {
    // A large read (a structure change streaming the table) goes to the
    // file itself, once what is cached has been written.
    RETURN_IF_ERROR(Flush());
    return base_->ReadAt(offset, buf, n, got);
  }
  char* out = static_cast<char*>(buf);
  while (*got < n) {
    const uint64_t at = offset + *got;
    ASSIGN_OR_RETURN(Block * b, Get(at / block_size_));
    const size_t in = static_cast<size_t>(at % block_size_);
    // A block held since before a write further on grew the file: what
    // lies between is a hole.
    const uint64_t start = at - in;
    const size_t valid = static_cast<size_t>(std::min<uint64_t>(block_size_, size_ - start));
    if (b->data.size() < valid) b->data.resize(valid, '\0');
    if (in >= b->data.size()) break;
    const size_t take = std::min(n - *got, b->data.size() - in);
    std::memcpy(out + *got, b->data.data() + in, take);
    *got += take;
  }
  return Status::OK();
}

Status BufferedFile::WriteAt(uint64_t offset, const void* buf, size_t n) {
  RETURN_IF_ERROR(Init());
  const char* in_bytes = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    ASSIGN_OR_RETURN(Block * b, Get(at / block_size_));
    const size_t in = static_cast<size_t>(at % block_size_);
    const size_t take = std::min(n - done, block_size_ - in);
    if (b->data.size() < in + take) b->data.resize(in + take, '\0');
    std::memcpy(b->data.data() + in, in_bytes + done, take);
    if (b->dirty()) {
      b->dirty_from = std::min(b->dirty_from, in);
      b->dirty_to = std::max(b->dirty_to, in + take);
    } else {
      b->dirty_from = in;
      b->dirty_to = in + take;
    }
    done += take;
    size_ = std::max<uint64_t>(size_, at + take);
  }
  return Status::OK();
}

Status BufferedFile::Size(uint64_t* size) {
  RETURN_IF_ERROR(Init());
  *size = size_;
  return Status::OK();
}

Status BufferedFile::Truncate(uint64_t size) {
  // What is cached past the new end goes unwritten: on a full disk the
  // bytes that grew the file are the ones that cannot be written.
  for (auto it = blocks_.begin(); it != blocks_.end();) {
    const uint64_t start = it->first * block_size_;
    Block& b = it->second;
    if (start >= size) {
      lru_.erase(b.lru);
      it = blocks_.erase(it);
      continue;
    }
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(b.data.size(), size - start));
    b.data.resize(keep);
    b.dirty_to = std::min(b.dirty_to, keep);
    if (b.dirty_from >= b.dirty_to) b.dirty_from = b.dirty_to = 0;
    ++it;
  }
  last_ = nullptr;
  size_ = std::min(size_, size);
  RETURN_IF_ERROR(Flush());
  blocks_.clear();
  lru_.clear();
  last_ = nullptr;
  RETURN_IF_ERROR(base_->Truncate(size));
  size_ = size;
  known_size_ = true;
  return Status::OK();
}

Status BufferedFile::Flush() {
  std::vector<uint64_t> dirty;
  for (auto& [index, b] : blocks_)
    if (b.dirty()) dirty.push_back(index);
  std::sort(dirty.begin(), dirty.end());
  for (uint64_t index : dirty) RETURN_IF_ERROR(WriteBack(index, &blocks_.at(index)));
  return Status::OK();
}

std::unique_ptr<platform::File> BufferedFile::Release() {
  blocks_.clear();
  lru_.clear();
  last_ = nullptr;
  known_size_ = false;
  return std::move(base_);
}

Status BufferedFile::Sync() {
  RETURN_IF_ERROR(Flush());
  return base_->Sync();
}

}  // namespace xbase
