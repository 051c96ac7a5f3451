// What keys mean to the upgrade window, and how terminal bytes become keys.
#include "ui/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

// The two flags become the enabled state of each button. Exit's access key is its second letter,
// so ALT+X presses it while ALT+E would not.
std::vector<ButtonDesc> Buttons(bool upgrade, bool exit) {
  return {{Control::kUpgrade, "Upgrade", 'U', upgrade, false}, {Control::kExit, "Exit", 'x', exit, true}};
}

// RouteKey gets the buttons, the menu and one key, and its answer is compared as a whole
// KeyAction; a default-made one stands for a key that means nothing here.
TEST(RouteKeyTest, EscAccessKeysAndTheQuitPad) {
  MenuBar menu;
  menu.pads.push_back({"Quit", 'Q', false});
  const KeyAction none{};
  const KeyAction upgrade{KeyAction::Kind::kPress, Control::kUpgrade};
  const KeyAction exit{KeyAction::Kind::kPress, Control::kExit};
  const KeyAction quit{KeyAction::Kind::kQuit, Control::kExit};
  struct Case {
    const char* what;
    bool upgrade_enabled, exit_enabled, with_menu;
    Key key;
    KeyAction want;
  };
  // A disabled button still claims its access key: ALT+U with Upgrade off ends in no action. The
  // Quit pad does not depend on the buttons, so ALT+Q quits even with both of them off.
  const Case cases[] = {
      {"Esc presses Exit", true, true, true, Key::Of(Key::Kind::kEscape), exit},
      {"Esc with Exit disabled", true, false, true, Key::Of(Key::Kind::kEscape), none},
      {"ALT+U", true, true, true, Key::Char('U', true), upgrade},
      {"ALT+u, either case", true, true, true, Key::Char('u', true), upgrade},
      {"ALT+U while Upgrade is disabled is not the menu's", false, true, true, Key::Char('u', true), none},
      {"ALT+X", true, true, true, Key::Char('x', true), exit},
      {"ALT+Q chooses the pad", true, true, true, Key::Char('q', true), quit},
      {"ALT+Q during a run still asks", false, false, true, Key::Char('Q', true), quit},
      {"ALT+Q without a menu bar", true, true, false, Key::Char('q', true), none},
      {"u without ALT", true, true, true, Key::Char('u'), none},
      {"ALT+Z", true, true, true, Key::Char('z', true), none},
      {"Enter", true, true, true, Key::Of(Key::Kind::kEnter), none},
  };
  for (const Case& c : cases) {
    // A null menu stands for a window without a menu bar, and ALT+Q then finds no taker.
    EXPECT_EQ(RouteKey(Buttons(c.upgrade_enabled, c.exit_enabled), c.with_menu ? &menu : nullptr, c.key), c.want)
        << c.what;
  }
}

// One decoder takes all the reads and is drained after each, so a sequence cut between two reads
// must survive inside it: ESC alone yields no key yet, and the q of the next read makes it ALT+q.
std::vector<Key> Decode(const std::vector<std::string>& reads, bool flush = true) {
  KeyDecoder d;
  std::vector<Key> out;
  for (const std::string& r : reads) {
    d.Feed(r);
    while (d.HasKey()) out.push_back(d.Next());
  }
  // Flush says that no more bytes are coming. Without it a lone ESC would stay held and the result
  // would be empty, so the keys it releases need a second drain.
  if (flush) d.Flush();
  while (d.HasKey()) out.push_back(d.Next());
  return out;
}

TEST(KeyDecoderTest, BytesBecomeKeys) {
  const Key esc = Key::Of(Key::Kind::kEscape), other = Key::Of(Key::Kind::kOther);
  struct Case {
    std::vector<std::string> reads;
    std::vector<Key> want;
  };
  // An unknown sequence is swallowed whole as one kOther, leaving the x after it a plain letter.
  // CR and LF are not folded together: each is an Enter.
  const Case cases[] = {
      {{"u"}, {Key::Char('u')}},
      {{"\x1b"}, {esc}},
      {{"\x1bq"}, {Key::Char('q', true)}},
      {{"\x1b", "q"}, {Key::Char('q', true)}},  // ALT's ESC and its letter in two reads
      {{"\x1b\x1b"}, {esc, esc}},
      {{"\x1b[D", "\x1b[C", "\x1bOD"}, {Key::Of(Key::Kind::kLeft), Key::Of(Key::Kind::kRight), Key::Of(Key::Kind::kLeft)}},
      {{"\x1b[", "Z"}, {Key::Of(Key::Kind::kBackTab)}},  // a sequence split across reads
      {{"\x1b[1;5A", "x"}, {other, Key::Char('x')}},      // Ctrl+Up: nothing of ours
      {{"\r\n\t"}, {Key::Of(Key::Kind::kEnter), Key::Of(Key::Kind::kEnter), Key::Of(Key::Kind::kTab)}},
      {{"\xc3\xa9u"}, {other, Key::Char('u')}},  // é is one key
      {{"\x1b["}, {Key::Char('[', true)}},        // cut off: taken as typed
      {{"\x03"}, {other}},
  };
  for (const Case& c : cases) {
    // The brackets keep the read boundaries visible in a failure, telling ESC and q in two reads
    // from both in one.
    std::string shown;
    for (const std::string& r : c.reads) shown += "[" + r + "]";
    EXPECT_EQ(Decode(c.reads), c.want) << shown;
  }
}

// ESC may be the key itself or the start of ALT+letter or an arrow, so the decoder reports it as
// held, not as a key, until Flush settles it.
TEST(KeyDecoderTest, ALoneEscWaitsForWhatFollows) {
  KeyDecoder d;
  d.Feed("\x1b");
  EXPECT_FALSE(d.HasKey());
  EXPECT_TRUE(d.Holding());
  d.Flush();
  ASSERT_TRUE(d.HasKey());
  EXPECT_EQ(d.Next(), Key::Of(Key::Kind::kEscape));
  // Once the Escape is handed out nothing may remain held, or the next byte could be read as its
  // continuation.
  EXPECT_FALSE(d.Holding());
}

}  // namespace
}  // namespace ui
