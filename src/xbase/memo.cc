#include "xbase/dbf/memo.h"

#include <cstring>

#include "xbase/base/bytes.h"

namespace xbase {

using platform::Access;
using platform::Corrupt;
using platform::Env;
using platform::File;
using platform::Share;

namespace {
// The memo lock sits far beyond any real file size, like the table's locks.
constexpr uint64_t kMemoLockOffset = 0x7FFFFFFE;
constexpr uint32_t kHeaderSize = 512;
}  // namespace

Result<std::unique_ptr<MemoFile>> MemoFile::Open(Env* env, const std::string& path, Access access,
                                                 Share share) {
  std::unique_ptr<File> f;
  RETURN_IF_ERROR(env->OpenFile(path, access, share, &f));
  std::unique_ptr<MemoFile> m(new MemoFile(std::move(f), share == Share::kShared));
  RETURN_IF_ERROR(m->ReadHeader());
  return m;
}

Result<std::unique_ptr<MemoFile>> MemoFile::Create(Env* env, const std::string& path,
                                                   uint32_t block_size) {
  if (block_size == 0 || block_size > 65535)
    return platform::InvalidArgument("memo block size must be 1 to 65535");
  std::unique_ptr<File> f;
  RETURN_IF_ERROR(env->CreateFile(path, &f));
  std::unique_ptr<MemoFile> m(new MemoFile(std::move(f), false));
  m->block_size_ = block_size;
  m->next_free_ = m->first_block();
  uint64_t size = static_cast<uint64_t>(m->next_free_) * block_size;
  std::string header(size, '\0');
  PutU32BE(&header, 0, m->next_free_);
  PutU16BE(&header, 6, static_cast<uint16_t>(block_size));
  RETURN_IF_ERROR(m->file_->WriteAt(0, header.data(), header.size()));
  m->size_ = size;
  return m;
}

Status MemoFile::ReadHeader() {
  char h[8];
  size_t got = 0;
  RETURN_IF_ERROR(file_->ReadAt(0, h, sizeof h, &got));
  if (got < sizeof h) return Corrupt(path() + ": memo file too short for its header");
  std::string_view hv(h, sizeof h);
  next_free_ = GetU32BE(hv, 0);
  block_size_ = GetU16BE(hv, 6);
  if (block_size_ == 0) return Corrupt(path() + ": memo block size is 0");
  RETURN_IF_ERROR(file_->Size(&size_));
  if (next_free_ < first_block())
    return Corrupt(path() + ": next free block " + std::to_string(next_free_) +
                   " lies inside the header");
  return Status::OK();
}

Status MemoFile::Refresh() { return ReadHeader(); }

Status MemoFile::ReadBlock(uint32_t block, uint32_t* type, std::string* data) {
  auto bad = [&](const std::string& what) {
    return Corrupt(path() + ": memo block " + std::to_string(block) + " " + what);
  };
  if (block < first_block()) return bad("lies inside the header");
  uint64_t offset = static_cast<uint64_t>(block) * block_size_;
  if (offset + 8 > size_) {
    // Another program may have appended since we looked.
    if (shared_) RETURN_IF_ERROR(file_->Size(&size_));
    if (offset + 8 > size_) return bad("is past the end of the memo file");
  }
  char h[8];
  RETURN_IF_ERROR(file_->ReadExactly(offset, h, sizeof h));
  std::string_view hv(h, sizeof h);
  *type = GetU32BE(hv, 0);
  uint32_t length = GetU32BE(hv, 4);
  if (offset + 8 + length > size_) return bad("holds " + std::to_string(length) +
                                              " bytes, more than the memo file has");
  data->resize(length);
  if (length > 0) RETURN_IF_ERROR(file_->ReadExactly(offset + 8, data->data(), length));
  return Status::OK();
}

Status MemoFile::ReadMemo(uint32_t block, std::string* data) {
  uint32_t type = 0;
  return ReadBlock(block, &type, data);
}

Status MemoFile::WriteNextFree() {
  char b[4];
  PutU32BE(b, next_free_);
  return file_->WriteAt(0, b, 4);
}

Result<uint32_t> MemoFile::Append(std::string_view data, uint32_t type) {
  if (data.size() > 0xFFFFFFF0u) return platform::InvalidArgument("memo text too long");
  bool locked = false;
  if (shared_) {
    RETURN_IF_ERROR(file_->Lock(kMemoLockOffset, 1));
    locked = true;
    Status st = ReadHeader();
    if (!st.ok()) {
      file_->Unlock(kMemoLockOffset, 1).IgnoreError();
      return st;
    }
  }
  uint32_t block = next_free_;
  uint64_t offset = static_cast<uint64_t>(block) * block_size_;
  uint64_t used = 8 + data.size();
  uint64_t blocks = (used + block_size_ - 1) / block_size_;
  std::string buf(blocks * block_size_, '\0');
  PutU32BE(&buf, 0, type);
  PutU32BE(&buf, 4, static_cast<uint32_t>(data.size()));
  std::memcpy(buf.data() + 8, data.data(), data.size());
  Status st = file_->WriteAt(offset, buf.data(), buf.size());
  if (st.ok()) {
    next_free_ = static_cast<uint32_t>(block + blocks);
    st = WriteNextFree();
    size_ = std::max<uint64_t>(size_, offset + buf.size());
  }
  if (locked) file_->Unlock(kMemoLockOffset, 1).IgnoreError();
  if (!st.ok()) return st;
  return block;
}

Result<uint32_t> MemoFile::Replace(uint32_t block, std::string_view data, uint32_t type) {
  if (data.empty()) return 0u;
  if (block >= first_block()) {
    uint32_t old_type = 0;
    std::string old;
    if (ReadBlock(block, &old_type, &old).ok()) {
      uint64_t have = (8 + old.size() + block_size_ - 1) / block_size_;
      uint64_t need = (8 + data.size() + block_size_ - 1) / block_size_;
      if (need <= have) {
        uint64_t offset = static_cast<uint64_t>(block) * block_size_;
        std::string buf(have * block_size_, '\0');
        PutU32BE(&buf, 0, type);
        PutU32BE(&buf, 4, static_cast<uint32_t>(data.size()));
        std::memcpy(buf.data() + 8, data.data(), data.size());
        // Never write past what the old memo held: the last block may be
        // shorter in a file that ends right after its data.
        uint64_t limit = std::min<uint64_t>(buf.size(), size_ - offset);
        RETURN_IF_ERROR(file_->WriteAt(offset, buf.data(), std::max<uint64_t>(limit, 8 + data.size())));
        return block;
      }
    }
  }
  return Append(data, type);
}

Status MemoFile::Sync() { return file_->Sync(); }

Status MemoFile::CopyTo(Env* env, const std::string& path) {
  std::unique_ptr<File> out;
  RETURN_IF_ERROR(env->CreateFile(path, &out));
  uint64_t size = 0;
  RETURN_IF_ERROR(file_->Size(&size));
  std::string buf(1 << 20, '\0');
  for (uint64_t offset = 0; offset < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - offset));
    RETURN_IF_ERROR(file_->ReadExactly(offset, buf.data(), n));
    RETURN_IF_ERROR(out->WriteAt(offset, buf.data(), n));
    offset += n;
  }
  return out->Sync();
}

}  // namespace xbase
