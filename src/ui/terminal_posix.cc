// The terminal of standard input and output for TerminalScreen: raw keys
// through termios, the alternate screen, and putting both back however the
// program ends. The state the signal handlers need is global (there is one
// terminal), and they touch it only with calls safe in a handler (write,
// tcsetattr, sigaction, kill).
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "platform/write_all_posix.h"
#include "ui/terminal.h"

namespace ui {

namespace {

using platform::WriteAll;

constexpr int kIn = 0;
constexpr int kOut = 1;
// How long a lone ESC waits for the rest of a sequence.
constexpr int kEscapeMs = 40;
// How much before its end a wait stops sleeping.
constexpr std::chrono::microseconds kWakeEarly(2000);

// poll() for at most `wait` (none: until something comes).
int Poll(struct pollfd* fds, nfds_t n, const std::optional<std::chrono::nanoseconds>& wait) {
#ifdef __linux__
  struct timespec ts;
  if (wait) {
    ts.tv_sec = static_cast<time_t>(wait->count() / 1000000000);
    ts.tv_nsec = static_cast<long>(wait->count() % 1000000000);
  }
  return ::ppoll(fds, n, wait ? &ts : nullptr, nullptr);
#else
  const int ms = wait ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count()) : -1;
  return ::poll(fds, n, ms);
#endif
}

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

struct termios g_saved;
struct termios g_raw_mode;
volatile sig_atomic_t g_raw = 0;      // the terminal is in full-screen mode
volatile sig_atomic_t g_redraw = 0;   // resized, or back from a stop
bool g_open = false;                  // an OpenTerminal object exists
bool g_handlers = false;

constexpr int kFatal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_old[NSIG];

void RawOn() {
  ::tcsetattr(kIn, TCSADRAIN, &g_raw_mode);
  WriteAll(kOut, kEnterScreen, sizeof kEnterScreen - 1);
  g_raw = 1;
}

// Input typed but not read is dropped, so it does not reach the shell.
void RawOff() {
  if (!g_raw) return;
  g_raw = 0;
  WriteAll(kOut, kLeaveScreen, sizeof kLeaveScreen - 1);
  ::tcsetattr(kIn, TCSAFLUSH, &g_saved);
}

void OnFatal(int sig) {
  const int saved_errno = errno;
  RawOff();
  // The earlier disposition (the default, or a sanitizer's handler) takes
  // the signal once this handler returns.
  ::sigaction(sig, &g_old[sig], nullptr);
  ::raise(sig);
  errno = saved_errno;
}

void OnStop(int);

void InstallStop() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTSTP, &sa, nullptr);
}

// Ctrl+Z: the shell gets its terminal back while the program is stopped.
void OnStop(int) {
  const int saved_errno = errno;
  const bool was_raw = g_raw;
  RawOff();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t s;
  ::sigemptyset(&s);
  ::sigaddset(&s, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  ::kill(::getpid(), SIGTSTP);  // stops here until continued
  ::sigprocmask(SIG_BLOCK, &s, nullptr);
  InstallStop();
  if (was_raw) {
    RawOn();
    g_redraw = 1;
  }
  errno = saved_errno;
}

void OnResize(int) { g_redraw = 1; }

void AtExit() { RawOff(); }

void InstallHandlers() {
  if (g_handlers) return;
  g_handlers = true;
  for (int sig : kFatal) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    ::sigaction(sig, nullptr, &g_old[sig]);
    // A signal the program was told to ignore (nohup) stays ignored.
    if (g_old[sig].sa_handler == SIG_IGN && !(g_old[sig].sa_flags & SA_SIGINFO)) continue;
    sa.sa_handler = OnFatal;
    ::sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction tstp;
  ::sigaction(SIGTSTP, nullptr, &tstp);
  if (tstp.sa_handler != SIG_IGN) InstallStop();
  struct sigaction winch;
  std::memset(&winch, 0, sizeof winch);
  winch.sa_handler = OnResize;
  ::sigemptyset(&winch.sa_mask);
  ::sigaction(SIGWINCH, &winch, nullptr);
  ::atexit(AtExit);
}

class PosixTerminal final : public TerminalIo {
 public:
  PosixTerminal() { g_open = true; }
  ~PosixTerminal() override {
    RawOff();
    g_open = false;
  }

  void Enter() override {
    if (g_raw) return;
    InstallHandlers();
    RawOn();
  }
  void Leave() override { RawOff(); }

  void Write(const std::string& bytes) override { WriteAll(kOut, bytes.data(), bytes.size()); }

  bool TakeRedraw() override {
    if (!g_redraw) return false;
    g_redraw = 0;
    return true;
  }

  void Size(int* cols, int* rows) override {
    struct winsize ws;
    if (::ioctl(kOut, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      *cols = ws.ws_col;
      *rows = ws.ws_row;
    }
  }

  Wait ReadKey(const std::optional<Clock::time_point>& deadline, Key* key) override {
    for (;;) {
      if (decoder_.HasKey()) {
        *key = decoder_.Next();
        return Wait::kKey;
      }
      if (g_redraw) {
        g_redraw = 0;
        return Wait::kResize;
      }
      const Clock::time_point now = Clock::now();
      if (deadline && now >= *deadline) return Wait::kTimeout;
      // To the microsecond: a wait rounded up to whole milliseconds would
      // end every pause of a run up to a millisecond late.
      std::optional<std::chrono::nanoseconds> wait;
      if (deadline) wait = std::min<std::chrono::nanoseconds>(*deadline - now, std::chrono::hours(24));
      // The system wakes a sleeper late, and the work after a long sleep
      // starts slow: the end of a wait is looked for, not slept through.
      if (wait) wait = *wait > kWakeEarly ? *wait - kWakeEarly : std::chrono::nanoseconds(0);
      if (closed_) {
        if (!deadline) return Wait::kClosed;
        Poll(nullptr, 0, wait);
        continue;
      }
      if (decoder_.Holding()) {
        const std::chrono::nanoseconds escape = std::chrono::milliseconds(kEscapeMs);
        wait = wait ? std::min(*wait, escape) : escape;
      }
      struct pollfd p = {kIn, POLLIN, 0};
      int r = Poll(&p, 1, wait);
      if (r < 0) {
        if (errno != EINTR) {
          decoder_.Flush();  // a lone Esc held back is still a key
          closed_ = true;
        }
        continue;
      }
      if (r == 0) {
        if (decoder_.Holding()) decoder_.Flush();
        continue;
      }
      char buf[256];
      ssize_t n = ::read(kIn, buf, sizeof buf);
      if (n > 0) {
        decoder_.Feed(std::string(buf, static_cast<size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        decoder_.Flush();
        closed_ = true;
      }
    }
  }

 private:
  KeyDecoder decoder_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<TerminalIo> OpenTerminal(std::string* why_not) {
  if (!::isatty(kIn) || !::isatty(kOut)) {
    *why_not = "standard input and output are not a terminal, so there is no window to show; use --batch or --plan";
    return nullptr;
  }
  const char* term = ::getenv("TERM");
  if (term == nullptr || std::strcmp(term, "dumb") == 0) {
    *why_not = "this terminal (TERM unset or dumb) cannot draw the window; use --batch or --plan";
    return nullptr;
  }
  if (g_open) {
    *why_not = "the terminal is already in use by another screen";
    return nullptr;
  }
  if (::tcgetattr(kIn, &g_saved) != 0) {
    *why_not = std::string("cannot read the terminal's settings: ") + std::strerror(errno) + "; use --batch or --plan";
    return nullptr;
  }
  g_raw_mode = g_saved;
  g_raw_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  g_raw_mode.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
  g_raw_mode.c_cc[VMIN] = 1;
  g_raw_mode.c_cc[VTIME] = 0;
  return std::make_unique<PosixTerminal>();
}

}  // namespace ui
