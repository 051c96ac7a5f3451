#include "ui/terminal.h"

#include <algorithm>
#include <cctype>

#include "qckstart/dialog.h"

namespace ui {

namespace {

using qckstart::kVersionChars;
using qckstart::kVersionRows;
using qckstart::VersionRow;

// One UTF-8 character from s at i (a stray byte counts as one).
size_t CharLength(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

int Width(const std::string& s) {
  int w = 0;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) ++w;
  return w;
}

// The first `n` characters of s.
std::string Head(const std::string& s, int n) {
  size_t i = 0;
  for (int k = 0; k < n && i < s.size(); ++k) i += CharLength(s, i);
  return s.substr(0, i);
}

std::string Sgr(uint8_t a) {
  std::string s = "\x1b[0";
  if (a & kBold) s += ";1";
  if (a & kDim) s += ";2";
  if (a & kUnderline) s += ";4";
  if (a & kReverse) s += ";7";
  return s + "m";
}

// `middle` between two copies of `edge` (appended: GCC 12 misreads the
// operator+ chain at -O2 as an overlapping copy).
std::string Between(const char* edge, const std::string& middle) {
  std::string s(edge);
  s.append(middle);
  s.append(edge);
  return s;
}

void Frame(Canvas* c, int top, int left, int w, int h, const std::string& title) {
  const std::string edge = Between("+", std::string(static_cast<size_t>(w), '-'));
  c->Put(top, left, edge);
  c->Put(top + h - 1, left, edge);
  for (int r = top + 1; r < top + h - 1; ++r) c->Put(r, left, Between("|", std::string(static_cast<size_t>(w), ' ')));
  if (!title.empty()) {
    const std::string t = Between(" ", Head(title, std::max(0, w - 2)));
    c->Put(top, left + 1 + std::max(0, (w - Width(t)) / 2), t, kBold);
  }
}

const std::string* LabelText(const DialogDesc& d, Control c) {
  const LabelDesc* l = FindLabel(d, c);
  return l != nullptr ? &l->text : nullptr;
}

// A caption a character to a cell, its access key underlined; returns the
// column after it.
int PutCaption(Canvas* c, int row, int col, const std::string& caption, char access_key, uint8_t base) {
  bool marked = false;
  for (size_t i = 0; i < caption.size();) {
    const size_t n = CharLength(caption, i);
    const bool key = !marked && n == 1 && IsAccessKey(access_key, caption[i]);
    marked = marked || key;
    c->Put(row, col++, caption.substr(i, n), static_cast<uint8_t>(base | (key ? kUnderline | kBold : 0)));
    i += n;
  }
  return col;
}

// A button as drawn: "[ Upgrade ]" enabled, "  Upgrade  " disabled.
int ButtonWidth(const ButtonDesc& b) { return Width(b.caption) + 4; }

void DrawButton(Canvas* c, int row, int col, const ButtonDesc& b, bool focused) {
  if (!b.enabled) {
    c->Put(row, col, Between("  ", b.caption), kDim);
    return;
  }
  const uint8_t base = focused ? kReverse : 0;
  c->Put(row, col, "[ ", base);
  const int x = PutCaption(c, row, col + 2, b.caption, b.access_key, base);
  c->Put(row, x, " ]", base);
}

// Draws the dialog; returns the row under its frame.
int DrawDialog(Canvas* c, const DialogDesc& d, int focus) {
  const int cols = c->cols(), rows = c->rows();
  struct Pair {
    const std::string* caption;
    const std::string* value;
  };
  std::vector<Pair> pairs;
  for (const VersionRow& r : kVersionRows) {
    Pair p{LabelText(d, r.caption), LabelText(d, r.value)};
    if (p.caption != nullptr || p.value != nullptr) pairs.push_back(p);
  }
  int caption_w = 0, value_w = 0;
  for (const Pair& p : pairs) {
    if (p.caption != nullptr) caption_w = std::max(caption_w, Width(*p.caption));
    if (p.value != nullptr) value_w = std::max({value_w, Width(*p.value), kVersionChars});
  }
  const int pair_w = caption_w + (caption_w > 0 && value_w > 0 ? 2 : 0) + value_w;
  const std::string* sentence = LabelText(d, Control::kInstruction);
  int buttons_w = 0;
  for (const ButtonDesc& b : d.buttons) buttons_w += ButtonWidth(b) + (buttons_w > 0 ? 3 : 0);

  int inner = std::max({pair_w, sentence != nullptr ? Width(*sentence) : 0, buttons_w, Width(d.caption) + 2}) + 4;
  inner = std::max(1, std::min(inner, cols - 2));
  const std::vector<std::string> sentence_lines =
      sentence != nullptr ? WrapText(*sentence, std::max(1, inner - 4)) : std::vector<std::string>{};

  int h = 2;  // the frame
  h += 1;      // blank under the title
  const int pairs_row = h;
  h += static_cast<int>(pairs.size());
  if (!pairs.empty() && !sentence_lines.empty()) h += 1;
  const int sentence_row = h;
  h += static_cast<int>(sentence_lines.size());
  if (!d.buttons.empty()) h += 1;
  const int buttons_row = h;
  if (!d.buttons.empty()) h += 1;
  h += 1;  // blank above the bottom edge

  const int top = 2 + std::max(0, (rows - 2 - h) / 2);
  const int left = std::max(0, (cols - inner - 2) / 2);
  Frame(c, top, left, inner, h, d.caption);
  const int x = left + 3;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const int r = top + pairs_row - 1 + static_cast<int>(i);
    if (pairs[i].caption != nullptr) c->Put(r, x, Head(*pairs[i].caption, inner - 4));
    if (pairs[i].value != nullptr && caption_w + 2 < inner - 4)
      c->Put(r, x + caption_w + 2, Head(*pairs[i].value, inner - 4 - caption_w - 2), kBold);
  }
  for (size_t i = 0; i < sentence_lines.size(); ++i)
    c->Put(top + sentence_row - 1 + static_cast<int>(i), x, sentence_lines[i]);
  int bx = left + 1 + std::max(0, (inner - buttons_w) / 2);
  for (size_t i = 0; i < d.buttons.size(); ++i) {
    DrawButton(c, top + buttons_row - 1, bx, d.buttons[i], static_cast<int>(i) == focus);
    bx += ButtonWidth(d.buttons[i]) + 3;
  }
  return top + h;
}

constexpr size_t kProgressBarWidth = 20;

}  // namespace

Canvas::Canvas(int cols, int rows)
    : cols_(std::max(cols, 1)), rows_(std::max(rows, 1)), cells_(static_cast<size_t>(cols_) * rows_) {}

void Canvas::Put(int row, int col, const std::string& text, uint8_t attr) {
  if (row < 0 || row >= rows_) return;
  for (size_t i = 0; i < text.size(); col++) {
    const size_t n = CharLength(text, i);
    if (col >= cols_) break;
    if (col >= 0) {
      Cell& cell = cells_[static_cast<size_t>(row) * cols_ + col];
      const unsigned char b = static_cast<unsigned char>(text[i]);
      cell.ch = b < 0x20 || b == 0x7f ? std::string(" ") : text.substr(i, n);
      cell.attr = attr;
    }
    i += n;
  }
}

std::string Canvas::Row(int row) const {
  std::string s;
  for (int c = 0; c < cols_; ++c) s += cells_[static_cast<size_t>(row) * cols_ + c].ch;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

uint8_t Canvas::AttrAt(int row, int col) const { return cells_[static_cast<size_t>(row) * cols_ + col].attr; }

std::string Canvas::Encode(const Canvas* shown) const {
  if (shown != nullptr && (shown->cols_ != cols_ || shown->rows_ != rows_)) shown = nullptr;
  std::string out = "\x1b[0m";
  uint8_t cur = 0;
  bool any = shown == nullptr;
  for (int r = 0; r < rows_; ++r) {
    const auto row = cells_.begin() + static_cast<ptrdiff_t>(r) * cols_;
    if (shown != nullptr && std::equal(row, row + cols_, shown->cells_.begin() + (row - cells_.begin()),
                                       [](const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }))
      continue;
    any = true;
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c < cols_; ++c) {
      // The last cell would scroll some terminals.
      if (r == rows_ - 1 && c == cols_ - 1) break;
      const Cell& cell = cells_[static_cast<size_t>(r) * cols_ + c];
      if (cell.attr != cur) {
        out += Sgr(cell.attr);
        cur = cell.attr;
      }
      out += cell.ch;
    }
  }
  return any ? out + "\x1b[0m" : std::string();
}

std::vector<std::string> WrapText(const std::string& text, int width) {
  std::vector<std::string> lines;
  width = std::max(width, 1);
  std::string rest = text;
  while (Width(rest) > width) {
    std::string head = Head(rest, width + 1);
    size_t cut = head.rfind(' ');
    if (cut == std::string::npos || cut == 0) {
      head = Head(rest, width);
      lines.push_back(head);
      rest.erase(0, head.size());
    } else {
      lines.push_back(rest.substr(0, cut));
      rest.erase(0, cut + 1);
    }
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  }
  if (!rest.empty() || lines.empty()) lines.push_back(rest);
  return lines;
}

std::string ProgressLine(const Progress& p) {
  const size_t filled =
      p.total == 0 ? kProgressBarWidth : std::min(p.done, p.total) * kProgressBarWidth / p.total;
  return "[" + std::string(filled, '#') + std::string(kProgressBarWidth - filled, '-') + "]  " + DescribeProgress(p);
}

Canvas DrawTerminal(const TerminalView& v, int cols, int rows) {
  Canvas c(cols, rows);
  c.Put(0, 0, std::string(static_cast<size_t>(c.cols()), ' '), kReverse);
  const std::string caption = Head(v.caption, c.cols());
  c.Put(0, std::max(0, (c.cols() - Width(caption)) / 2), caption, kReverse | kBold);
  if (v.menu != nullptr) {
    int x = 1;
    for (const MenuPad& p : v.menu->pads) {
      PutCaption(&c, 1, x, p.prompt, p.access_key, 0);
      x += Width(p.prompt) + 2;
      if (const std::string label = KeyLabel(p); !label.empty()) {
        c.Put(1, x - 1, label, kDim);
        x += Width(label) + 1;
      }
    }
  }
  if (v.dialog != nullptr) {
    const int under = DrawDialog(&c, *v.dialog, v.focus);
    if (v.progress != nullptr) {
      const std::string line = Head(ProgressLine(*v.progress), c.cols());
      c.Put(under, std::max(0, (c.cols() - Width(line)) / 2), line);
    }
  }
  if (!v.message.empty()) {
    const std::string m = Between(" ", Head(v.message, std::max(0, c.cols() - 4)));
    c.Put(std::min(2, c.rows() - 1), std::max(0, c.cols() - Width(m) - 1), m, kReverse);
  }
  if (!v.failure.empty()) {
    int inner = 0;
    for (const std::string& l : v.failure) inner = std::max(inner, Width(l));
    inner = std::min(inner + 4, std::max(1, c.cols() - 2));
    const int h = static_cast<int>(v.failure.size()) + 4;
    const int top = std::max(0, (c.rows() - h) / 2);
    const int left = std::max(0, (c.cols() - inner - 2) / 2);
    Frame(&c, top, left, inner, h, "Error");
    for (size_t i = 0; i < v.failure.size(); ++i)
      c.Put(top + 2 + static_cast<int>(i), left + 3, Head(v.failure[i], inner - 4));
  }
  return c;
}

TerminalScreen::TerminalScreen(std::unique_ptr<TerminalIo> io, NowFn now)
    : io_(std::move(io)), throttle_(std::move(now)) {}

TerminalScreen::~TerminalScreen() { io_->Leave(); }

void TerminalScreen::Line(const std::string& text) { io_->Write(text + "\n"); }

void TerminalScreen::Draw() {
  throttle_.Shown();
  Paint();
}

void TerminalScreen::Update() {
  if (throttle_.Admit()) Paint();
}

void TerminalScreen::Paint() {
  if (!FullScreen()) return;
  int cols = 80, rows = 24;
  io_->Size(&cols, &rows);
  TerminalView v;
  v.caption = caption_;
  v.menu = menu_ ? &*menu_ : nullptr;
  v.dialog = dialog_open_ ? &dialog_ : nullptr;
  v.focus = focus_;
  v.message = message_;
  v.failure = failure_;
  v.progress = progress_ ? &*progress_ : nullptr;
  Canvas frame = DrawTerminal(v, cols, rows);
  // Only what changed: a pause or a message changes a row or two.
  if (io_->TakeRedraw()) shown_frame_.reset();
  const std::string bytes = frame.Encode(shown_frame_ ? &*shown_frame_ : nullptr);
  shown_frame_ = std::move(frame);
  if (!bytes.empty()) io_->Write(bytes);
}

void TerminalScreen::SetMainWindow(int, int, bool) {
  shown_ = true;
  if (released_) return;
  io_->Enter();
  shown_frame_.reset();
  Draw();
}

void TerminalScreen::SetCaption(const std::string& caption) {
  caption_ = caption;
  Draw();
}

void TerminalScreen::PushMenuBar() { menu_stack_.push_back(menu_); }

void TerminalScreen::PopMenuBar() {
  if (menu_stack_.empty()) return;
  menu_ = menu_stack_.back();
  menu_stack_.pop_back();
  Draw();
}

void TerminalScreen::SetMenuBar(const MenuBar& bar) {
  menu_ = bar;
  Draw();
}

int TerminalScreen::NextEnabled(int from, int step) const {
  const int n = static_cast<int>(dialog_.buttons.size());
  for (int k = 0; k < n; ++k) {
    const int i = ((from + step * k) % n + n) % n;
    if (dialog_.buttons[i].enabled) return i;
  }
  return -1;
}

void TerminalScreen::FixFocus() {
  const int n = static_cast<int>(dialog_.buttons.size());
  if (focus_ >= 0 && focus_ < n && dialog_.buttons[focus_].enabled) return;
  focus_ = NextEnabled(std::max(focus_, 0), 1);
}

void TerminalScreen::MoveFocus(int step) {
  if (!dialog_open_ || dialog_.buttons.empty()) return;
  const int i = NextEnabled(std::max(focus_, 0) + step, step);
  if (i >= 0) focus_ = i;
  Draw();
}

void TerminalScreen::OpenDialog(const DialogDesc& dialog) {
  dialog_ = dialog;
  dialog_open_ = true;
  focus_ = -1;
  FixFocus();
  Draw();
}

void TerminalScreen::SetLabel(Control label, const std::string& text) {
  if (LabelDesc* l = FindLabel(dialog_, label))
    l->text = text;
  else
    dialog_.labels.push_back({label, text});
  Draw();
}

void TerminalScreen::EnableButton(Control button, bool enabled) {
  if (ButtonDesc* b = FindButton(dialog_, button)) b->enabled = enabled;
  FixFocus();
  Draw();
}

void TerminalScreen::ReleaseDialog() {
  dialog_open_ = false;
  progress_.reset();
  if (!FullScreen()) {
    released_ = true;
    return;
  }
  // What the message window showed stays readable after the screen goes.
  const std::string last = message_;
  message_.clear();
  released_ = true;
  shown_frame_.reset();
  io_->Leave();
  if (!last.empty()) Line(last);
}

// The next key or the end of the wait; a resize meanwhile is drawn.
TerminalIo::Wait TerminalScreen::ReadKeyRedrawing(const std::optional<TerminalIo::Clock::time_point>& deadline,
                                                  Key* k) {
  if (throttle_.held()) Draw();
  for (;;) {
    const TerminalIo::Wait w = io_->ReadKey(deadline, k);
    if (w != TerminalIo::Wait::kResize) return w;
    shown_frame_.reset();  // a new size, or the screen as the shell left it
    Draw();
  }
}

PauseEnd TerminalScreen::ShowMessagePaused(const std::string& text, std::chrono::milliseconds timeout) {
  if (!FullScreen()) {
    Line(text);
    return PauseEnd::kTimeout;
  }
  // The pause counts from the call: drawing its text is part of it.
  const auto deadline = TerminalIo::Clock::now() + timeout;
  message_ = text;
  Draw();
  Key k;
  const PauseEnd end = ReadKeyRedrawing(deadline, &k) == TerminalIo::Wait::kKey ? PauseEnd::kKey : PauseEnd::kTimeout;
  // Its text goes with the next drawing (draw_throttle.h).
  message_.clear();
  throttle_.Hold();
  return end;
}

void TerminalScreen::ShowMessage(const std::string& text) {
  if (!FullScreen()) {
    Line(text);
    return;
  }
  message_ = text;
  Update();
}

void TerminalScreen::ClearMessage() {
  message_.clear();
  Draw();
}

AfterFailure TerminalScreen::ShowFailure(const Failure& failure) {
  const std::string text = DescribeFailure(failure);
  if (!FullScreen()) {
    Line(text);
    return AfterFailure::kGoOn;
  }
  int cols = 80, rows = 24;
  io_->Size(&cols, &rows);
  failure_ = WrapText(text, std::max(20, std::min(cols - 6, 68)));
  failure_.push_back("");
  // Only an upgrade run (inside a press) has anything to stop.
  failure_.push_back(in_handler_ ? "Enter: go on with the upgrade    s: stop it here" : "Enter: go on");
  Draw();
  AfterFailure answer = AfterFailure::kGoOn;
  for (;;) {
    Key k;
    if (ReadKeyRedrawing(std::nullopt, &k) != TerminalIo::Wait::kKey) break;
    if (k.kind == Key::Kind::kEnter || (k.kind == Key::Kind::kChar && !k.alt && (k.ch == ' ' || k.ch == 'g'))) break;
    if (in_handler_ && k.kind == Key::Kind::kChar && !k.alt && (k.ch == 's' || k.ch == 'S')) {
      answer = AfterFailure::kStop;
      break;
    }
  }
  failure_.clear();
  Draw();
  return answer;
}

// The box asked once; its count is for the run's end, or a line when
// nothing is drawn.
void TerminalScreen::ShowFailureCount(const Failure& failure) {
  if (!FullScreen()) Line(DescribeFailure(failure));
}

void TerminalScreen::ShowProgress(const Progress& progress) {
  progress_ = progress;
  Update();
}

void TerminalScreen::ShowRunEnd(const RunReport& report) {
  if (!FullScreen()) {
    for (const std::string& l : DescribeRunEnd(report)) Line(l);
    return;
  }
  // The box keeps its key line on the screen: frame and spacing take 6
  // rows, the counts and the stop up to 3, the "more" line 1.
  int cols = 80, rows = 24;
  io_->Size(&cols, &rows);
  failure_ = DescribeRunEnd(report, static_cast<size_t>(std::max(1, rows - 10)));
  failure_.push_back("");
  failure_.push_back("Enter: go on");
  Draw();
  for (;;) {
    Key k;
    if (ReadKeyRedrawing(std::nullopt, &k) != TerminalIo::Wait::kKey || k.kind == Key::Kind::kEnter) break;
  }
  failure_.clear();
  Draw();
}

// A note stands where a message does.
void TerminalScreen::ShowNote(const std::string& text) { ShowMessage(text); }

void TerminalScreen::Deliver(EventTarget& target, const KeyAction& a) {
  if (a.kind == KeyAction::Kind::kNone) return;
  in_handler_ = true;
  if (a.kind == KeyAction::Kind::kPress) {
    target.OnButton(a.button);
  } else {
    target.OnQuit();
  }
  in_handler_ = false;
  Draw();
}

void TerminalScreen::HandleKey(EventTarget& target, const Key& k) {
  const std::vector<ButtonDesc> none;
  const std::vector<ButtonDesc>& buttons = dialog_open_ ? dialog_.buttons : none;
  const MenuBar* menu = menu_ ? &*menu_ : nullptr;
  switch (k.kind) {
    case Key::Kind::kTab:
    case Key::Kind::kRight:
      MoveFocus(1);
      return;
    case Key::Kind::kBackTab:
    case Key::Kind::kLeft:
      MoveFocus(-1);
      return;
    case Key::Kind::kEnter:
      break;
    case Key::Kind::kEscape:
      Deliver(target, RouteKey(buttons, menu, k));
      return;
    case Key::Kind::kChar:
      if (k.ch == ' ' && !k.alt) break;
      // No focus to type into: a letter is its access key, ALT or not.
      Deliver(target, RouteKey(buttons, menu, Key::Char(k.ch, true)));
      return;
    case Key::Kind::kOther:
      return;
  }
  if (dialog_open_ && focus_ >= 0 && focus_ < static_cast<int>(buttons.size()) && buttons[focus_].enabled)
    Deliver(target, {KeyAction::Kind::kPress, buttons[focus_].id});
}

void TerminalScreen::RunEventLoop(EventTarget& target) {
  if (!shown_) SetMainWindow(0, 0, true);
  running_ = true;
  while (running_) {
    Key k;
    const TerminalIo::Wait w = ReadKeyRedrawing(std::nullopt, &k);
    if (w == TerminalIo::Wait::kKey) {
      HandleKey(target, k);
    } else if (w == TerminalIo::Wait::kClosed) {
      // Nobody can type any more: ask to end, and end the loop whatever
      // the answer, as nothing else could.
      Deliver(target, {KeyAction::Kind::kQuit, Control::kExit});
      running_ = false;
    }
  }
}

}  // namespace ui
