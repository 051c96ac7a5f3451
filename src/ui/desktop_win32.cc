// The Windows desktop front-end: Win32Screen (win32_screen.h).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>

#include "platform/text_win32.h"
#include "ui/desktop.h"
#include "ui/win32_screen.h"

namespace ui {

namespace {

constexpr wchar_t kMainClass[] = L"KelUpgradeMain";
constexpr wchar_t kDialogClass[] = L"KelUpgradeDialog";
constexpr wchar_t kMessageClass[] = L"KelUpgradeMessage";
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which older headers lack.
constexpr DWORD kHighResolutionTimer = 0x00000002;
// Menu pads send their index above this.
constexpr UINT kPadBase = 40000;
// Failures listed in the box at the end of a run; the rest are counted.
constexpr size_t kRunEndLines = 12;

std::wstring Wide(const std::string& s) { return platform::win32::WidenForDisplay(s); }

Rect FromRECT(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

bool IsModifierKey(WPARAM vk) {
  switch (vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL:
    case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

bool IsButtonDown(UINT msg) {
  switch (msg) {
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_XBUTTONDOWN:
    case WM_NCLBUTTONDOWN: case WM_NCRBUTTONDOWN: case WM_NCMBUTTONDOWN: case WM_NCXBUTTONDOWN:
      return true;
    default:
      return false;
  }
}

// Keys and clicks in the client areas: what may not act while the tool works.
bool IsUserInput(UINT msg) {
  if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) return true;
  return msg >= WM_LBUTTONDOWN && msg <= WM_MOUSELAST;
}

template <typename T>
T* Self(HWND hwnd, UINT msg, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  return reinterpret_cast<T*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace

std::unique_ptr<Win32Screen> Win32Screen::Create(std::string* why_not) {
  std::unique_ptr<Win32Screen> s(new Win32Screen());
  s->instance_ = ::GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&icc);

  static bool registered = false;
  if (!registered) {
    struct Class {
      const wchar_t* name;
      WNDPROC proc;
      int background;
      UINT style;
    };
    const Class classes[] = {{kMainClass, &Win32Screen::MainProc, COLOR_APPWORKSPACE, CS_HREDRAW | CS_VREDRAW},
                             {kDialogClass, &Win32Screen::DialogProc, COLOR_BTNFACE, 0},
                             {kMessageClass, &Win32Screen::MessageProc, COLOR_INFOBK, CS_DROPSHADOW}};
    for (const Class& c : classes) {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof wc;
      wc.style = c.style;
      wc.lpfnWndProc = c.proc;
      wc.hInstance = s->instance_;
      wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(c.background + 1));
      wc.lpszClassName = c.name;
      if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        *why_not = "cannot register the window class: " + platform::win32::SystemMessage(::GetLastError());
        return nullptr;
      }
    }
    registered = true;
  }

  s->main_ = ::CreateWindowExW(0, kMainClass, L"upgradeit", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                               CW_USEDEFAULT, 632, 410, nullptr, nullptr, s->instance_, s.get());
  if (s->main_ == nullptr) {
    const DWORD err = ::GetLastError();
    *why_not = "cannot make the main window (" +
               (err != 0 ? platform::win32::SystemMessage(err) : std::string("no display")) +
               "); use --batch or --plan";
    return nullptr;
  }
  if (!s->MakeFonts()) {
    *why_not = "cannot make the dialog font: " + platform::win32::SystemMessage(::GetLastError());
    return nullptr;
  }
  return s;
}

Win32Screen::~Win32Screen() {
  if (pause_timer_ != nullptr) ::CloseHandle(pause_timer_);
  if (message_ != nullptr) ::DestroyWindow(message_);
  if (dialog_ != nullptr) ::DestroyWindow(dialog_);
  if (main_ != nullptr) ::DestroyWindow(main_);  // and its menu
  if (measure_dc_ != nullptr) ::DeleteDC(measure_dc_);
  if (own_fonts_) {
    ::DeleteObject(font_);
    ::DeleteObject(bold_font_);
  }
}

bool Win32Screen::MakeFonts() {
  NONCLIENTMETRICSW ncm = {};
  ncm.cbSize = sizeof ncm;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0)) {
    font_ = ::CreateFontIndirectW(&ncm.lfMessageFont);
    LOGFONTW bold = ncm.lfMessageFont;
    bold.lfWeight = FW_BOLD;
    bold_font_ = ::CreateFontIndirectW(&bold);
    own_fonts_ = font_ != nullptr && bold_font_ != nullptr;
  }
  if (!own_fonts_) {
    if (font_ != nullptr) ::DeleteObject(font_);
    if (bold_font_ != nullptr) ::DeleteObject(bold_font_);
    font_ = bold_font_ = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  }
  measure_dc_ = ::CreateCompatibleDC(nullptr);
  if (measure_dc_ == nullptr || font_ == nullptr) return false;
  ::SelectObject(measure_dc_, font_);
  TEXTMETRICW tm = {};
  ::GetTextMetricsW(measure_dc_, &tm);
  // The average width as Windows takes it for dialog units.
  SIZE sz = {};
  static const wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  ::GetTextExtentPoint32W(measure_dc_, kAlphabet, 52, &sz);
  metrics_.char_width = std::max(1, static_cast<int>((sz.cx / 26 + 1) / 2));
  metrics_.line_height = std::max(1, static_cast<int>(tm.tmHeight));
  return true;
}

int Win32Screen::Measure(const std::string& text, bool bold) const {
  const std::wstring w = Wide(text);
  ::SelectObject(measure_dc_, bold ? bold_font_ : font_);
  SIZE sz = {};
  ::GetTextExtentPoint32W(measure_dc_, w.c_str(), static_cast<int>(w.size()), &sz);
  ::SelectObject(measure_dc_, font_);
  return static_cast<int>(sz.cx) + 2;
}

Rect Win32Screen::WorkArea() const {
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  if (::GetMonitorInfoW(::MonitorFromWindow(main_, MONITOR_DEFAULTTOPRIMARY), &mi)) return FromRECT(mi.rcWork);
  return {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

Rect Win32Screen::MainClientOnScreen() const {
  if (!::IsWindowVisible(main_)) return WorkArea();
  RECT r = {};
  ::GetClientRect(main_, &r);
  ::MapWindowPoints(main_, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return FromRECT(r);
}

HWND Win32Screen::control(Control c) const {
  auto it = controls_.find(c);
  return it == controls_.end() ? nullptr : it->second;
}

// The main window.

void Win32Screen::SetMainWindow(int width, int height, bool centred) {
  Rect r{0, 0, width, height};
  if (centred) {
    const Rect work = WorkArea();
    r = CentreIn(width, height, work, work);
  } else {
    RECT now = {};
    ::GetWindowRect(main_, &now);
    r.x = now.left;
    r.y = now.top;
  }
  ::SetWindowPos(main_, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(main_, SW_SHOW);
  ::UpdateWindow(main_);
  Pump();
}

void Win32Screen::SetCaption(const std::string& caption) {
  caption_ = caption;
  ::SetWindowTextW(main_, Wide(caption).c_str());
}

void Win32Screen::SetCapsLock(bool on) {
  if (((::GetKeyState(VK_CAPITAL) & 1) != 0) == on) return;
  INPUT in[2] = {};
  in[0].type = INPUT_KEYBOARD;
  in[0].ki.wVk = VK_CAPITAL;
  in[1] = in[0];
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, in, sizeof(INPUT));
}

void Win32Screen::PushMenuBar() { menu_stack_.push_back(menu_); }

void Win32Screen::PopMenuBar() {
  if (menu_stack_.empty()) return;
  menu_ = menu_stack_.back();
  menu_stack_.pop_back();
  ApplyMenu();
}

void Win32Screen::SetMenuBar(const MenuBar& bar) {
  menu_ = bar;
  ApplyMenu();
}

void Win32Screen::ApplyMenu() {
  HMENU old = ::GetMenu(main_);
  HMENU bar = nullptr;
  if (menu_ && !menu_->pads.empty()) {
    bar = ::CreateMenu();
    for (size_t i = 0; i < menu_->pads.size(); ++i) {
      const MenuPad& p = menu_->pads[i];
      std::string text = MnemonicText(p.prompt, p.access_key);
      if (const std::string label = KeyLabel(p); !label.empty()) text += "\t" + label;
      ::AppendMenuW(bar, MF_STRING, kPadBase + i, Wide(text).c_str());
    }
  }
  ::SetMenu(main_, bar);
  if (old != nullptr) ::DestroyMenu(old);
  ::DrawMenuBar(main_);
}

// The dialog.

void Win32Screen::OpenDialog(const DialogDesc& d) {
  if (dialog_ != nullptr) ReleaseDialog();
  Flush();
  ForgetDialog();  // what a dialog destroyed otherwise left behind
  desc_ = d;
  if (!::IsWindowVisible(main_)) ::ShowWindow(main_, SW_SHOW);

  layout_ = LayOutDialog(d, metrics_, [this](const std::string& t, bool bold) { return Measure(t, bold); });
  const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN | (d.control_box ? WS_SYSMENU : 0);
  const DWORD exstyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | (d.always_on_top ? WS_EX_TOPMOST : 0);
  RECT frame = {0, 0, layout_.client_w, layout_.client_h};
  ::AdjustWindowRectEx(&frame, style, FALSE, exstyle);
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  const Rect client = MainClientOnScreen();
  const Rect at = d.centred ? CentreIn(w, h, client, WorkArea())
                            : Rect{client.x + metrics_.char_width * 2, client.y + metrics_.line_height, w, h};

  dialog_ = ::CreateWindowExW(exstyle, kDialogClass, Wide(d.caption).c_str(), style, at.x, at.y, w, h, main_,
                              nullptr, instance_, this);
  if (dialog_ == nullptr) {
    // Nobody could press anything: say why, and let the loop end the
    // program the way closing the main window does.
    Box("The window \"" + d.caption + "\" cannot be shown: " + platform::win32::SystemMessage(::GetLastError()),
        MB_OK | MB_ICONERROR);
    quit_pending_ = true;
    return;
  }

  for (const LabelDesc& l : d.labels) {
    auto it = layout_.controls.find(l.id);
    if (it == layout_.controls.end()) continue;
    const Rect& r = it->second;
    HWND c = ::CreateWindowExW(0, L"STATIC", Wide(l.text).c_str(),
                               WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, r.x, r.y, r.w, r.h,
                               dialog_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(l.id))), instance_,
                               nullptr);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(IsVersionLabel(l.id) ? bold_font_ : font_), FALSE);
    controls_[l.id] = c;
  }
  bool first = true;
  for (const ButtonDesc& b : d.buttons) {
    const Rect& r = layout_.controls[b.id];
    HWND c = ::CreateWindowExW(0, L"BUTTON", Wide(MnemonicText(b.caption, b.access_key)).c_str(),
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (first ? WS_GROUP : 0), r.x,
                               r.y, r.w, r.h, dialog_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(b.id))), instance_, nullptr);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ::EnableWindow(c, b.enabled);
    controls_[b.id] = c;
    first = false;
  }
  ::ShowWindow(dialog_, SW_SHOW);
  ::SetForegroundWindow(dialog_);
  FocusFirstEnabled();
  ::UpdateWindow(dialog_);
  Pump();
}

void Win32Screen::FocusFirstEnabled() {
  if (dialog_ == nullptr) return;
  for (const ButtonDesc& b : desc_.buttons) {
    HWND c = control(b.id);
    if (c != nullptr && ::IsWindowEnabled(c)) {
      ::SetFocus(c);
      last_focus_ = c;
      return;
    }
  }
  // Nothing to press: keys still come to the dialog, where Esc and the
  // access keys are looked at.
  ::SetFocus(dialog_);
  last_focus_ = nullptr;
}

bool Win32Screen::ButtonEnabled(Control c) const {
  const ButtonDesc* b = FindButton(desc_, c);
  return dialog_ != nullptr && b != nullptr && b->enabled;
}

void Win32Screen::SetLabel(Control label, const std::string& text) {
  Flush();
  if (LabelDesc* l = FindLabel(desc_, label)) l->text = text;
  if (HWND c = control(label)) ::SetWindowTextW(c, Wide(text).c_str());
  Pump();
}

void Win32Screen::EnableButton(Control button, bool enabled) {
  Flush();
  if (ButtonDesc* b = FindButton(desc_, button)) b->enabled = enabled;
  HWND c = control(button);
  if (c != nullptr) {
    const bool had_focus = ::GetFocus() == c;
    ::EnableWindow(c, enabled);
    if (had_focus && !enabled) FocusFirstEnabled();
  }
  Pump();
}

void Win32Screen::Refresh() {
  Flush();
  if (dialog_ != nullptr) ::UpdateWindow(dialog_);
  ::UpdateWindow(main_);
  Pump();
}

void Win32Screen::ForgetDialog() {
  dialog_ = nullptr;
  last_focus_ = nullptr;
  controls_.clear();
  desc_ = DialogDesc{};
  progress_bar_ = progress_text_ = nullptr;
  progress_made_ = false;
  progress_.reset();
  progress_held_ = false;
}

void Win32Screen::ReleaseDialog() {
  Flush();
  if (dialog_ != nullptr) ::DestroyWindow(dialog_);
  ForgetDialog();
  // The main window comes forward in the dialog's place; the message
  // window is shown anew to stay in front of it (Wine otherwise leaves the
  // X window beneath while reporting it on top).
  if (message_ != nullptr && !text_.empty()) {
    ::ShowWindow(message_, SW_HIDE);
    PlaceText();
  }
  Pump();
}

// The message window.

// Where it stands already it is left (each move costs the system a round
// trip, and a stream of messages of one width would make one each), unless
// it is to come to the front again. True when it was painted here.
bool Win32Screen::PlaceText(bool to_front) {
  if (message_ == nullptr || text_.empty()) return false;
  const Rect r = PlaceMessageWindow(text_width_, metrics_, MainClientOnScreen(), WorkArea());
  const bool shown = ::IsWindowVisible(message_);
  if (!to_front && r == placed_ && shown) return false;
  // A window in view that only takes a new size keeps its place in front
  // (it was made topmost); restacking it costs another round trip.
  const bool resize = !to_front && shown;
  // Grown where it stands, it uncovers nothing: one paint of its own, frame
  // and all, is the whole drawing, and the system's inside the move is spared.
  const bool grows =
      resize && r.x <= placed_.x && r.y <= placed_.y && r.right() >= placed_.right() && r.bottom() >= placed_.bottom();
  UINT flags = SWP_NOACTIVATE | (resize ? SWP_NOZORDER : SWP_SHOWWINDOW);
  if (grows) flags |= SWP_NOREDRAW | SWP_NOCOPYBITS | SWP_DEFERERASE;
  ::SetWindowPos(message_, HWND_TOPMOST, r.x, r.y, r.w, r.h, flags);
  placed_ = r;
  if (!grows) return false;
  ::RedrawWindow(message_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  return true;
}

void Win32Screen::ShowText(const std::string& text) {
  text_ = Wide(text);
  text_width_ = Measure(text, false);
  if (message_ == nullptr) {
    message_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kMessageClass, L"",
                                 WS_POPUP | WS_BORDER, 0, 0, 1, 1, main_, nullptr, instance_, this);
    if (message_ == nullptr) return;
  }
  // The text is the window's own too, so other programs can read it.
  ::SetWindowTextW(message_, text_.c_str());
  if (PlaceText()) return;
  ::InvalidateRect(message_, nullptr, TRUE);
  ::UpdateWindow(message_);
}

void Win32Screen::HideText() {
  text_.clear();
  if (message_ == nullptr) return;
  ::SetWindowTextW(message_, L"");
  ::ShowWindow(message_, SW_HIDE);
}

// The pause counts from the call, so drawing its text is part of it. Its
// end is held like a message (draw_throttle.h): the text goes with the next
// thing drawn, which a message right after it replaces instead (one change
// of the window where a hide and a show would be two, and none at all when
// the next pause comes first).
PauseEnd Win32Screen::ShowMessagePaused(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  text_held_ = false;  // this text takes its place
  Flush();
  ShowText(text);
  PauseEnd end = WaitPause(deadline);
  hide_held_ = true;
  throttle_.Hold();
  return end;
}

void Win32Screen::ShowMessage(const std::string& text) {
  held_text_ = text;
  text_held_ = true;
  if (!throttle_.Admit()) return;
  ShowHeld();
  Pump();
}

void Win32Screen::ClearMessage() {
  text_held_ = false;
  Flush();
  HideText();
  Pump();
}

void Win32Screen::ShowHeld() {
  if (text_held_) {
    ShowText(held_text_);
  } else if (hide_held_) {
    HideText();
  }
  hide_held_ = false;
  text_held_ = false;
  if (progress_held_) ApplyProgress();
  progress_held_ = false;
}

void Win32Screen::Flush() {
  ShowHeld();
  throttle_.Shown();
}

// The progress.

void Win32Screen::ShowProgress(const Progress& progress) {
  if (dialog_ == nullptr) return;
  progress_ = progress;
  progress_held_ = true;
  if (!throttle_.Admit()) return;
  ShowHeld();
  Pump();
}

// The dialog grows by the bar and its line, and keeps its place: centred
// as it was, or its top left corner where it stood.
void Win32Screen::MakeProgress() {
  layout_ = LayOutDialog(desc_, metrics_, [this](const std::string& t, bool bold) { return Measure(t, bold); },
                         /*progress=*/true);
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(dialog_, GWL_STYLE));
  const DWORD exstyle = static_cast<DWORD>(::GetWindowLongPtrW(dialog_, GWL_EXSTYLE));
  RECT frame = {0, 0, layout_.client_w, layout_.client_h};
  ::AdjustWindowRectEx(&frame, style, FALSE, exstyle);
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  RECT now = {};
  ::GetWindowRect(dialog_, &now);
  const Rect at = desc_.centred ? CentreIn(w, h, MainClientOnScreen(), WorkArea())
                                : CentreIn(w, h, Rect{now.left, now.top, w, h}, WorkArea());
  ::SetWindowPos(dialog_, nullptr, at.x, at.y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  for (const auto& [id, r] : layout_.controls)
    if (HWND c = control(id)) ::MoveWindow(c, r.x, r.y, r.w, r.h, TRUE);
  const Rect& b = layout_.progress_bar;
  progress_bar_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, b.x, b.y, b.w, b.h,
                                    dialog_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressBarId)),
                                    instance_, nullptr);
  const Rect& t = layout_.progress_text;
  progress_text_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS,
                                     t.x, t.y, t.w, t.h, dialog_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressTextId)), instance_,
                                     nullptr);
  if (progress_text_ != nullptr) ::SendMessageW(progress_text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

void Win32Screen::ApplyProgress() {
  if (dialog_ == nullptr || !progress_) return;
  if (!progress_made_) {
    progress_made_ = true;  // once, whether the controls could be made or not
    MakeProgress();
  }
  const Progress& p = *progress_;
  if (progress_bar_ != nullptr) {
    const LPARAM total = static_cast<LPARAM>(std::max<size_t>(p.total, 1));
    const WPARAM done = static_cast<WPARAM>(p.total == 0 ? 1 : std::min(p.done, p.total));
    if (::SendMessageW(progress_bar_, PBM_GETRANGE, FALSE, 0) != total)
      ::SendMessageW(progress_bar_, PBM_SETRANGE32, 0, total);
    ::SendMessageW(progress_bar_, PBM_SETPOS, done, 0);
  }
  if (progress_text_ != nullptr) ::SetWindowTextW(progress_text_, Wide(DescribeProgress(p)).c_str());
}

// Failures and notes.

int Win32Screen::Box(const std::string& text, unsigned type) {
  Flush();
  const std::wstring w = Wide(text);
  if (message_box_) return message_box_(w, type);
  HWND owner = dialog_ != nullptr ? dialog_ : ::IsWindowVisible(main_) ? main_ : nullptr;
  PlaceText(/*to_front=*/true);
  const std::wstring title = Wide(caption_.empty() ? std::string("upgradeit") : caption_);
  return ::MessageBoxW(owner, w.c_str(), title.c_str(), type | MB_TOPMOST | MB_SETFOREGROUND);
}

AfterFailure Win32Screen::ShowFailure(const Failure& failure) {
  std::string text = DescribeFailure(failure);
  if (!stop_offered_) {
    Box(text, MB_OK | MB_ICONERROR);
    return AfterFailure::kGoOn;
  }
  text += "\n\nGo on with the upgrade?\n\nYes goes on with the next operation. No stops the upgrade here";
  text += failure.label.empty() ? std::string(".")
                                : ": version " + failure.label + " is not recorded, and runs again next time.";
  return Box(text, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON1) == IDNO ? AfterFailure::kStop : AfterFailure::kGoOn;
}

void Win32Screen::ShowRunEnd(const RunReport& report) {
  if (report.failures.empty() && !report.stopped) return;
  std::string text;
  for (const std::string& l : DescribeRunEnd(report, kRunEndLines)) text += l + "\n";
  Box(text, MB_OK | MB_ICONWARNING);
}

void Win32Screen::ShowNote(const std::string& text) { Box(text, MB_OK | MB_ICONINFORMATION); }

// Messages and events.

void Win32Screen::Pump() { PumpUntilInput(false); }

std::optional<PauseEnd> Win32Screen::PumpUntilInput(bool pausing) {
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      quit_pending_ = true;
      continue;
    }
    if (pausing) {
      if ((m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) && !IsModifierKey(m.wParam)) return PauseEnd::kKey;
      if (IsButtonDown(m.message)) return PauseEnd::kClick;
    }
    if (IsUserInput(m.message)) continue;
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
  return std::nullopt;
}

// The system's timer wakes a sleeper late (by up to its tick, without a
// timer of high resolution), and the work after a long sleep starts slow:
// a pause sleeps until this much before its end and looks for the end.
constexpr std::chrono::microseconds kWakeEarly(5000);

PauseEnd Win32Screen::WaitPause(std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  if (pause_timer_ == nullptr) {
    pause_timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (pause_timer_ == nullptr) pause_timer_ = ::CreateWaitableTimerW(nullptr, TRUE, nullptr);
  }
  for (;;) {
    if (const std::optional<PauseEnd> end = PumpUntilInput(true)) return *end;
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return PauseEnd::kTimeout;
    const Clock::duration sleep = left - kWakeEarly;
    if (sleep <= Clock::duration::zero()) {
      ::MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      continue;
    }
    const long long ms = std::min<long long>(std::chrono::floor<std::chrono::milliseconds>(sleep).count(), 0x7fff0000);
    LARGE_INTEGER due;
    due.QuadPart = -std::max<LONGLONG>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(sleep).count() / 100);
    if (pause_timer_ != nullptr && ::SetWaitableTimer(pause_timer_, &due, 0, nullptr, nullptr, FALSE)) {
      // The timeout only in case the timer never fires.
      ::MsgWaitForMultipleObjectsEx(1, &pause_timer_, static_cast<DWORD>(ms + 50), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      ::CancelWaitableTimer(pause_timer_);
    } else {
      ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(ms), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }
}

bool Win32Screen::RouteKeyMessage(const MSG& m) {
  const bool ours = m.hwnd == main_ || m.hwnd == message_ ||
                    (dialog_ != nullptr && (m.hwnd == dialog_ || ::IsChild(dialog_, m.hwnd)));
  if (!ours) return false;
  if ((m.message == WM_KEYUP || m.message == WM_SYSKEYUP) && m.wParam == VK_MENU && eat_alt_up_) {
    eat_alt_up_ = false;
    return true;
  }
  const std::vector<ButtonDesc> none;
  const std::vector<ButtonDesc>& buttons = dialog_ != nullptr ? desc_.buttons : none;
  const MenuBar* menu = menu_ ? &*menu_ : nullptr;
  if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
    Request(RouteKey(buttons, menu, Key::Of(Key::Kind::kEscape)));
    return true;
  }
  // ALT held: bit 29 of a system key message.
  if (m.message == WM_SYSKEYDOWN && (m.lParam & (1 << 29)) != 0 &&
      ((m.wParam >= 'A' && m.wParam <= 'Z') || (m.wParam >= '0' && m.wParam <= '9'))) {
    KeyAction a = RouteKey(buttons, menu, Key::Char(static_cast<char>(m.wParam), true));
    if (a.kind == KeyAction::Kind::kNone) return false;
    Request(a);
    eat_alt_up_ = true;
    return true;
  }
  return false;
}

void Win32Screen::Request(const KeyAction& a) {
  if (a.kind == KeyAction::Kind::kNone) return;
  if (target_ == nullptr || delivering_) {
    // Outside the loop, or while an action is handled: a press is lost (its
    // button is disabled for a run anyway), a quit waits its turn.
    if (a.kind == KeyAction::Kind::kQuit) quit_pending_ = true;
    return;
  }
  pending_.push_back(a);
  // Sent messages are answered inside GetMessage: wake it so the loop
  // sees the request now.
  ::PostMessageW(main_, WM_NULL, 0, 0);
}

void Win32Screen::Deliver(const KeyAction& a) {
  delivering_ = true;
  stop_offered_ = a.kind == KeyAction::Kind::kPress && a.button == Control::kUpgrade;
  if (a.kind == KeyAction::Kind::kPress) {
    target_->OnButton(a.button);
  } else {
    target_->OnQuit();
  }
  delivering_ = false;
  stop_offered_ = false;
}

void Win32Screen::DeliverPending() {
  while (running_ && !pending_.empty()) {
    KeyAction a = pending_.front();
    pending_.pop_front();
    if (a.kind == KeyAction::Kind::kPress && !ButtonEnabled(a.button)) continue;
    Deliver(a);
  }
  if (running_ && quit_pending_) {
    quit_pending_ = false;
    Deliver({KeyAction::Kind::kQuit, Control::kExit});
  }
}

void Win32Screen::RunEventLoop(EventTarget& target) {
  target_ = &target;
  running_ = true;
  DeliverPending();
  while (running_) {
    // Nothing held back while the loop waits.
    Flush();
    MSG m;
    const BOOL got = ::GetMessageW(&m, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      quit_pending_ = true;
    } else if (!RouteKeyMessage(m) && !(dialog_ != nullptr && ::IsDialogMessageW(dialog_, &m))) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    DeliverPending();
  }
  pending_.clear();
  target_ = nullptr;
}

// Window procedures.

// Each window's procedure finds the screen through the window's user data,
// set from the creation parameter; messages before that get the default.
LRESULT CALLBACK Win32Screen::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Screen* s = Self<Win32Screen>(hwnd, msg, lp);
  if (s == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCCREATE) s->main_ = hwnd;
  return s->OnMain(hwnd, msg, wp, lp);
}

LRESULT Win32Screen::OnMain(HWND self, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      Request({KeyAction::Kind::kQuit, Control::kExit});
      return 0;
    case WM_COMMAND:
      if (HIWORD(wp) == 0 && lp == 0 && menu_ && LOWORD(wp) >= kPadBase &&
          LOWORD(wp) < kPadBase + menu_->pads.size()) {
        Request({KeyAction::Kind::kQuit, Control::kExit});
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      // Ending the session in the middle of a step would only make the
      // next run repeat it.
      if (delivering_) return FALSE;
      Request({KeyAction::Kind::kQuit, Control::kExit});
      return TRUE;
    case WM_MOVE:
    case WM_SIZE:
      PlaceText();
      break;
    case WM_NCDESTROY:
      if (main_ == self) main_ = nullptr;
      break;
  }
  return ::DefWindowProcW(self, msg, wp, lp);
}

LRESULT CALLBACK Win32Screen::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Screen* s = Self<Win32Screen>(hwnd, msg, lp);
  if (s == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCCREATE) s->dialog_ = hwnd;
  return s->OnDialog(hwnd, msg, wp, lp);
}

LRESULT Win32Screen::OnDialog(HWND self, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      Control c;
      if ((HIWORD(wp) == BN_CLICKED) && ControlOfId(LOWORD(wp), &c) &&
          (c == Control::kUpgrade || c == Control::kExit)) {
        Request({KeyAction::Kind::kPress, c});
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      // ALT+F4: the dialog has no close box; it asks what closing the main
      // window asks.
      Request({KeyAction::Kind::kQuit, Control::kExit});
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND f = ::GetFocus();
        if (f != nullptr && ::IsChild(self, f)) last_focus_ = f;
      } else {
        ::DefWindowProcW(self, msg, wp, lp);
        if (last_focus_ != nullptr && ::IsWindowEnabled(last_focus_)) {
          ::SetFocus(last_focus_);
        } else {
          FocusFirstEnabled();
        }
        return 0;
      }
      break;
    case WM_NCDESTROY:
      if (dialog_ == self) dialog_ = nullptr;
      break;
  }
  return ::DefWindowProcW(self, msg, wp, lp);
}

LRESULT CALLBACK Win32Screen::MessageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Screen* s = Self<Win32Screen>(hwnd, msg, lp);
  if (s == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCCREATE) s->message_ = hwnd;
  return s->OnMessageWindow(hwnd, msg, wp, lp);
}

LRESULT Win32Screen::OnMessageWindow(HWND self, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(self, &ps);
      RECT r;
      ::GetClientRect(self, &r);
      const int pad = MessagePaddingX(metrics_);
      r.left += pad;
      r.right -= pad;
      HGDIOBJ old = ::SelectObject(dc, font_);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, ::GetSysColor(COLOR_INFOTEXT));
      ::DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &r,
                  DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
      ::SelectObject(dc, old);
      ::EndPaint(self, &ps);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_NCDESTROY:
      if (message_ == self) message_ = nullptr;
      break;
  }
  return ::DefWindowProcW(self, msg, wp, lp);
}

std::unique_ptr<Screen> CreateDesktopScreen(std::string* why_not) { return Win32Screen::Create(why_not); }

}  // namespace ui
