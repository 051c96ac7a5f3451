// A small table in memory behind a FaultEnv, for the tests of what reaches
// the file when and of locks: acct C(8) and cycle N(2), records "A0",
// "A1", ..., and a tag on acct when asked.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase::dbftest {

class AcctTable {
 protected:
  static constexpr const char* kPath = "/t.dbf";
  static constexpr const char* kCdx = "/t.cdx";

  void Make(int records, bool tagged) {
    ASSERT_TRUE(CreateTable(&fault_, kPath, {*ParseFieldSpec("acct C(8)"), *ParseFieldSpec("cycle N(2)")}).ok());
    auto t = Open(OpenMode::kExclusive);
    ASSERT_TRUE(t);
    for (int i = 0; i < records; ++i) {
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->Put("acct", Value::Char("A" + std::to_string(i))).ok());
    }
    if (tagged) {
      TagDefinition tag;
      tag.name = "acct";
      tag.key_expr = "acct";
      ASSERT_TRUE(AddTag(&t, tag).ok());
    }
    ASSERT_TRUE(t->Close().ok());
  }

  std::unique_ptr<Table> Open(OpenMode mode) {
    OpenOptions o;
    o.mode = mode;
    auto t = Table::Open(&fault_, kPath, o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    return t.ok() ? std::move(t).value() : nullptr;
  }

  platform::MemEnv mem_;
  platform::FaultEnv fault_{&mem_};
};

}  // namespace xbase::dbftest
