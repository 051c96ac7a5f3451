#include "qckstart/ladder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qckstart {
namespace {

TEST(LadderTest, PassesItsSelfCheck) {
  platform::Status st = Ladder::Get().Check();
  EXPECT_TRUE(st.ok()) << st.ToString();
}

TEST(LadderTest, SelfCheckCatchesAMisorderedOrMissingRung) {
  std::vector<Rung> rungs = Ladder::Get().rungs();
  std::swap(rungs[100], rungs[101]);
  platform::Status st = Ladder::CheckRungs(rungs);
  EXPECT_EQ(st.code(), platform::ErrorCode::kInternal);
  EXPECT_NE(st.message().find("is not below"), std::string::npos) << st.message();

  rungs = Ladder::Get().rungs();
  rungs.erase(rungs.begin() + 500);  // 9.42
  st = Ladder::CheckRungs(rungs);
  EXPECT_NE(st.message().find("9.00 to 9.99"), std::string::npos) << st.message();

  rungs = Ladder::Get().rungs();
  rungs[8].step = "v113";  // 1.13b named like 1.13a
  EXPECT_FALSE(Ladder::CheckRungs(rungs).ok());
}

TEST(LadderTest, FirstLastAndRangeEdges) {
  const Ladder& l = Ladder::Get();
  ASSERT_EQ(l.size(), 1016u);
  struct Expect {
    size_t index;
    const char* label;
    const char* step;
    const char* shown;
  };
  const Expect cases[] = {
      {0, "1.05", "v105", "1.05"},
      {1, "1.05a", "v105a", "1.05a"},
      {2, "1.05b", "v105b", "1.05b"},
      {6, "1.10", "v110", "1.10"},
      {7, "1.13a", "v113", "1.13a"},
      {8, "1.13b", "v113b", "1.13b"},
      {9, "1.32", "v132", "1.32"},
      {9 + 448, "5.80", "v580", "5.80"},
      {458, "9.00", "v900", "9.00"},
      {557, "9.99", "v999", "9.99"},
      {558, "9.99a", "v999a", "9.99a"},
      {559, "vv10.00", "vv1000", "10.00"},
      {1015, "vv14.56", "vv1456", "14.56"},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(l[e.index].label, e.label);
    EXPECT_EQ(l[e.index].step, e.step);
    EXPECT_EQ(l[e.index].shown, e.shown);
  }
}

TEST(LadderTest, HasNoLabelInTheGaps) {
  const Ladder& l = Ladder::Get();
  for (const char* gap : {"1.08", "1.11", "1.13", "1.31", "5.81", "8.99", "vv14.57"}) {
    for (const Rung& r : l.rungs()) EXPECT_NE(r.label, gap);
  }
}

// Stored label -> label of the first step the run executes ("" when none).
TEST(LadderTest, FirstStepAboveTheStoredLabel) {
  const Ladder& l = Ladder::Get();
  const std::pair<const char*, const char*> cases[] = {
      {"", "1.05"},
      {"1.05", "1.05a"},
      {"1.05a", "1.05b"},
      {"1.08", "1.09"},
      {"1.13", "1.13a"},
      {"1.13a", "1.13b"},
      {"1.13b", "1.32"},
      {"1.99", "2.00"},
      {"5.80", "9.00"},
      {"9.99", "9.99a"},
      {"9.99a", "vv10.00"},
      {" 9.99 ", "9.99a"},
      {"   ", "1.05"},
      {"10.00", "2.00"},
      {"vv13.62", "vv13.63"},
      {"VV10.00", "vv10.00"},  // capitals sort below small letters
      {"vv14.56", ""},
      {"vv99.99", ""},
      {"zzz", ""},
  };
  for (const auto& [stored, first] : cases) {
    SCOPED_TRACE(std::string("stored \"") + stored + "\"");
    size_t i = l.FirstAbove(stored);
    if (*first == '\0') {
      EXPECT_EQ(i, l.size());
    } else {
      ASSERT_LT(i, l.size());
      EXPECT_EQ(l[i].label, first);
    }
  }
  EXPECT_EQ(l[l.FirstAbove("1.13")].step, "v113");
}

TEST(LabelOrderTest, PlainCharacterCodes) {
  struct Case {
    const char* stored;
    const char* label;
    bool below;
  };
  const Case cases[] = {
      {"1.05", "1.05a", true},  {"1.05a", "1.05", false}, {"1.05", "1.05", false},
      {"", "1.05", true},       {"", "", false},          {"9.99a", "vv10.00", true},
      {"10.00", "2.00", true},  {"1.99", "10.00", true},  {" 1.05 ", "1.05", false},
      {" 1.05", "1.05a", true}, {"\xE9", "z", false},  // a byte above 0x7F is not negative
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LabelBelow(c.stored, c.label), c.below)
        << "\"" << c.stored << "\" below \"" << c.label << "\"";
  }
}

}  // namespace
}  // namespace qckstart
