// Workbench: a sample installation in memory with everything the upgrade
// window works with: the session, settings, a scripted screen, the error
// handler and the step registry. Programs it "starts" are only recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "qckstart/error_handler.h"
#include "qckstart/settings.h"
#include "qckstart/step_registry.h"
#include "qckstart/window.h"
#include "sample/sample_installation.h"
#include "store/control_tables.h"
#include "store/workstation.h"
#include "ui/scripted.h"
#include "xbase/dbf/table.h"

namespace qckstart {

class Workbench {
 public:
  explicit Workbench(sample::SampleOptions options = {}, OnError policy = OnError::kContinue,
                     platform::Env* env = nullptr, const std::string& dir = "/ws")
      : env_(env != nullptr ? env : &mem_), errors(&screen, policy) {
    if (env == nullptr) {
      EXPECT_TRUE(mem_.MakeDir(dir).ok());
    }
    auto s = sample::WriteSampleInstallation(env_, dir, options);
    EXPECT_TRUE(s.ok()) << s.status().ToString();
    if (s.ok()) sample = *s;
    ws = std::make_unique<store::Workstation>(env_, *store::DriveMap::FromMappings(sample.drives));
    session = std::make_unique<xbase::Session>(env_);
    session->set_exclusive_default(false);
    settings.exclusive = false;
    settings.working_folder = "\\kelmodules\\upgradeit\\";
    WindowContext c;
    c.session = session.get();
    c.ws = ws.get();
    c.settings = &settings;
    c.screen = &screen;
    c.errors = &errors;
    c.steps = &steps;
    c.start_program = [this](const std::string& program, const std::string& dir) {
      started.push_back(program + " in " + dir);
      return start_for_real ? StartDetached(program, dir) : platform::Status::OK();
    };
    window = std::make_unique<UpgradeWindow>(std::move(c));
  }

  platform::Env* env() { return env_; }
  platform::MemEnv& mem() { return mem_; }

  // What Init leaves for the run, without the lookup in upgrades (which
  // needs the index): ddirpath and pass open, ddir set.
  void OpenLikeInit() {
    ASSERT_TRUE(store::OpenControlTable(session.get(), *ws, store::ControlTable::kDdirpath).ok());
    ws->set_ddir(*store::ReadDdir(*session));
    platform::Status st = store::OpenControlTable(session.get(), *ws, store::ControlTable::kPass);
    ASSERT_TRUE(st.ok()) << st.ToString();
  }

  // Upgrade as the button runs it, from the state Init leaves.
  void Run() {
    OpenLikeInit();
    window->Upgrade();
  }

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

  // The messages of the run that begin with `prefix`.
  std::vector<std::string> MessagesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& m : screen.messages())
      if (m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
  }

  platform::MemEnv mem_;
  platform::Env* env_;
  sample::SampleInstallation sample;
  std::unique_ptr<store::Workstation> ws;
  std::unique_ptr<xbase::Session> session;
  Settings settings;
  ui::ScriptedScreen screen;
  ErrorHandler errors;
  StepRegistry steps;
  std::vector<std::string> started;
  bool start_for_real = false;  // on a real file system: start kel.exe too
  std::unique_ptr<UpgradeWindow> window;
};

}  // namespace qckstart
