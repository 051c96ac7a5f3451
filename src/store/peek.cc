#include "store/peek.h"

#include <algorithm>
#include <memory>

namespace store {

using platform::Status;

namespace {

constexpr size_t kChunk = 1 << 20;

Status OpenAndParse(platform::Env* env, const std::string& path, std::unique_ptr<platform::File>* file,
                    xbase::DbfHeader* header) {
  RETURN_IF_ERROR(env->OpenFile(path, platform::Access::kRead, platform::Share::kShared, file));
  uint64_t size = 0;
  RETURN_IF_ERROR((*file)->Size(&size));
  if (size < 32) return Status::Error(platform::ErrorCode::kNotATable, path + ": not a table (file too short)");
  char first[32];
  RETURN_IF_ERROR((*file)->ReadExactly(0, first, sizeof first));
  size_t hlen = static_cast<uint8_t>(first[8]) | (static_cast<size_t>(static_cast<uint8_t>(first[9])) << 8);
  std::string bytes(std::min<uint64_t>(std::max<size_t>(hlen, 32), size), '\0');
  RETURN_IF_ERROR((*file)->ReadExactly(0, bytes.data(), bytes.size()));
  ASSIGN_OR_RETURN(*header, xbase::ParseHeader(bytes, path));
  return xbase::CheckFileSize(*header, size, path);
}

}  // namespace

platform::Result<xbase::DbfHeader> PeekHeader(platform::Env* env, const std::string& host_dbf) {
  std::unique_ptr<platform::File> file;
  xbase::DbfHeader h;
  RETURN_IF_ERROR(OpenAndParse(env, host_dbf, &file, &h));
  return h;
}

Status PeekRecords(platform::Env* env, const std::string& host_dbf,
                   const std::function<bool(const xbase::RecordView&)>& fn, bool with_deleted) {
  std::unique_ptr<platform::File> file;
  xbase::DbfHeader h;
  RETURN_IF_ERROR(OpenAndParse(env, host_dbf, &file, &h));
  if (h.record_length == 0) return Status::OK();
  const uint32_t per_chunk = std::max<uint32_t>(1, static_cast<uint32_t>(kChunk / h.record_length));
  std::string buf;
  for (uint32_t first = 1; first <= h.record_count; first += per_chunk) {
    uint32_t n = std::min(per_chunk, h.record_count - first + 1);
    buf.resize(static_cast<size_t>(n) * h.record_length);
    RETURN_IF_ERROR(file->ReadExactly(h.DataOffset(first), buf.data(), buf.size()));
    for (uint32_t k = 0; k < n; ++k) {
      xbase::RecordView v;
      v.header = &h;
      v.bytes = std::string_view(buf.data() + static_cast<size_t>(k) * h.record_length, h.record_length);
      v.recno = first + k;
      if (v.deleted() && !with_deleted) continue;
      if (!fn(v)) return Status::OK();
    }
  }
  return Status::OK();
}

}  // namespace store
