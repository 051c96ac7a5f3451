#include "upgradeit/launcher.h"

#include <algorithm>

#include "upgradeit/application.h"

namespace upgradeit {

void RunLauncher(Runtime* rt) {
  qckstart::Settings& s = rt->settings;
  qckstart::Screen* screen = rt->screen;

  const bool saved_talk = s.talk;
  s.talk = false;
  const std::string saved_path = s.search_path;
  s.working_folder = rt->ws.LocalWithoutDrive("upgradeit\\");
  auto folder = rt->ws.files().DirExists(s.working_folder);
  if (!folder.ok() || !*folder) {
    rt->errors.Report(folder.ok() ? platform::NotFound("the working folder " + s.working_folder + " does not exist")
                                  : folder.status(),
                      "upgradeit", __LINE__);
  }
  s.search_path.clear();
  screen->PushMenuBar();
  const std::vector<std::string> saved_libraries = s.class_libraries;
  if (std::find(s.class_libraries.begin(), s.class_libraries.end(), kClassLibrary) == s.class_libraries.end())
    s.class_libraries.push_back(kClassLibrary);
  s.shutdown_handler = [rt] { return ShutDown(rt); };
  s.error_handler = &rt->errors;
  std::function<void()> saved_hook = s.shell_hook;
  s.shell_hook = [rt] { Cleanup(rt); };
  s.four_digit_years = true;
  s.caps_lock = true;
  screen->SetCapsLock(true);
  s.exclusive = false;
  rt->session.set_exclusive_default(false);
  screen->SetMainWindow(kMainWidth, kMainHeight, /*centred=*/true);

  rt->goapp.reset();
  rt->goapp = std::make_unique<cApplication>(rt);
  rt->goapp->SetCaption(kAppCaption);
  rt->goapp->SetStartupMenu("upgradeit");
  rt->goapp->SetStartupForm("qckstart");
  rt->goapp->Show();
  rt->goapp.reset();

  screen->PopMenuBar();
  s.error_handler = nullptr;
  s.shutdown_handler = nullptr;
  if (s.class_libraries != saved_libraries) {
    auto it = std::find(s.class_libraries.begin(), s.class_libraries.end(), kClassLibrary);
    if (it != s.class_libraries.end()) s.class_libraries.erase(it);
  }
  s.search_path = saved_path;
  s.talk = saved_talk;
  // Not in the steps the launcher always had: a hook left pointing into an
  // unloaded library would run nothing sensible.
  s.shell_hook = std::move(saved_hook);
}

}  // namespace upgradeit
