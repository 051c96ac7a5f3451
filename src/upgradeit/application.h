// The application shell: AppShell stands for the platform's
// application-shell class (caption, startup menu, startup form, show,
// shutdown); cApplication is the program's application class, which adds
// only its three stored values.
//
// Show installs the startup menu, opens the startup form and runs the
// event loop until it is ended (by Exit, the end of an upgrade run, or a
// quit request); the shell is where the loop delivers the user's actions.
#pragma once

#include <memory>
#include <string>

#include "qckstart/screen.h"
#include "qckstart/window.h"

namespace upgradeit {

struct Runtime;

class AppShell : public qckstart::EventTarget {
 public:
  // REQUIRES: rt outlives the object.
  explicit AppShell(Runtime* rt) : rt_(rt) {}
  ~AppShell() override;

  void SetCaption(std::string caption) { caption_ = std::move(caption); }
  void SetStartupMenu(std::string name) { startup_menu_ = std::move(name); }
  void SetStartupForm(std::string name) { startup_form_ = std::move(name); }
  const std::string& caption() const { return caption_; }
  const std::string& startup_menu() const { return startup_menu_; }
  const std::string& startup_form() const { return startup_form_; }

  // Returns when the event loop has ended.
  void Show();
  // A request to end the program while the object exists. While an upgrade
  // runs it is refused (false): ending a step half-way would only make the
  // next run repeat it. Otherwise the window closes as with Exit (true).
  bool Shutdown();

  // The startup form once opened (null before Show).
  const qckstart::UpgradeWindow* form() const { return form_.get(); }
  qckstart::UpgradeWindow* form() { return form_.get(); }
  int open_forms() const { return open_forms_; }

  void OnButton(qckstart::Control button) override;
  void OnQuit() override;

 private:
  Runtime* rt_;
  std::string caption_;
  std::string startup_menu_;
  std::string startup_form_;
  std::unique_ptr<qckstart::UpgradeWindow> form_;
  int open_forms_ = 0;
};

// The caption the main window has before the program sets its own.
inline constexpr const char* kRunTimeCaption = "upgradeit";

class cApplication final : public AppShell {
 public:
  explicit cApplication(Runtime* rt) : AppShell(rt) {}

  std::string previous_caption = kRunTimeCaption;
  std::string previous_icon;  // none
  int form_count = 0;
};

// The menu `upgradeit`: an empty bar that the platform shows and adjusts,
// with one pad "Quit" (ALT+Q, no key label); choosing it asks to quit.
void InstallUpgradeitMenu(qckstart::Screen* screen);

// The shutdown handler: hands the request to `goapp` while it exists,
// otherwise cleans up and quits.
bool ShutDown(Runtime* rt);
// Closes all tables and ends the event loop.
void Cleanup(Runtime* rt);

}  // namespace upgradeit
