// Building one index tag over a big table, next to GNU sort ordering the
// same keys as lines of a text file (both end with their output on disk).
//   cdx_bench [RECORDS]      (default 1000000; BENCH_RECORDS is read too)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/env.h"
#include "xbase/cdx/cdx_file.h"
#include "xbase/cdx/cdx_index.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/record.h"
#include "xbase/dbf/table.h"

using namespace xbase;
namespace fs = std::filesystem;

namespace {

// Returns 1 for main to return, rather than calling exit(), so main's locals are still destroyed
// and the temporary folder is removed.
int Fail(const char* what, const platform::Status& st) {
  std::fprintf(stderr, "cdx_bench: %s: %s\n", what, st.ToString().c_str());
  return 1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t n = 1000000;
  // The argument is read after BENCH_RECORDS and so wins over it. Text without leading digits
  // makes strtoul give 0, not the default.
  if (const char* e = std::getenv("BENCH_RECORDS")) n = static_cast<uint32_t>(std::strtoul(e, nullptr, 10));
  if (argc > 1) n = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  fs::path dir = fs::temp_directory_path() / ("upg-cdx-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  // Declared before the table and so destroyed after it: the Table object is gone before its
  // folder is removed, on an early return too. The error_code keeps a failed removal from throwing
  // out of the destructor.
  struct Cleanup {
    fs::path d;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } cleanup{dir};
  platform::Env* env = platform::Env::Default();
  const std::string path = (dir / "ub_pay.dbf").generic_string();

  // A payment table as the suite keeps them: account, suffix, cycle, name.
  std::vector<FieldDesc> fields;
  // The position in this list is the field number given to SetFieldValue below, from 0 for pa_acct
  // to 4 for pa_amt.
  for (const char* s : {"pa_acct C(8)", "pa_suffix N(3)", "pa_cycle N(2)", "pa_name C(40)", "pa_amt N(12,2)"})
    fields.push_back(*ParseFieldSpec(s));
  platform::Status st = CreateTable(env, path, fields);
  if (!st.ok()) return Fail("create", st);
  OpenOptions excl;
  excl.mode = OpenMode::kExclusive;
  auto opened = Table::Open(env, path, excl);
  if (!opened.ok()) return Fail("open", opened.status());
  std::unique_ptr<Table> t = std::move(*opened);
  std::mt19937 rng(42);
  std::string rec = BlankRecord(t->header());
  char buf[64];
  for (uint32_t i = 0; i < n; ++i) {
    // The default 1000000 records draw from 250001 accounts, A0000000 to A0250000, so about four
    // records share each one and the later key parts decide their order.
    std::snprintf(buf, sizeof buf, "A%07u", static_cast<unsigned>(rng() % (n / 4 + 1)));
    st = SetFieldValue(t->header(), 0, Value::Char(buf), &rec);
    // The first failure skips the remaining steps and is reported once, after AppendRecord. One
    // rec can serve for every record because all five fields are set afresh each time.
    if (st.ok()) st = SetFieldValue(t->header(), 1, Value::Number(rng() % 1000), &rec);
    if (st.ok()) st = SetFieldValue(t->header(), 2, Value::Number(rng() % 100), &rec);
    if (st.ok()) st = SetFieldValue(t->header(), 3, Value::Char("customer " + std::to_string(rng() % 50000)), &rec);
    if (st.ok()) st = SetFieldValue(t->header(), 4, Value::Number((rng() % 1000000) / 100.0, 2), &rec);
    if (st.ok()) st = t->AppendRecord(rec);
    if (!st.ok()) return Fail("append", st);
  }
  st = t->Flush();
  if (!st.ok()) return Fail("flush", st);
  // Both timings start with nothing left to write back.
  if (std::system("sync") != 0) std::fprintf(stderr, "cdx_bench: sync failed\n");

  // The 28 bytes are 8 of pa_acct and 10 from each str().
  std::printf("== index tag over %u records: key pa_acct + str(pa_suffix) + str(pa_cycle) (28 bytes)\n", n);
  TagDefinition def;
  def.name = "keycycle";
  def.key_expr = "pa_acct + str(pa_suffix) + str(pa_cycle)";
  auto t0 = std::chrono::steady_clock::now();
  // AddTag takes the address of the owning pointer and so can put another Table there; reach the
  // table through t afterwards, not through a reference kept from before.
  st = AddTag(&t, def);
  double ours = Seconds(t0);
  if (!st.ok()) return Fail("add tag", st);
  std::uintmax_t cdx_size = fs::file_size(t->cdx_path());

  // The same keys as text lines, for sort.
  const std::string keys = (dir / "keys.txt").generic_string(), sorted = (dir / "sorted.txt").generic_string();
  {
    // The end of this block closes the stream, so keys.txt is complete before sort opens it.
    std::ofstream out(keys, std::ios::binary);
    CdxFile* f = dynamic_cast<CdxIndex*>(t->index())->file();
    auto c = f->NewCursor(0);
    auto on = c->First();
    std::vector<std::string> lines;
    while (on.ok() && *on) {
      lines.emplace_back(c->key());
      on = c->Next();
    }
    if (!on.ok()) return Fail("read back", on.status());
    // The index must give one key per record, repeated keys included, or the two timings would not
    // cover the same amount of data.
    if (lines.size() != n) {
      std::fprintf(stderr, "cdx_bench: %zu keys read back, expected %u\n", lines.size(), n);
      return 1;
    }
    // Unsorted input, as the records give it.
    std::shuffle(lines.begin(), lines.end(), rng);
    for (const std::string& l : lines) out << l << '\n';
  }
  // GNU sort as it comes (threads on every core) and on one core, as the
  // engine runs.
  double sort[2];
  for (int one = 0; one < 2; ++one) {
    // The sync is inside the timed command because the engine's time includes its own, and the &&
    // makes rc show a failure of either.
    std::string cmd = std::string("LC_ALL=C sort ") + (one ? "--parallel=1 " : "") + "-o '" + sorted + "' '" +
                      keys + "' && sync";
    if (std::system("sync") != 0) std::fprintf(stderr, "cdx_bench: sync failed\n");
    t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    sort[one] = Seconds(t0);
    if (rc != 0) {
      std::fprintf(stderr, "cdx_bench: sort failed (%d)\n", rc);
      return 1;
    }
  }
  std::printf("   engine (add tag: evaluate, sort, build, sync, swap): %.3f s, index %.1f MB\n", ours,
              static_cast<double>(cdx_size) / 1048576.0);
  std::printf("   GNU sort of the keys as text (LC_ALL=C, + sync):     %.3f s   (one core: %.3f s)\n", sort[0],
              sort[1]);
  // Below 1 the engine was faster: 1.5 s against 2.0 s gives 0.75.
  std::printf("   ratio engine / sort: %.2f   (to sort on one core: %.2f)\n", ours / sort[0], ours / sort[1]);
  st = t->Close();
  if (!st.ok()) return Fail("close", st);
  return 0;
}
