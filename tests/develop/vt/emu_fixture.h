// A small emulator fixture for the tests: replies are captured, not sent.
#pragma once

#include <string>
#include <string_view>

#include "develop/vt/emulator.h"

namespace zolva::vt {

// The reply function set in the constructor captures this object's address, so an Emu must stay
// where it was built.
struct Emu {
  Emulator e;
  std::string replies;
  explicit Emu(int w = 80, int h = 24) : e(w, h) {
    e.SetReplyFunc([this](std::string_view s) { replies.append(s); });
  }
  Emu& operator<<(std::string_view s) {
    (void)e.Write(s);
    return *this;
  }
  std::string take() {
    // The swap empties replies, so each call returns only what came since the last one.
    std::string r;
    r.swap(replies);
    return r;
  }
  Point cur() const { return e.CursorPosition(); }
  std::string row(int y) const { return e.ActiveScreen().LineAt(y).String(); }
  std::string cell(int x, int y) const {
    auto c = e.CellAt(x, y);
    return c ? c->Content : "<none>";
  }
};

}  // namespace zolva::vt
