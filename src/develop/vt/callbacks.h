// Optional notifications of the emulator; an unset member is not called.
#pragma once

#include <functional>
#include <string>

#include "develop/vt/buffer.h"
#include "develop/vt/color.h"

namespace zolva::vt {

// A mode: ANSI (SM/RM) or DEC private (DECSET/DECRST), and its number.
struct Mode {
  bool dec = false;
  int number = 0;
  friend bool operator==(const Mode&, const Mode&) = default;
  friend bool operator<(const Mode& a, const Mode& b) {
    return a.dec != b.dec ? !a.dec : a.number < b.number;
  }
};
constexpr Mode AnsiMode(int n) { return Mode{false, n}; }
constexpr Mode DecMode(int n) { return Mode{true, n}; }

struct Callbacks {
  std::function<void()> Bell;
  std::function<void(const std::string&)> Title;
  std::function<void(const std::string&)> IconName;
  std::function<void(bool on)> AltScreen;
  std::function<void(Point oldPos, Point newPos)> CursorPosition;
  std::function<void(bool visible)> CursorVisibility;
  std::function<void(int style, bool steady)> CursorStyle;
  std::function<void(RGBA16)> CursorColor;
  std::function<void(RGBA16)> BackgroundColor;
  std::function<void(RGBA16)> ForegroundColor;
  std::function<void(const std::string&)> WorkingDirectory;
  std::function<void(Mode)> EnableMode;
  std::function<void(Mode)> DisableMode;
};

}  // namespace zolva::vt
