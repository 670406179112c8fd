// The program's mark: a "Z" of blocks in a violet-to-cyan gradient, drawn
// with 24-bit colour escapes (the version command prints it only where the
// terminal declares 24-bit colour).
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

style::Trusted LogoText() {
  constexpr RGB kFrom{124, 58, 237}, kTo{6, 182, 212};
  style::Trusted out;
  for (const char* row : kShape) {
    std::string_view shape(row);
    style::Trusted line;
    for (size_t i = 0; i < shape.size(); ++i) {
      if (shape[i] == ' ') {
        line.AppendSpaces(2);
        continue;
      }
      RGB c = blend(kFrom, kTo, static_cast<int>(i), static_cast<int>(shape.size()));
      line += style::Trusted::Painted(style::Sgr().Add({38, 2, c.r, c.g, c.b}), style::Trusted("██"));
    }
    out += line.TrimmedRight() + "\n";
  }
  return out + "\n";
}

void logo(printable::Writer out) { out << LogoText(); }

}  // namespace zolva::help
