// Geometry of the upgrade window for the front-ends that draw it in pixels:
// where each label and button goes for a given font, where the dialog and
// the message window stand, and the control ids and access-key texts the
// Win32 controls carry. No system calls: the front-end measures texts and
// passes the measure in, so the arithmetic is the same everywhere.
//
// Thread safety: pure functions.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "ui/screen.h"

namespace ui {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
  bool operator==(const Rect&) const = default;
};

// The dialog font: its average character width and its line height, in
// pixels. Spacing is in dialog units derived from them, as on Windows
// (a unit is a quarter of the average width, an eighth of the height).
struct FontMetrics {
  int char_width = 6;
  int line_height = 13;
};

// The width in pixels of `text` in the dialog font (bold for the version
// texts, which stand out).
using MeasureText = std::function<int(const std::string& text, bool bold)>;

struct DialogLayout {
  int client_w = 0;
  int client_h = 0;
  std::map<Control, Rect> controls;  // client coordinates; only the dialog's controls
  // A run's progress, under the buttons: the bar and the line under it
  // (empty rectangles when laid out without).
  Rect progress_bar;
  Rect progress_text;
};

// The two version texts show in bold.
bool IsVersionLabel(Control c);

// Rows from the top: the current version's caption with Oldversion beside
// it, the upgrade version's with Newversion, the instruction, then the
// buttons side by side, centred. Each label is as wide as its text
// measures (the version texts at least ten characters, and to the right
// margin); the dialog is as wide as its widest row. With `progress`, the
// bar and its line follow, as wide as the rows above, room made for the
// longest line a run shows.
DialogLayout LayOutDialog(const DialogDesc& dialog, const FontMetrics& font, const MeasureText& measure,
                          bool progress = false);
// The longest progress line a run of the tool's ladder shows.
inline constexpr const char* kWidestProgressLine = "Step 1016 of 1016, about 59 min 59 s left";

// A w by h rectangle centred in `within`, then moved (not shrunk) to lie
// inside `bounds` as far as it fits; it keeps its top left corner inside
// `bounds` when it is the larger.
Rect CentreIn(int w, int h, const Rect& within, const Rect& bounds);

// The message window for a text `text_w` pixels wide: padded, at the top
// right of the main window's client area, inside `bounds`, never wider than
// `bounds` allows.
Rect PlaceMessageWindow(int text_w, const FontMetrics& font, const Rect& main_client, const Rect& bounds);
// Its inner padding (for drawing the text).
int MessagePaddingX(const FontMetrics& font);

// The Win32 control id of each control. Exit has the id Windows gives
// the cancel button (IDCANCEL), so the dialog keys send it as such.
int ControlId(Control c);
// The ids of the progress bar and its line.
inline constexpr int kProgressBarId = 1007;
inline constexpr int kProgressTextId = 1008;
// The control of an id, if it is one of ours.
bool ControlOfId(int id, Control* c);

// A caption with its access key marked the Win32 way: "&Upgrade", "E&xit"
// (the first occurrence of the key in either case; "&" doubled). A key the
// caption lacks is added in brackets: "Go (&K)". key 0: no access key.
std::string MnemonicText(const std::string& caption, char key);

}  // namespace ui
