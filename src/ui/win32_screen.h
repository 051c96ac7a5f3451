// Win32Screen: the upgrade window as a Windows program, in plain Win32
// calls. The main window (caption, size, centred, the menu bar with its
// one pad), the dialog `qckstart` as an owned, always-on-top window without
// control box, centred over the main window's client area and laid out by
// dialog_layout.h in the system's message font, and the message window: a
// small borderless window at the top right of the main window, in front of
// everything, showing one text. Windows builds only.
//
// Events: the user's actions (button clicks, access keys, Esc, the Quit pad,
// closing a window) are queued by the window procedures and handed to the
// EventTarget by RunEventLoop alone, one after another. Every other call
// that has to keep the windows painted (messages, Refresh, failures)
// dispatches pending messages but drops keys and clicks in the client
// areas, so nothing the user does lands in the middle of a run. A quit
// asked for while an action is being handled waits for it to return, and
// is dropped if the action ended the loop. A paused message ends at its
// time-out, at a key (other than Shift, Ctrl, Alt or the lock keys) or at a
// click, which do nothing else.
//
// Failures: a message box, in a run with Yes (go on, the default) and No
// (stop the run there); the end of a run shows one only when something
// failed.
//
// A run's progress: the dialog grows a progress bar of the system's own
// (comctl32) under its buttons, and under the bar the line "Step N of M,
// about T left". Messages without a pause and progress show at most about
// 20 times a second (draw_throttle.h); whatever waits shows before a pause,
// a clear, a box, the event loop's wait and the dialog's release.
//
// Thread safety: one thread, the one that created the screen.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialog_layout.h"
#include "ui/draw_throttle.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace ui {

class Win32Screen final : public Screen {
 public:
  // Makes the main window (hidden until SetMainWindow or OpenDialog); null
  // with *why_not when the system makes no windows (no display under Wine).
  static std::unique_ptr<Win32Screen> Create(std::string* why_not);
  ~Win32Screen() override;
  Win32Screen(const Win32Screen&) = delete;
  Win32Screen& operator=(const Win32Screen&) = delete;

  // The windows as they are now (null when not made or gone): for tests.
  HWND main_window() const { return main_; }
  HWND dialog() const { return dialog_; }
  HWND message_window() const { return message_; }
  HWND control(Control c) const;
  HWND progress_bar() const { return progress_bar_; }
  HWND progress_text() const { return progress_text_; }
  // The clock the showing of messages is paced by (tests give their own).
  void set_clock(NowFn now) { throttle_.set_clock(std::move(now)); }
  // The font the dialog is laid out in, and its layout.
  const FontMetrics& font_metrics() const { return metrics_; }
  const DialogLayout& layout() const { return layout_; }

  // Stands in for MessageBoxW (text, MB_* type; answers IDYES, IDNO, IDOK):
  // for tests, which cannot click a modal box away.
  using MessageBoxFn = std::function<int(const std::wstring& text, unsigned type)>;
  void set_message_box(MessageBoxFn fn) { message_box_ = std::move(fn); }

  void SetMainWindow(int width, int height, bool centred) override;
  void SetCaption(const std::string& caption) override;
  void SetCapsLock(bool on) override;
  void PushMenuBar() override;
  void PopMenuBar() override;
  void SetMenuBar(const MenuBar& bar) override;
  void OpenDialog(const DialogDesc& dialog) override;
  void SetLabel(Control label, const std::string& text) override;
  void EnableButton(Control button, bool enabled) override;
  void Refresh() override;
  void ReleaseDialog() override;
  PauseEnd ShowMessagePaused(const std::string& text, std::chrono::milliseconds timeout) override;
  void ShowMessage(const std::string& text) override;
  void ClearMessage() override;
  AfterFailure ShowFailure(const Failure& failure) override;
  void ShowProgress(const Progress& progress) override;
  void ShowRunEnd(const RunReport& report) override;
  void ShowNote(const std::string& text) override;
  void RunEventLoop(EventTarget& target) override;
  void EndEventLoop() override { running_ = false; }

 private:
  Win32Screen() = default;
  static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK MessageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnMain(HWND self, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnDialog(HWND self, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnMessageWindow(HWND self, UINT msg, WPARAM wp, LPARAM lp);

  bool MakeFonts();
  int Measure(const std::string& text, bool bold) const;
  Rect WorkArea() const;
  Rect MainClientOnScreen() const;
  void ApplyMenu();
  void ShowText(const std::string& text);
  void HideText();
  bool PlaceText(bool to_front = false);
  // What is held shows now (ShowHeld), and the next update shows at once (Flush).
  void ShowHeld();
  void Flush();
  // The progress into the bar and its line, made on first use.
  void ApplyProgress();
  void MakeProgress();
  // The dialog's windows are gone: what belonged to them goes too.
  void ForgetDialog();
  void FocusFirstEnabled();
  bool ButtonEnabled(Control c) const;

  // Dispatches what is pending, dropping keys and clicks; in a pause the
  // first key or click ends the pause instead.
  void Pump();
  std::optional<PauseEnd> PumpUntilInput(bool pausing);
  PauseEnd WaitPause(std::chrono::steady_clock::time_point deadline);
  // The access keys and Esc, for any of the tool's windows; true when the
  // message was taken.
  bool RouteKeyMessage(const MSG& m);
  void Request(const KeyAction& a);
  void DeliverPending();
  void Deliver(const KeyAction& a);
  int Box(const std::string& text, unsigned type);

  HINSTANCE instance_ = nullptr;
  HWND main_ = nullptr;
  HWND dialog_ = nullptr;
  HWND message_ = nullptr;
  HANDLE pause_timer_ = nullptr;  // made at the first pause; none: whole milliseconds
  HWND last_focus_ = nullptr;
  std::map<Control, HWND> controls_;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  bool own_fonts_ = false;
  HDC measure_dc_ = nullptr;
  FontMetrics metrics_;
  DialogLayout layout_;

  std::string caption_;
  std::optional<MenuBar> menu_;
  std::vector<std::optional<MenuBar>> menu_stack_;
  DialogDesc desc_;
  std::wstring text_;  // the message window's
  int text_width_ = 0;  // its width in the dialog font, measured once
  Rect placed_;         // where it was put last
  HWND progress_bar_ = nullptr;
  HWND progress_text_ = nullptr;
  bool progress_made_ = false;
  std::optional<Progress> progress_;
  DrawThrottle throttle_;
  std::string held_text_;  // a message not shown yet
  bool text_held_ = false;
  bool hide_held_ = false;  // a pause has ended: its text goes when the next thing shows
  bool progress_held_ = false;

  EventTarget* target_ = nullptr;
  bool running_ = false;
  bool delivering_ = false;   // an action is being handled
  bool stop_offered_ = false; // ... and it is Upgrade: a failure may stop it
  bool quit_pending_ = false;
  bool eat_alt_up_ = false;   // ALT's release after an access key is no menu key
  std::deque<KeyAction> pending_;
  MessageBoxFn message_box_;
};

}  // namespace ui

#endif  // _WIN32
