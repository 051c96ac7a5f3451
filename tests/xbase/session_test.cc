/*
 * Exercises the work areas of a Session: which area a table opens in, how an alias finds it, which
 * mode it gets and what closing leaves behind. The fixture fills a fresh in-memory environment
 * with four small tables before each test. Each test drives its own Session through calls such as
 * Use, Select and Close, then checks the current area, alias, mode or error code. Steps within a
 * test build on the areas left by earlier ones, so their order matters.
 */
#include "xbase/session.h"

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "xbase/create.h"

namespace xbase {
namespace {

using platform::ErrorCode;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetContents("/w/.keep", "");
    for (const char* t : {"/w/pass", "/w/ddirpath", "/w/company", "/w/Upgrades"})
      ASSERT_TRUE(CreateTable(&env_, t, {*ParseFieldSpec("v C(7)")}).ok());
  }
  static UseOptions InFreeArea() {
    UseOptions o;
    o.in_free_area = true;
    return o;
  }
  platform::MemEnv env_;
};

TEST_F(SessionTest, FreeAreasAreTheLowestEmptyOnesAndBecomeCurrent) {
  Session s(&env_);
  const UseOptions free = InFreeArea();
  ASSERT_TRUE(s.Use("/w/ddirpath", free).ok());
  ASSERT_TRUE(s.Use("/w/pass", free).ok());
  ASSERT_TRUE(s.Use("/w/company", free).ok());
  // The three opens filled areas 1, 2 and 3 in turn, so pass sits in 2, and closing it leaves a
  // gap below company in 3.
  EXPECT_EQ(s.current_area(), 3);
  EXPECT_EQ(s.FindAlias("PASS"), 2);
  ASSERT_TRUE(s.Close(2).ok());
  ASSERT_TRUE(s.Use("/w/Upgrades", free).ok());
  EXPECT_EQ(s.current_area(), 2) << "the lowest empty area";
  EXPECT_EQ(s.AliasOf(2), "upgrades") << "alias from the file name";
  ASSERT_TRUE(s.Select("ddirpath").ok());
  EXPECT_EQ(s.current_area(), 1);
  EXPECT_EQ(s.Select("nope").code(), ErrorCode::kNotFound);
}

TEST_F(SessionTest, OpeningInTheCurrentAreaClosesWhatItHeld) {
  Session s(&env_);
  ASSERT_TRUE(s.Use("/w/pass").ok());
  ASSERT_TRUE(s.Use("/w/company").ok());
  EXPECT_EQ(s.current_area(), 1);
  // 0 means that no area holds the alias; the areas themselves count from 1.
  EXPECT_EQ(s.FindAlias("pass"), 0);
  EXPECT_EQ(s.current()->base_name(), "company");
  // A table is open in one area at a time.
  const UseOptions free = InFreeArea();
  EXPECT_EQ(s.Use("/w/company", free).code(), ErrorCode::kInUse);
  EXPECT_EQ(s.current(), nullptr) << "the free area taken stays empty";
  EXPECT_EQ(s.current_area(), 2);
  // An alias is unique.
  UseOptions named = free;
  // company is still open in area 1, so the alias clashes although the pass table itself is open
  // nowhere.
  named.alias = "company";
  EXPECT_EQ(s.Use("/w/pass", named).code(), ErrorCode::kAlreadyExists);
}

TEST_F(SessionTest, TheDefaultModeIsASessionSetting) {
  Session s(&env_);
  ASSERT_TRUE(s.Use("/w/pass").ok());
  EXPECT_EQ(s.current()->mode(), OpenMode::kShared);
  s.set_exclusive_default(true);
  ASSERT_TRUE(s.Use("/w/pass").ok());
  EXPECT_EQ(s.current()->mode(), OpenMode::kExclusive);
  UseOptions shared;
  shared.mode = UseOptions::Mode::kShared;
  // A mode given in the options outranks the session default, which is still exclusive here.
  ASSERT_TRUE(s.Use("/w/pass", shared).ok());
  EXPECT_EQ(s.current()->mode(), OpenMode::kShared);
}

TEST_F(SessionTest, CloseAllEmptiesEveryAreaAndSelectsTheFirst) {
  Session s(&env_);
  const UseOptions free = InFreeArea();
  ASSERT_TRUE(s.Use("/w/pass", free).ok());
  ASSERT_TRUE(s.Use("/w/company", free).ok());
  ASSERT_TRUE(s.CloseAll().ok());
  EXPECT_EQ(s.current(), nullptr);
  EXPECT_EQ(s.current_area(), 1);
  EXPECT_EQ(s.RequireCurrent("add index tag").status().code(), ErrorCode::kNoTable);
  EXPECT_EQ(s.Use("/w/missing").code(), ErrorCode::kNotFound);
}

}  // namespace
}  // namespace xbase
