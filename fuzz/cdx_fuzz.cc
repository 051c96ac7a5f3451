// Fuzzes the compound-index reader (and the in-place writer on top of it):
// any bytes must open, walk, seek, check, and take a key in and out
// without a crash, a sanitizer report or an endless loop.
//
//   make fuzz
//   mkdir -p /tmp/cdx_corpus && cp tests/data/samples/*.[cC][dD][xX] /tmp/cdx_corpus/
//   build/fuzz/fuzz/cdx_fuzz -max_len=65536 -max_total_time=600 /tmp/cdx_corpus
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mem_env.h"
#include "xbase/cdx/cdx_check.h"
#include "xbase/cdx/cdx_file.h"

namespace {

void Walk(xbase::CdxFile* f, int tag) {
  auto c = f->NewCursor(tag);
  auto on = c->First();
  for (int i = 0; on.ok() && *on && i < 20000; ++i) on = c->Next();
  on = c->Last();
  for (int i = 0; on.ok() && *on && i < 20000; ++i) on = c->Prev();
  c->Find("A", true).status().IgnoreError();
  c->Find(std::string(f->tag(tag).header.key_length, '\x80'), false).status().IgnoreError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::MemEnv env;
  env.SetContents("/f.cdx", std::string(reinterpret_cast<const char*>(data), size));
  auto opened = xbase::CdxFile::Open(&env, "/f.cdx", {.writable = true});
  if (!opened.ok()) return 0;
  xbase::CdxFile* f = opened->get();
  for (size_t t = 0; t < f->tag_count() && t < 8; ++t) {
    int tag = static_cast<int>(t);
    // The fill byte is the caller's knowledge; try both.
    f->SetFill(tag, (size & 1) ? ' ' : '\0');
    Walk(f, tag);
    std::string key(f->tag(tag).header.key_length, 'K');
    if (f->Insert(tag, key, 7).ok()) {
      Walk(f, tag);
      f->Remove(tag, key, 7).IgnoreError();
    }
  }
  xbase::CdxCheckReport report;
  xbase::CheckCdxStructure(f, &report).IgnoreError();
  return 0;
}
