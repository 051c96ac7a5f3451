/*
 * Turns a dialog's description and a font's measures into pixel rectangles: LayOutDialog first
 * settles the client width from the widest row, then walks down the window with a running y, and
 * the two placing functions set one rectangle against another and clamp it to bounds. Spacing is
 * converted from dialog units by Dx and Dy where it is used, so gaps grow with the font. The rest
 * maps controls to ids and back through one table, and marks access keys in captions with the same
 * IsAccessKey test that RouteKey applies to key presses.
 */
#include "ui/dialog_layout.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "qckstart/dialog.h"
#include "ui/keys.h"

namespace ui {

namespace {

using qckstart::kVersionChars;
using qckstart::kVersionRows;
using qckstart::VersionRow;

// Dialog units to pixels, rounded as Windows rounds them.
int Dx(const FontMetrics& f, int units) { return (units * f.char_width + 2) / 4; }
// Adding half the divisor rounds to the nearest pixel: at a line height of 13, 10 units give (130
// + 4) / 8 = 16.
int Dy(const FontMetrics& f, int units) { return (units * f.line_height + 4) / 8; }

// Spacing, in dialog units.
constexpr int kMarginX = 12;
constexpr int kMarginTop = 10;
constexpr int kMarginBottom = 9;
constexpr int kRowGap = 4;       // between the two version rows
constexpr int kColumnGap = 6;    // a label and the version beside it
constexpr int kSentenceGap = 9;  // above the instruction
constexpr int kButtonsGap = 12;  // above the buttons
constexpr int kButtonMinW = 50;
constexpr int kButtonH = 14;
constexpr int kButtonPadX = 10;  // each side of a button's caption
constexpr int kButtonSpacing = 10;
constexpr int kProgressGap = 10;   // above the progress bar
constexpr int kProgressBarH = 9;
constexpr int kProgressTextGap = 3;  // between the bar and its line

}  // namespace

bool IsVersionLabel(Control c) { return c == Control::kOldversion || c == Control::kNewversion; }

DialogLayout LayOutDialog(const DialogDesc& d, const FontMetrics& f, const MeasureText& measure, bool progress) {
  DialogLayout out;
  const int margin_x = Dx(f, kMarginX);
  const int line = std::max(f.line_height, Dy(f, 8));
  // A label the dialog lacks counts as zero wide, so the maxima below need no null checks of their
  // own.
  auto width_of = [&](const LabelDesc* l) { return l == nullptr ? 0 : measure(l->text, IsVersionLabel(l->id)); };

  // The two rows of a caption and its version: captions in one column.
  struct Pair {
    const LabelDesc* caption;
    const LabelDesc* value;
  };
  std::vector<Pair> pairs;
  for (const VersionRow& r : kVersionRows) pairs.push_back({FindLabel(d, r.caption), FindLabel(d, r.value)});
  int caption_w = 0, value_w = 0;
  // The version column is never narrower than kVersionChars bold zeros, so a short or empty
  // version still leaves room for a longer one.
  for (const Pair& p : pairs) {
    caption_w = std::max(caption_w, width_of(p.caption));
    if (p.value != nullptr)
      value_w = std::max({value_w, width_of(p.value), measure(std::string(kVersionChars, '0'), true)});
  }
  // Without captions the versions start at the margin itself, with no column gap.
  const int value_x = margin_x + (caption_w > 0 ? caption_w + Dx(f, kColumnGap) : 0);

  const LabelDesc* sentence = FindLabel(d, Control::kInstruction);
  const int sentence_w = width_of(sentence);

  // Buttons share one width, that of the widest padded caption or the minimum. With a char_width
  // of 6 the minimum is 75 pixels and the spacing 15, so two short buttons take 2 * 75 + 15 = 165.
  int button_w = Dx(f, kButtonMinW);
  for (const ButtonDesc& b : d.buttons) button_w = std::max(button_w, measure(b.caption, false) + 2 * Dx(f, kButtonPadX));
  const int n_buttons = static_cast<int>(d.buttons.size());
  const int buttons_w = n_buttons == 0 ? 0 : n_buttons * button_w + (n_buttons - 1) * Dx(f, kButtonSpacing);

  const int progress_w = progress ? measure(kWidestProgressLine, false) : 0;
  // value_x already includes the left margin; it is taken off here because client_w adds both
  // margins back.
  const int content_w = std::max({value_x - margin_x + value_w, sentence_w, buttons_w, progress_w});
  out.client_w = content_w + 2 * margin_x;

  int y = Dy(f, kMarginTop);
  // Gaps are added above a row, not below it, so a row left out leaves no gap and the first one
  // present starts at the top margin.
  bool first_row = true;
  for (const Pair& p : pairs) {
    if (p.caption == nullptr && p.value == nullptr) continue;
    if (!first_row) y += Dy(f, kRowGap);
    first_row = false;
    if (p.caption != nullptr) out.controls[p.caption->id] = {margin_x, y, width_of(p.caption), line};
    if (p.value != nullptr) out.controls[p.value->id] = {value_x, y, out.client_w - margin_x - value_x, line};
    y += line;
  }
  if (sentence != nullptr) {
    if (!first_row) y += Dy(f, kSentenceGap);
    first_row = false;
    out.controls[sentence->id] = {margin_x, y, sentence_w, line};
    y += line;
  }
  if (n_buttons > 0) {
    if (!first_row) y += Dy(f, kButtonsGap);
    const int h = Dy(f, kButtonH);
    // client_w is at least buttons_w plus both margins, so the first button cannot start left of
    // the margin.
    int x = (out.client_w - buttons_w) / 2;
    for (const ButtonDesc& b : d.buttons) {
      out.controls[b.id] = {x, y, button_w, h};
      x += button_w + Dx(f, kButtonSpacing);
    }
    y += h;
  }
  if (progress) {
    // The button branch does not clear first_row, so y itself tells whether a row stands above: it
    // has passed the top margin only then.
    if (y > Dy(f, kMarginTop)) y += Dy(f, kProgressGap);
    out.progress_bar = {margin_x, y, content_w, Dy(f, kProgressBarH)};
    y += out.progress_bar.h + Dy(f, kProgressTextGap);
    out.progress_text = {margin_x, y, content_w, line};
    y += line;
  }
  out.client_h = y + Dy(f, kMarginBottom);
  return out;
}

// The outer max comes last so that the top left corner wins when the rectangle is too large: a
// width of 500 in bounds from 0 to 400 gives -100 from the min, then 0.
Rect CentreIn(int w, int h, const Rect& within, const Rect& bounds) {
  Rect r{within.x + (within.w - w) / 2, within.y + (within.h - h) / 2, w, h};
  r.x = std::max(bounds.x, std::min(r.x, bounds.right() - w));
  r.y = std::max(bounds.y, std::min(r.y, bounds.bottom() - h));
  return r;
}

int MessagePaddingX(const FontMetrics& f) { return Dx(f, 6); }

Rect PlaceMessageWindow(int text_w, const FontMetrics& f, const Rect& main_client, const Rect& bounds) {
  const int pad_y = Dy(f, 3);
  const int margin = Dx(f, 4);
  // The inner max keeps the width from going negative when bounds is narrower than the two
  // margins.
  const int w = std::min(text_w + 2 * MessagePaddingX(f) + 2, std::max(0, bounds.w - 2 * margin));
  const int h = f.line_height + 2 * pad_y + 2;
  Rect r{main_client.right() - margin - w, main_client.y + margin, w, h};
  r.x = std::max(bounds.x, std::min(r.x, bounds.right() - w));
  r.y = std::max(bounds.y, std::min(r.y, bounds.bottom() - h));
  return r;
}

namespace {

struct IdOf {
  Control control;
  int id;
};
// 2 is IDCANCEL.
constexpr IdOf kIds[] = {{Control::kCurrentVersionCaption, 1001},
                         {Control::kOldversion, 1002},
                         {Control::kUpgradeVersionCaption, 1003},
                         {Control::kNewversion, 1004},
                         {Control::kInstruction, 1005},
                         {Control::kUpgrade, 1006},
                         {Control::kExit, 2}};

}  // namespace

// A control missing from the table gets 0, an id no entry uses.
int ControlId(Control c) {
  for (const IdOf& i : kIds)
    if (i.control == c) return i.id;
  return 0;
}

// Leaves *c untouched for an unknown id, so test the result before reading it. The progress bar
// and its line are not in the table and give false.
bool ControlOfId(int id, Control* c) {
  for (const IdOf& i : kIds) {
    if (i.id == id) {
      *c = i.control;
      return true;
    }
  }
  return false;
}

// The mark goes in just before the first matching character, and a literal '&' is doubled so that
// it is not taken for a mark: "Save & Exit" with 'x' becomes "Save && E&xit". The doubling happens
// with key 0 as well.
std::string MnemonicText(const std::string& caption, char key) {
  std::string out;
  bool marked = key == 0;  // nothing to mark, nothing to add
  for (char ch : caption) {
    if (!marked && IsAccessKey(key, ch)) {
      out += '&';
      marked = true;
    }
    out += ch;
    if (ch == '&') out += '&';
  }
  if (!marked) {
    out += " (&";
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    out += ')';
  }
  return out;
}

}  // namespace ui
