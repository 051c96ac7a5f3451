// Workbench: a sample installation in memory (or in a given Env) with the
// upgrade window and everything it works with (testutil/window_fixture.h),
// and readers of its tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qckstart/error_handler.h"
#include "sample/sample_installation.h"
#include "store/control_tables.h"
#include "store/workstation.h"
#include "testutil/window_fixture.h"
#include "xbase/dbf/table.h"

namespace qckstart {

class Workbench : public testutil::WindowFixture {
 public:
  explicit Workbench(sample::SampleOptions options = {}, OnError policy = OnError::kContinue,
                     platform::Env* env = nullptr, const std::string& dir = "/ws")
      : WindowFixture(policy), env_(env != nullptr ? env : &mem()) {
    if (env == nullptr) {
      EXPECT_TRUE(mem().MakeDir(dir).ok());
    }
    auto s = sample::WriteSampleInstallation(env_, dir, options);
    EXPECT_TRUE(s.ok()) << s.status().ToString();
    if (s.ok()) sample = *s;
    Attach(env_, *store::DriveMap::FromMappings(sample.drives));
  }

  platform::Env* env() { return env_; }

  // A table's file read afresh (the session's tables closed or not).
  std::unique_ptr<xbase::Table> Open(const std::string& windows_name, bool skip_deleted = true) {
    auto host = ws->HostTable(windows_name);
    EXPECT_TRUE(host.ok()) << host.status().ToString();
    xbase::OpenOptions o;
    o.read_only = true;
    o.skip_deleted = skip_deleted;
    auto t = xbase::Table::Open(env_, *host, o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    return t.ok() ? std::move(t).value() : nullptr;
  }

  // pass.version of record 1, the record the tool reads and stamps.
  std::string PassVersion() {
    auto t = Open(ws->Local("data\\pass"), /*skip_deleted=*/false);
    if (!t) return "<no pass>";
    if (t->record_count() == 0) return "<pass holds no record>";
    if (platform::Status st = t->Go(1); !st.ok()) return "<" + st.message() + ">";
    auto v = t->Get("version");
    return v.ok() ? std::string(TrimBlanks(v->text)) : "<" + v.status().message() + ">";
  }

  std::vector<std::string> FieldNames(const std::string& windows_name) {
    std::vector<std::string> out;
    auto t = Open(windows_name);
    if (!t) return out;
    for (const xbase::FieldDesc& f : t->header().fields)
      if (!f.is_system()) out.push_back(f.name);
    return out;
  }

  platform::Env* env_;
  sample::SampleInstallation sample;
};

}  // namespace qckstart
