// Test helper (Windows builds): looks at another program's windows the way
// a person would, for the tests that drive the real dialog under Wine.
//   winprobe wait TITLE SECONDS   waits until a visible top-level window
//                                 has the caption TITLE; prints "found"
//                                 (exit 0) or "timeout" (exit 1)
//   winprobe gone TITLE SECONDS   waits until no window has it
//   winprobe dump TITLE           the window, then each control on a line:
//                                 "id=1002 class=Static enabled=1 visible=1
//                                 rect=X,Y,W,H text=vv14.56"
//   winprobe windows              every visible top-level window of the
//                                 desktop: class, caption, rect, topmost
//   winprobe boxes                the texts of every message box showing
//                                 (exit 1 when there is none)
// Rectangles are in screen pixels. Texts are read with WM_GETTEXT (with a
// time-out, so a hung program cannot hang the test) and printed as UTF-8.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const char* s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

std::string Text(HWND h) {
  wchar_t buf[1024] = {};
  DWORD_PTR got = 0;
  if (!::SendMessageTimeoutW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, &got))
    return "<no answer>";
  return Utf8(buf);
}

std::string ClassOf(HWND h) {
  wchar_t buf[256] = {};
  ::GetClassNameW(h, buf, 256);
  return Utf8(buf);
}

std::string RectOf(HWND h) {
  RECT r = {};
  ::GetWindowRect(h, &r);
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "," +
         std::to_string(r.bottom - r.top);
}

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK FindTitled(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (!::IsWindowVisible(h)) return TRUE;
  wchar_t buf[512] = {};
  ::GetWindowTextW(h, buf, 512);
  if (s->title == buf) {
    s->found = h;
    return FALSE;
  }
  return TRUE;
}

HWND FindTop(const std::wstring& title) {
  Search s{title};
  ::EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Waits in steps of a tenth of a second.
int Wait(const char* title, const char* seconds, bool want_present) {
  const std::wstring t = Wide(title);
  const int tenths = std::atoi(seconds) * 10;
  for (int i = 0; i <= tenths; ++i) {
    if ((FindTop(t) != nullptr) == want_present) {
      std::printf(want_present ? "found\n" : "gone\n");
      return 0;
    }
    ::Sleep(100);
  }
  std::printf("timeout\n");
  return 1;
}

BOOL CALLBACK PrintChild(HWND h, LPARAM) {
  std::printf("id=%d class=%s enabled=%d visible=%d rect=%s text=%s\n", ::GetDlgCtrlID(h), ClassOf(h).c_str(),
              ::IsWindowEnabled(h) ? 1 : 0, ::IsWindowVisible(h) ? 1 : 0, RectOf(h).c_str(), Text(h).c_str());
  return TRUE;
}

void PrintTop(HWND h) {
  const LONG_PTR style = ::GetWindowLongPtrW(h, GWL_STYLE);
  const LONG_PTR ex = ::GetWindowLongPtrW(h, GWL_EXSTYLE);
  RECT client = {};
  ::GetClientRect(h, &client);
  std::printf("window class=%s caption=%s rect=%s client=%ld,%ld topmost=%d sysmenu=%d menu=%d owner=%s\n",
              ClassOf(h).c_str(), Text(h).c_str(), RectOf(h).c_str(), client.right, client.bottom,
              (ex & WS_EX_TOPMOST) ? 1 : 0, (style & WS_SYSMENU) ? 1 : 0, ::GetMenu(h) != nullptr ? 1 : 0,
              ::GetWindow(h, GW_OWNER) != nullptr ? Text(::GetWindow(h, GW_OWNER)).c_str() : "");
}

int Dump(const char* title) {
  HWND h = FindTop(Wide(title));
  if (h == nullptr) {
    std::printf("no window %s\n", title);
    return 1;
  }
  PrintTop(h);
  ::EnumChildWindows(h, PrintChild, 0);
  if (HMENU m = ::GetMenu(h)) {
    for (int i = 0; i < ::GetMenuItemCount(m); ++i) {
      wchar_t buf[256] = {};
      ::GetMenuStringW(m, static_cast<UINT>(i), buf, 256, MF_BYPOSITION);
      std::printf("pad=%s\n", Utf8(buf).c_str());
    }
  }
  return 0;
}

BOOL CALLBACK PrintVisible(HWND h, LPARAM) {
  if (::IsWindowVisible(h)) PrintTop(h);
  return TRUE;
}

BOOL CALLBACK PrintText(HWND h, LPARAM) {
  const std::string t = Text(h);
  if (!t.empty()) std::printf("  %s\n", t.c_str());
  return TRUE;
}

BOOL CALLBACK PrintBox(HWND h, LPARAM lp) {
  if (!::IsWindowVisible(h) || ClassOf(h) != "#32770") return TRUE;
  ++*reinterpret_cast<int*>(lp);
  std::printf("box %s\n", Text(h).c_str());
  ::EnumChildWindows(h, PrintText, 0);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  int rc = 64;
  if (cmd == "wait" && argc == 4) {
    rc = Wait(argv[2], argv[3], true);
  } else if (cmd == "gone" && argc == 4) {
    rc = Wait(argv[2], argv[3], false);
  } else if (cmd == "dump" && argc == 3) {
    rc = Dump(argv[2]);
  } else if (cmd == "boxes" && argc == 2) {
    int n = 0;
    ::EnumWindows(PrintBox, reinterpret_cast<LPARAM>(&n));
    rc = n > 0 ? 0 : 1;
  } else if (cmd == "windows" && argc == 2) {
    ::EnumWindows(PrintVisible, 0);
    rc = 0;
  } else {
    std::fprintf(stderr, "usage: winprobe wait|gone TITLE SECONDS | dump TITLE | windows | boxes\n");
  }
  std::fflush(stdout);
  return rc;
}
