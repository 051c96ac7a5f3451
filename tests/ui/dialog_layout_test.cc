// The geometry of the pixel front-ends: every text fits its control for any
// font, the versions stand beside their captions, nothing overlaps, and the
// windows are placed where they can be seen.
#include "ui/dialog_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qckstart/dialog.h"

namespace ui {
namespace {

// The upgrade dialog as Init leaves it at 1.05 with vv14.56 offered.
DialogDesc Offering() { return qckstart::UpgradeDialog("1.05", "vv14.56"); }

bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// A font whose characters are all `w` wide, bold a pixel wider.
MeasureText Fixed(int w) {
  return [w](const std::string& t, bool bold) { return static_cast<int>(t.size()) * (w + (bold ? 1 : 0)); };
}

TEST(DialogLayoutTest, TextsFitAndRowsHoldTogetherForEveryFont) {
  // From small bitmap fonts to the message font at twice the usual size.
  const FontMetrics fonts[] = {{4, 11}, {5, 13}, {6, 15}, {7, 16}, {9, 20}, {12, 26}};
  const DialogDesc d = Offering();
  for (const FontMetrics& f : fonts) {
    SCOPED_TRACE("font " + std::to_string(f.char_width) + "x" + std::to_string(f.line_height));
    const MeasureText m = Fixed(f.char_width);
    const DialogLayout l = LayOutDialog(d, f, m);
    ASSERT_EQ(l.controls.size(), 7u);
    for (const LabelDesc& lab : d.labels) {
      const Rect& r = l.controls.at(lab.id);
      EXPECT_GE(r.w, m(lab.text, IsVersionLabel(lab.id))) << ControlName(lab.id);
      EXPECT_GE(r.h, f.line_height) << ControlName(lab.id);
    }
    // A version may take all ten characters of pass.version.
    EXPECT_GE(l.controls.at(Control::kOldversion).w, m("vv14.56abc", true));
    for (const ButtonDesc& b : d.buttons) {
      const Rect& r = l.controls.at(b.id);
      EXPECT_GE(r.w, m(b.caption, false) + 2 * f.char_width);
      EXPECT_GT(r.h, f.line_height);
    }
    for (const auto& [c, r] : l.controls) {
      EXPECT_GE(r.x, 0) << ControlName(c);
      EXPECT_GE(r.y, 0) << ControlName(c);
      EXPECT_LE(r.right(), l.client_w) << ControlName(c);
      EXPECT_LE(r.bottom(), l.client_h) << ControlName(c);
      for (const auto& [c2, r2] : l.controls)
        if (c < c2) {
          EXPECT_FALSE(Overlap(r, r2)) << ControlName(c) << " and " << ControlName(c2);
        }
    }
    const Rect &label1 = l.controls.at(Control::kCurrentVersionCaption), &old = l.controls.at(Control::kOldversion);
    const Rect &label3 = l.controls.at(Control::kUpgradeVersionCaption), &neu = l.controls.at(Control::kNewversion);
    EXPECT_EQ(old.y, label1.y);
    EXPECT_GT(old.x, label1.right());
    EXPECT_EQ(neu.y, label3.y);
    EXPECT_EQ(neu.x, old.x);  // the two versions in one column
    EXPECT_GT(label3.y, label1.y);
    EXPECT_GT(l.controls.at(Control::kInstruction).y, label3.bottom());
    const Rect &b1 = l.controls.at(Control::kUpgrade), &b2 = l.controls.at(Control::kExit);
    EXPECT_GT(b1.y, l.controls.at(Control::kInstruction).bottom());
    EXPECT_EQ(b1.y, b2.y);
    EXPECT_EQ(b1.w, b2.w);
    EXPECT_LT(b1.right(), b2.x);
    // The pair of buttons is centred (to a pixel of rounding).
    EXPECT_LE(std::abs(b1.x - (l.client_w - b2.right())), 1);
  }
}

TEST(DialogLayoutTest, AbsentLabelsLeaveNoRowsBehind) {
  DialogDesc d = Offering();
  d.labels = {{Control::kCurrentVersionCaption, "Current Version:"}, {Control::kOldversion, ""}};
  const FontMetrics f{6, 13};
  const DialogLayout l = LayOutDialog(d, f, Fixed(6));
  EXPECT_EQ(l.controls.count(Control::kUpgradeVersionCaption), 0u);
  EXPECT_EQ(l.controls.count(Control::kInstruction), 0u);
  // Buttons follow the one row, as close as they follow the instruction in the full dialog.
  const DialogLayout full = LayOutDialog(Offering(), f, Fixed(6));
  EXPECT_EQ(l.controls.at(Control::kUpgrade).y - l.controls.at(Control::kCurrentVersionCaption).bottom(),
            full.controls.at(Control::kUpgrade).y - full.controls.at(Control::kInstruction).bottom());
  EXPECT_LT(l.client_h, full.client_h);
}

// The dialog grows by the progress at the start of a run: the bar and its
// line under the buttons, nothing above them moved, every progress line
// of the ladder fitting, even in a dialog narrower than that line.
TEST(DialogLayoutTest, TheProgressGoesUnderTheButtonsAndMovesNothingElse) {
  DialogDesc narrow = Offering();
  narrow.labels.pop_back();  // no instruction: the versions and buttons only
  for (const FontMetrics& f : {FontMetrics{5, 13}, FontMetrics{9, 20}}) {
    SCOPED_TRACE(f.char_width);
    const MeasureText m = Fixed(f.char_width);
    const DialogLayout before = LayOutDialog(Offering(), f, m);
    const DialogLayout l = LayOutDialog(Offering(), f, m, /*progress=*/true);
    EXPECT_EQ(before.progress_bar, Rect{});
    EXPECT_EQ(l.controls, before.controls);
    EXPECT_EQ(l.client_w, before.client_w);
    const Rect &bar = l.progress_bar, &text = l.progress_text, &button = l.controls.at(Control::kUpgrade);
    EXPECT_GT(bar.y, button.bottom());
    EXPECT_GE(bar.h, f.line_height / 2);
    EXPECT_GE(text.y, bar.bottom());
    EXPECT_GE(text.h, f.line_height);
    EXPECT_EQ(text.x, bar.x);
    EXPECT_EQ(text.w, bar.w);
    EXPECT_EQ(bar.x, l.controls.at(Control::kInstruction).x);
    EXPECT_GE(text.w, m(kWidestProgressLine, false));
    EXPECT_LE(text.right(), l.client_w);
    EXPECT_LT(text.bottom(), l.client_h);

    const DialogLayout small = LayOutDialog(narrow, f, m, true);
    EXPECT_GT(small.client_w, LayOutDialog(narrow, f, m).client_w);
    EXPECT_GE(small.progress_text.w, m(kWidestProgressLine, false));
    EXPECT_LE(small.progress_text.right(), small.client_w);
  }
}

TEST(PlacementTest, CentredWhereItFitsAndPulledOnScreenWhereItDoesNot) {
  const Rect screen{0, 0, 1024, 768};
  struct Case {
    Rect within;
    int w, h;
    Rect want;
  };
  const Case cases[] = {
      {{196, 179, 632, 410}, 300, 150, {362, 309, 300, 150}},  // centred over the main window
      {{0, 0, 1024, 768}, 632, 410, {196, 179, 632, 410}},     // the main window on the screen
      {{900, 700, 400, 300}, 300, 150, {724, 618, 300, 150}},  // main window half off: pulled in
      {{-300, -200, 400, 300}, 300, 150, {0, 0, 300, 150}},
      {{0, 0, 1024, 768}, 1200, 900, {0, 0, 1200, 900}},       // larger than the screen: top left shows
  };
  for (const Case& c : cases) EXPECT_EQ(CentreIn(c.w, c.h, c.within, screen), c.want);
}

TEST(PlacementTest, TheMessageWindowStandsAtTheTopRightOfTheMainWindow) {
  const Rect screen{0, 0, 1024, 768};
  const FontMetrics f{6, 13};
  const Rect main{200, 220, 624, 364};
  const Rect r = PlaceMessageWindow(150, f, main, screen);
  EXPECT_GE(r.w, 150 + 2 * MessagePaddingX(f));
  EXPECT_GT(r.h, f.line_height);
  EXPECT_LE(r.right(), main.right());
  EXPECT_GT(r.right(), main.right() - 20);
  EXPECT_GE(r.y, main.y);
  EXPECT_LT(r.y, main.y + 20);
  // A text too long for the screen is cut to it, not placed off it.
  const Rect wide = PlaceMessageWindow(5000, f, main, screen);
  EXPECT_GE(wide.x, 0);
  EXPECT_LE(wide.right(), screen.right());
}

TEST(AccessKeyTextTest, MarksTheKeyTheWin32Way) {
  struct Case {
    const char* caption;
    char key;
    const char* want;
  };
  const Case cases[] = {
      {"Upgrade", 'U', "&Upgrade"}, {"Exit", 'x', "E&xit"},       {"Quit", 'Q', "&Quit"},
      {"Exit", 'X', "E&xit"},       {"Save & go", 'g', "Save && &go"}, {"Exit", 'z', "Exit (&Z)"},
      {"Exit", 0, "Exit"},          {"Boot", 'o', "B&oot"},  // the first of two
  };
  for (const Case& c : cases) EXPECT_EQ(MnemonicText(c.caption, c.key), c.want) << c.caption;
}

TEST(ControlIdTest, IdsAreDistinctAndExitIsTheCancelButton) {
  std::set<int> ids;
  for (Control c : {Control::kCurrentVersionCaption, Control::kOldversion, Control::kUpgradeVersionCaption,
                    Control::kNewversion, Control::kInstruction, Control::kUpgrade, Control::kExit}) {
    const int id = ControlId(c);
    EXPECT_TRUE(ids.insert(id).second) << ControlName(c);
    Control back;
    ASSERT_TRUE(ControlOfId(id, &back));
    EXPECT_EQ(back, c);
  }
  EXPECT_EQ(ControlId(Control::kExit), 2);  // IDCANCEL: what the dialog keys send for Esc
  Control none;
  EXPECT_FALSE(ControlOfId(1, &none));          // IDOK is nobody's
}

}  // namespace
}  // namespace ui
