#include "xbase/cdx/cdx_sort.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <queue>
#include <thread>

#include "platform/thread_task.h"
#include "xbase/base/bytes.h"
#include "xbase/dbf/swap.h"

namespace xbase {

namespace {

constexpr size_t kWriteChunk = 1 << 20;
constexpr size_t kMinReadBuffer = 64 << 10;

// A pair's first 8 bytes as a number, and where the pair is.
struct Item {
  uint64_t prefix;
  uint32_t index;
};

// Runs work(0) .. work(n - 1), each part on a thread of its own where one
// can be had; returns when all are done.
template <typename F>
void SideBySide(size_t n, const F& work) {
  std::vector<std::future<void>> started;
  for (size_t i = 1; i < n; ++i) {
    std::future<void> f = platform::StartOnThread(true, [&work, i] { work(i); });
    if (f.valid())
      started.push_back(std::move(f));
    else
      work(i);
  }
  work(0);
  for (std::future<void>& f : started) f.get();
}

}  // namespace

CdxKeySorter::CdxKeySorter(platform::Env* env, std::string spill_base, size_t key_length,
                           size_t memory_budget)
    : env_(env),
      spill_base_(std::move(spill_base)),
      key_length_(key_length),
      entry_(key_length + 4),
      // Sorting costs 20 bytes per pair beside the pair itself.
      budget_(std::max<size_t>(memory_budget / (key_length + 24) * (key_length + 4), 64 * (key_length + 4))),
      threads_(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) {}

CdxKeySorter::~CdxKeySorter() {
  for (const Run& r : runs_) env_->RemoveFile(r.path).IgnoreError();
}

Status CdxKeySorter::Add(std::string_view key, uint32_t recno) {
  if (key.size() != key_length_)
    return platform::InvalidArgument("sort key of " + std::to_string(key.size()) + " bytes, expected " +
                                     std::to_string(key_length_));
  if (buf_.size() + entry_ > budget_ && !buf_.empty()) RETURN_IF_ERROR(Spill());
  if (buf_.capacity() < buf_.size() + entry_) {
    const uint64_t expected = std::min<uint64_t>(expected_, budget_ / entry_) * entry_;
    buf_.reserve(std::min(budget_, std::max<size_t>({buf_.size() * 2, 64 * entry_, static_cast<size_t>(expected)})));
  }
  buf_.insert(buf_.end(), key.begin(), key.end());
  char be[4];
  PutU32BE(be, recno);
  buf_.insert(buf_.end(), be, be + 4);
  ++count_;
  return Status::OK();
}

// Sorts on the first 8 bytes as a number first, which settles most
// comparisons without touching the entries. A large buffer is sorted in
// parts side by side, and the parts merged side by side too, each thread
// writing the slice of the order between two splitting pairs.
Status CdxKeySorter::SortBuffer() {
  const size_t n = buf_.size() / entry_;
  const char* base = buf_.data();
  const size_t e = entry_;
  order_.resize(n);
  // Pairs mostly arrive in record order, often with keys in order too.
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i)
    sorted = std::memcmp(base + (i - 1) * e, base + i * e, e) < 0;
  if (sorted) {
    for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
    return Status::OK();
  }
  const size_t plen = std::min<size_t>(8, e);
  // Every pair differs from every other (no record comes twice), so this
  // order is total and the result does not depend on how it was split.
  auto less = [base, e, plen](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::memcmp(base + a.index * e + plen, base + b.index * e + plen, e - plen) < 0;
  };
  const size_t parts = std::clamp<size_t>(n / least_per_thread_, 1, threads_);
  std::vector<Item> items(n);
  std::vector<size_t> bound(parts + 1);
  for (size_t p = 0; p <= parts; ++p) bound[p] = n * p / parts;
  SideBySide(parts, [&](size_t p) {
    for (size_t i = bound[p]; i < bound[p + 1]; ++i) {
      uint64_t v = 0;
      const unsigned char* q = reinterpret_cast<const unsigned char*>(base + i * e);
      for (size_t k = 0; k < 8; ++k) v = (v << 8) | (k < plen ? q[k] : 0);
      items[i] = {v, static_cast<uint32_t>(i)};
    }
    std::sort(items.begin() + bound[p], items.begin() + bound[p + 1], less);
  });
  if (parts == 1) {
    for (size_t i = 0; i < n; ++i) order_[i] = items[i].index;
    return Status::OK();
  }
  // Splitters from evenly spaced pairs of every part, so that each slice
  // of the output takes about as many pairs.
  std::vector<Item> samples;
  for (size_t p = 0; p < parts; ++p)
    for (size_t j = 1; j < parts; ++j) samples.push_back(items[bound[p] + (bound[p + 1] - bound[p]) * j / parts]);
  std::sort(samples.begin(), samples.end(), less);
  // cut[s][p]: where slice s begins in part p (slice `parts` is the end).
  std::vector<std::vector<size_t>> cut(parts + 1, std::vector<size_t>(parts));
  for (size_t p = 0; p < parts; ++p) {
    cut[0][p] = bound[p];
    cut[parts][p] = bound[p + 1];
    for (size_t s = 1; s < parts; ++s)
      cut[s][p] = static_cast<size_t>(
          std::lower_bound(items.begin() + bound[p], items.begin() + bound[p + 1], samples[s * samples.size() / parts], less) -
          items.begin());
  }
  SideBySide(parts, [&](size_t s) {
    size_t out = 0;
    for (size_t p = 0; p < parts; ++p) out += cut[s][p] - bound[p];
    // A heap of the parts' next pairs, the least on top.
    std::vector<std::pair<size_t, size_t>> heads;  // (next, end) in items
    for (size_t p = 0; p < parts; ++p)
      if (cut[s][p] < cut[s + 1][p]) heads.push_back({cut[s][p], cut[s + 1][p]});
    auto later = [&](const std::pair<size_t, size_t>& a, const std::pair<size_t, size_t>& b) {
      return less(items[b.first], items[a.first]);
    };
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      std::pair<size_t, size_t>& h = heads.back();
      order_[out++] = items[h.first].index;
      if (++h.first < h.second)
        std::push_heap(heads.begin(), heads.end(), later);
      else
        heads.pop_back();
    }
  });
  return Status::OK();
}

Status CdxKeySorter::Spill() {
  RETURN_IF_ERROR(SortBuffer());
  Run run;
  run.path = StagedPath(spill_base_ + ".sort" + std::to_string(runs_.size()));
  std::unique_ptr<platform::File> f;
  RETURN_IF_ERROR(env_->CreateFile(run.path, &f));
  runs_.push_back(run);
  std::string out;
  out.reserve(kWriteChunk + entry_);
  uint64_t at = 0;
  for (uint32_t i : order_) {
    out.append(buf_.data() + static_cast<size_t>(i) * entry_, entry_);
    if (out.size() >= kWriteChunk) {
      RETURN_IF_ERROR(f->WriteAt(at, out.data(), out.size()));
      at += out.size();
      out.clear();
    }
  }
  if (!out.empty()) RETURN_IF_ERROR(f->WriteAt(at, out.data(), out.size()));
  runs_.back().entries = order_.size();
  buf_.clear();
  order_.clear();
  return Status::OK();
}

Status CdxKeySorter::Finish(const Emit& emit) {
  if (runs_.empty()) {
    RETURN_IF_ERROR(SortBuffer());
    for (uint32_t i : order_) {
      const char* p = buf_.data() + static_cast<size_t>(i) * entry_;
      RETURN_IF_ERROR(emit(std::string_view(p, key_length_),
                           GetU32BE(std::string_view(p + key_length_, 4), 0)));
    }
    buf_.clear();
    buf_.shrink_to_fit();
    order_.clear();
    order_.shrink_to_fit();
    count_ = 0;
    return Status::OK();
  }
  if (!buf_.empty()) RETURN_IF_ERROR(Spill());
  std::vector<char>().swap(buf_);
  std::vector<uint32_t>().swap(order_);
  Status st = Merge(emit);
  for (const Run& r : runs_) env_->RemoveFile(r.path).IgnoreError();
  runs_.clear();
  count_ = 0;
  return st;
}

Status CdxKeySorter::Merge(const Emit& emit) {
  struct Reader {
    std::unique_ptr<platform::File> file;
    uint64_t next = 0;  // file offset of the next unread byte
    uint64_t left = 0;  // entries not yet handed out
    std::string buf;
    size_t pos = 0;
  };
  const size_t per_run = std::max(kMinReadBuffer, budget_ / std::max<size_t>(runs_.size(), 1));
  const size_t chunk = std::max<size_t>(per_run / entry_, 1) * entry_;
  std::vector<Reader> readers(runs_.size());
  auto refill = [&](Reader& r) -> Status {
    uint64_t want = std::min<uint64_t>(chunk, r.left * entry_);
    r.buf.resize(static_cast<size_t>(want));
    RETURN_IF_ERROR(r.file->ReadExactly(r.next, r.buf.data(), r.buf.size()));
    r.next += want;
    r.pos = 0;
    return Status::OK();
  };
  for (size_t i = 0; i < runs_.size(); ++i) {
    RETURN_IF_ERROR(env_->OpenFile(runs_[i].path, platform::Access::kRead,
                                   platform::Share::kExclusive, &readers[i].file));
    readers[i].left = runs_[i].entries;
    if (readers[i].left > 0) RETURN_IF_ERROR(refill(readers[i]));
  }
  auto head = [&](size_t i) { return readers[i].buf.data() + readers[i].pos; };
  const size_t e = entry_;
  auto greater = [&](size_t a, size_t b) { return std::memcmp(head(a), head(b), e) > 0; };
  std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
  for (size_t i = 0; i < readers.size(); ++i)
    if (readers[i].left > 0) heap.push(i);
  while (!heap.empty()) {
    size_t i = heap.top();
    heap.pop();
    Reader& r = readers[i];
    const char* p = head(i);
    RETURN_IF_ERROR(emit(std::string_view(p, key_length_),
                         GetU32BE(std::string_view(p + key_length_, 4), 0)));
    --r.left;
    r.pos += e;
    if (r.left == 0) continue;
    if (r.pos == r.buf.size()) RETURN_IF_ERROR(refill(r));
    heap.push(i);
  }
  return Status::OK();
}

}  // namespace xbase
