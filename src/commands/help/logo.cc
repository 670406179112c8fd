// The program's mark: a "Z" of blocks in a violet-to-cyan gradient, drawn
// with 24-bit colour escapes (the version command prints it only where the
// terminal declares 24-bit colour).
#include <fmt/format.h>

#include <ostream>

#include "commands/help/help.h"

namespace zolva::help {

namespace {

constexpr const char* kShape[] = {
    "#########",
    "      ## ",
    "    ##   ",
    "  ##     ",
    "#########",
};

struct RGB {
  int r, g, b;
};

RGB blend(RGB from, RGB to, int step, int steps) {
  auto mix = [&](int a, int b) { return a + (b - a) * step / (steps > 1 ? steps - 1 : 1); };
  return {mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
}

}  // namespace

std::string LogoText() {
  constexpr RGB kFrom{124, 58, 237}, kTo{6, 182, 212};
  std::string out;
  for (const char* row : kShape) {
    std::string_view line(row);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ' ') {
        out += "  ";
        continue;
      }
      RGB c = blend(kFrom, kTo, static_cast<int>(i), static_cast<int>(line.size()));
      out += fmt::format("\x1b[38;2;{};{};{}m██\x1b[0m", c.r, c.g, c.b);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\n";
  }
  return out + "\n";
}

void logo(printable::Writer out) { out << style::Trusted::CleanedKeepingStyles(LogoText()); }

}  // namespace zolva::help
