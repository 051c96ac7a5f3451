// The key sorter: the same order whether the pairs fit in memory or are
// spilled and merged, spill files cleaned up, failures passed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "testutil/fault_sweep.h"
#include "xbase/cdx/cdx_sort.h"

namespace xbase {
namespace {

using Pair = std::pair<std::string, uint32_t>;

std::vector<Pair> RandomPairs(size_t n, size_t key_length, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Pair> out;
  for (size_t i = 0; i < n; ++i) {
    std::string k(key_length, ' ');
    // Few distinct bytes: many equal keys, ties broken by record.
    for (char& c : k) c = static_cast<char>("AB\x00\xFF"[rng() % 4]);
    out.push_back({k, static_cast<uint32_t>(rng() % 100000 + 1)});
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

std::vector<Pair> SortThrough(platform::Env* env, const std::vector<Pair>& in, size_t kl, size_t budget,
                              size_t* spills, unsigned threads = 1) {
  CdxKeySorter s(env, "/d/t.cdx", kl, budget);
  s.SetSortThreads(threads, 1000);
  for (const Pair& p : in) EXPECT_TRUE(s.Add(p.first, p.second).ok());
  *spills = s.spill_files();
  std::vector<Pair> out;
  Status st = s.Finish([&](std::string_view k, uint32_t r) {
    out.push_back({std::string(k), r});
    return Status::OK();
  });
  EXPECT_TRUE(st.ok()) << st.ToString();
  return out;
}

TEST(CdxKeySorterTest, SpilledAndInMemoryOrdersAgree) {
  for (size_t kl : {1u, 4u, 9u, 60u}) {
    SCOPED_TRACE(kl);
    platform::MemEnv env;
    env.MakeDir("/d").IgnoreError();
    std::vector<Pair> in = RandomPairs(20000, kl, static_cast<unsigned>(kl));
    std::vector<Pair> want = in;
    std::sort(want.begin(), want.end());
    size_t spills = 0;
    EXPECT_EQ(SortThrough(&env, in, kl, 64 << 20, &spills), want);
    EXPECT_EQ(spills, 0u);
    EXPECT_EQ(SortThrough(&env, in, kl, 4096, &spills), want);
    EXPECT_GT(spills, 10u);
    for (const std::string& f : env.AllFiles()) ADD_FAILURE() << "left behind: " << f;
  }
}

// A large buffer sorted in parts on several threads and merged comes out
// as one sort would give it: ties on the 8-byte prefix and on the whole
// key, keys shorter than the prefix, and part counts that do not divide it.
TEST(CdxKeySorterTest, SortedOnThreadsAsOnOne) {
  for (size_t kl : {1u, 20u}) {
    platform::MemEnv env;
    env.MakeDir("/d").IgnoreError();
    std::vector<Pair> in = RandomPairs(20000, kl, static_cast<unsigned>(kl) + 100);
    std::vector<Pair> want = in;
    std::sort(want.begin(), want.end());
    for (unsigned threads : {2u, 5u, 8u, 40u}) {
      SCOPED_TRACE(testing::Message() << "key length " << kl << ", threads " << threads);
      size_t spills = 0;
      EXPECT_EQ(SortThrough(&env, in, kl, 64 << 20, &spills, threads), want);
      EXPECT_EQ(spills, 0u);
    }
  }
}

TEST(CdxKeySorterTest, FailuresPassOnAndSpillsGo) {
  platform::MemEnv mem;
  mem.MakeDir("/d").IgnoreError();
  platform::FaultEnv env(&mem);
  std::vector<Pair> in = RandomPairs(3000, 8, 1);
  size_t spills = 0;
  Status sorted;
  long removals = 0;
  testutil::FaultSweep{
      .build = [&](testutil::FaultDisk* disk) { *disk = {&mem, &env}; },  // strays stay, as for a table
      .act =
          [&] {
            CdxKeySorter s(&env, "/d/t.cdx", 8, 2048);
            sorted = Status::OK();
            for (const Pair& x : in)
              if (sorted.ok()) sorted = s.Add(x.first, x.second);
            spills = s.spill_files();
            if (sorted.ok()) sorted = s.Finish([](std::string_view, uint32_t) { return Status::OK(); });
          },
      .check = [&](const testutil::FaultPoint& at) { EXPECT_EQ(sorted.ok(), at.point >= at.points - removals); },
      .clean =
          [&](long points) {
            ASSERT_TRUE(sorted.ok()) << sorted.ToString();
            ASSERT_GT(points, 3);
            // The last points remove the spill files: a failure there is ignored
            // and leaves a staged-suffix stray for the next open of the table.
            // (Finish spills the pairs still in memory too: one run more.)
            removals = static_cast<long>(spills) + 1;
          },
  }.Run({testutil::Cut::kIoError});
  for (const std::string& f : mem.AllFiles()) {
    EXPECT_EQ(f.substr(f.size() - 5), ".new~") << f;
    mem.RemoveFile(f).IgnoreError();
  }
  // The consumer's failure ends the merge.
  CdxKeySorter s(&mem, "/d/t.cdx", 8, 2048);
  for (const Pair& x : in) ASSERT_TRUE(s.Add(x.first, x.second).ok());
  int seen = 0;
  Status st = s.Finish([&](std::string_view, uint32_t) {
    return ++seen == 10 ? platform::IoError("disk full") : Status::OK();
  });
  EXPECT_EQ(st.code(), platform::ErrorCode::kIoError);
  EXPECT_EQ(seen, 10);
  EXPECT_EQ(s.Add("short", 1).code(), platform::ErrorCode::kInvalidArgument);
}

// However many pairs come, the buffer stays within the budget; told how
// many at most, it is taken once and never grows.
TEST(CdxKeySorterTest, ThePairsHeldStayWithinTheBudget) {
  constexpr size_t kBudget = 64 << 10;
  for (size_t kl : {8u, 60u}) {
    for (bool told : {false, true}) {
      SCOPED_TRACE(testing::Message() << "key length " << kl << (told ? ", told" : ""));
      platform::MemEnv env;
      env.MakeDir("/d").IgnoreError();
      std::vector<Pair> in = RandomPairs(20000, kl, 7);
      CdxKeySorter s(&env, "/d/t.cdx", kl, kBudget);
      if (told) s.ExpectAtMost(in.size());
      size_t first = 0, most = 0;
      for (const Pair& p : in) {
        ASSERT_TRUE(s.Add(p.first, p.second).ok());
        if (first == 0) first = s.held_bytes();
        most = std::max(most, s.held_bytes());
      }
      EXPECT_GT(s.spill_files(), 0u);
      EXPECT_LE(most, kBudget);
      if (told) {
        EXPECT_EQ(most, first);
      }
      EXPECT_TRUE(s.Finish([](std::string_view, uint32_t) { return Status::OK(); }).ok());
    }
  }
}

}  // namespace
}  // namespace xbase
