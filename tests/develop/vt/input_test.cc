/*
 * Checks the bytes the emulator sends towards the host for keys, mouse events and focus changes,
 * and the text names that keys and buttons get. The byte checks share one helper: it builds an 80
 * by 24 emulator, writes the mode sequences, runs the action while a second thread drains the
 * output, and returns what was collected. Every call has its own emulator, so a mode set for one
 * row cannot leak into the next.
 */
#include "develop/vt/input.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "develop/vt/emulator.h"

namespace zolva::vt {
namespace {

// Everything the emulator sends to the host while `act` runs.
std::string sent(const std::string& modes, const std::function<void(Emulator&)>& act) {
  Emulator e(80, 24);
  (void)e.Write(modes);
  // Only the reader thread touches got until join returns, so it needs no lock.
  std::string got;
  std::thread reader([&] {
    char buf[64];
    while (true) {
      auto n = e.Read(buf, sizeof buf);
      if (!n.ok()) return;
      got.append(buf, *n);
    }
  });
  act(e);
  (void)e.Close();
  // Close makes Read fail, which ends the reader's loop; without it this join would wait forever.
  reader.join();
  return got;
}

// Builds a key press; a release needs a KeyEvent whose second field is false, as one table row
// shows.
KeyEvent key(int32_t code, uint16_t mods = 0, std::string text = "") {
  return KeyEvent{Key{std::move(text), mods, code}, true};
}

TEST(SendKey, Table) {
  struct Case {
    const char* name;
    const char* modes;
    KeyEvent ev;
    // A std::string rather than a C string, because ctrl+space sends one NUL byte that a C string
    // would lose.
    std::string want;
  };
  // Alt puts one more ESC before the key's usual bytes, so up, ESC [ A, becomes ESC ESC [ A. Ctrl
  // keeps the low five bits: ']' is 0x5D and gives 0x1D.
  const Case cases[] = {
      {"alt+up", "", key(KeyUp, ModAlt), "\x1b\x1b[A"},
      {"up with DECCKM", "\x1b[?1h", key(KeyUp), "\x1bOA"},
      {"alt+x", "", key('x', ModAlt), "\x1bx"},
      {"alt+shift+x sends ESC alone", "", key('x', ModAlt | ModShift), "\x1b"},
      {"ctrl+c", "", key('c', ModCtrl), "\x03"},
      {"ctrl+shift+c nothing", "", key('c', ModCtrl | ModShift), ""},
      {"ctrl+space", "", key(KeySpace, ModCtrl), std::string(1, '\0')},
      {"ctrl+]", "", key(']', ModCtrl), "\x1d"},
      {"text a", "", key('a', 0, "a"), "a"},
      {"repeat of text a", "", KeyEvent{Key{"a", 0, 'a', 0, 0, true}, true}, "a"},
      {"release sends nothing", "", KeyEvent{Key{"", 0, 'a'}, false}, ""},
      {"keypad 5", "", key(KeyKp5), "5"},
      {"keypad 5 application", "\x1b=", key(KeyKp5), "\x1bOu"},
      {"alt keypad 5", "", key(KeyKp5, ModAlt), "\x1b" "5"},
      {"shift+tab", "", key(KeyTab, ModShift), "\x1b[Z"},
      {"f5", "", key(KeyF1 + 4), "\x1b[15~"},
      {"f1", "", key(KeyF1), "\x1bOP"},
      {"home in either mode", "\x1b[?1h", key(KeyHome), "\x1b[H"},
      {"enter", "", key(KeyEnter), "\r"},
      {"unicode rune", "", key(0x6F22), "漢"},
      {"special key without row", "", key(KeyMediaPlay), "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sent(c.modes, [&](Emulator& e) { e.SendKey(c.ev); }), c.want) << c.name;
  }
}

TEST(SendMouse, Encodings) {
  MouseEvent press{Mouse{0, 0, MouseLeft, 0}, MouseEvent::Kind::Press};
  MouseEvent release{Mouse{0, 0, MouseLeft, 0}, MouseEvent::Kind::Release};
  EXPECT_EQ(sent("", [&](Emulator& e) { e.SendMouse(press); }), "");
  // SGR reports count cells from 1 and end in M for a press, m for a release.
  EXPECT_EQ(sent("\x1b[?1000;1006h", [&](Emulator& e) { e.SendMouse(press); }), "\x1b[<0;1;1M");
  EXPECT_EQ(sent("\x1b[?1000;1006h", [&](Emulator& e) { e.SendMouse(release); }), "\x1b[<0;1;1m");
  // The older form adds 32 to each value: button 0 is a space, and cell 0 is 0 + 1 + 32 = 33, '!'.
  EXPECT_EQ(sent("\x1b[?1000h", [&](Emulator& e) { e.SendMouse(press); }), "\x1b[M !!");
  MouseEvent wheel{Mouse{2, 3, MouseWheelUp, ModCtrl}, MouseEvent::Kind::Press};
  // Wheel up is 64 and ctrl adds 16, hence 80.
  EXPECT_EQ(sent("\x1b[?1002;1006h", [&](Emulator& e) { e.SendMouse(wheel); }), "\x1b[<80;3;4M");
  MouseEvent motion{Mouse{0, 0, MouseLeft, 0}, MouseEvent::Kind::Motion};
  EXPECT_EQ(sent("\x1b[?1003;1006h", [&](Emulator& e) { e.SendMouse(motion); }), "\x1b[<32;1;1M");
  MouseEvent far{Mouse{300, 0, MouseLeft, 0}, MouseEvent::Kind::Press};
  // Column 300 gives 300 + 33 = 333, of which the low byte 77, 'M', is sent.
  EXPECT_EQ(sent("\x1b[?9h", [&](Emulator& e) { e.SendMouse(far); }), "\x1b[M M!");
  MouseEvent high{Mouse{100, 0, MouseLeft, 0}, MouseEvent::Kind::Press};
  // Column 100 gives 133, 0x85, which goes out as the two UTF-8 bytes C2 85.
  EXPECT_EQ(sent("\x1b[?9h", [&](Emulator& e) { e.SendMouse(high); }), "\x1b[M \xC2\x85!");
}

TEST(FocusReports, OnlyWithMode1004) {
  EXPECT_EQ(sent("", [](Emulator& e) { e.Focus(); }), "");
  EXPECT_EQ(sent("\x1b[?1004h", [](Emulator& e) {
              e.Focus();
              e.Blur();
            }),
            "\x1b[I\x1b[O");
}

TEST(KeyText, KeystrokeAndMatch) {
  EXPECT_EQ((Key{"", ModCtrl | ModAlt, KeyDelete}.Keystroke()), "ctrl+alt+delete");
  // A modifier key does not repeat its own modifier in the name.
  EXPECT_EQ((Key{"", ModCtrl, KeyLeftCtrl}.Keystroke()), "leftctrl");
  EXPECT_EQ((Key{"", ModShift, 'a'}.Keystroke()), "shift+a");
  EXPECT_EQ((Key{"", 0, KeySpace}.Keystroke()), "space");
  EXPECT_EQ((Key{"x", 0, 'x'}.String()), "x");
  EXPECT_EQ((Key{" ", 0, KeySpace}.String()), "space");
  EXPECT_TRUE((Key{"", ModCtrl, 'c'}.MatchString("ctrl+c")));
  EXPECT_FALSE((Key{"", ModCtrl | ModShift, 'c'}.MatchString("ctrl+c")));
  // The key's text can match by itself, whatever modifiers are held; a name such as ctrl+c needs
  // exactly those modifiers.
  EXPECT_TRUE((Key{"A", ModShift | ModCtrl, 'a'}.MatchString("A")));
  EXPECT_TRUE((Key{"", 0, KeyEscape}.MatchString({"q", "escape"})));
  EXPECT_TRUE((Key{"", 0, KeyKpEnter}.MatchString("kpenter")));
  EXPECT_EQ((Mouse{0, 0, MouseWheelUp, ModCtrl | ModShift}.String()), "ctrl+shift+wheelup");
  EXPECT_EQ((Mouse{0, 0, 42, 0}.String()), "unknown");
  // The lookup returns a pointer, so this check must stop the test before the lines below
  // dereference it.
  ASSERT_NE(LookupKeyNumber(57344), nullptr);
  EXPECT_EQ(LookupKeyNumber(57344)->Code, KeyEscape);
  EXPECT_EQ(LookupKeyNumber(3)->Code, 'c');
  EXPECT_EQ(LookupKeyNumber(3)->Mod, ModCtrl);
  EXPECT_EQ(LookupKeyNumber(57376)->Code, KeyF1 + 12);
}

}  // namespace
}  // namespace zolva::vt
